/*
 * Runs functions on detached threads in two pools and reports their end through a state shared by
 * the job and its handle. start() wraps the function so that done is set under the state's mutex
 * and waiters are woken, whether it returns or throws; the shared pointer keeps the state alive
 * after the handle is dropped. A pool's queue and counters are guarded by its own mutex, which a
 * worker releases while it runs a job.
 */
#include "bridge/task_runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace quorvel {

void TaskHandle::abort() {
    // Only a request: the function goes on until it looks at its token. A default-made handle has
    // no state, so this does nothing.
    if (state_) state_->stop.request_stop();
}

bool TaskHandle::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

bool TaskHandle::join(int timeout_ms) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    // A negative timeout waits without limit; zero only checks the current state.
    if (timeout_ms < 0) {
        state_->cv.wait(lock, [&] { return state_->done; });
        return true;
    }
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->done; });
}

ThreadPool::ThreadPool(const char* name) : name_(name) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    if (idle_ == 0) {
        // Counted before the thread starts, so shutdown() also waits for one that has not yet
        // reached its loop.
        ++live_;
        std::thread([this] { worker_loop(); }).detach();
    } else {
        cv_.notify_one();
    }
}

void ThreadPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool got = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Leaves after 30 idle seconds, or on stopping once the queue is empty; jobs already
        // queued are still taken.
        if (!got || (stopping_ && queue_.empty())) break;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[%s] task ended with an exception: %s\n", name_, e.what());
        } catch (...) {
            std::fprintf(stderr, "[%s] task ended with an unknown exception\n", name_);
        }
        lock.lock();
    }
    --live_;
    all_done_.notify_all();
}

void ThreadPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    // A job that never returns (a task blocked in I/O) must not hang exit.
    all_done_.wait_for(lock, std::chrono::seconds(2), [&] { return live_ == 0; });
}

TaskRuntime::TaskRuntime() : workers_("task-runtime"), blocking_("blocking-pool") {}

TaskRuntime::~TaskRuntime() { shutdown(); }

TaskHandle TaskRuntime::start(ThreadPool& pool, std::function<void(std::stop_token)> fn) {
    auto state = std::make_shared<TaskHandle::State>();
    pool.post([state, fn = std::move(fn)] {
        try {
            fn(state->stop.get_token());
        } catch (...) {
            // done is set before the rethrow, so join() wakes; the worker loop then logs the
            // exception.
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->cv.notify_all();
            throw;
        }
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->cv.notify_all();
    });
    return TaskHandle(state);
}

TaskHandle TaskRuntime::spawn(std::function<void(std::stop_token)> fn) { return start(workers_, std::move(fn)); }

TaskHandle TaskRuntime::spawn_blocking(std::function<void(std::stop_token)> fn) {
    return start(blocking_, std::move(fn));
}

void TaskRuntime::shutdown() {
    workers_.shutdown();
    blocking_.shutdown();
}

TaskRuntime& TaskRuntime::global() {
    static TaskRuntime* runtime = new TaskRuntime();  // lives until the process ends
    return *runtime;
}

}  // namespace quorvel
