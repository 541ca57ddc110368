#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvel {

// A running task. Aborting asks it to stop (its stop token fires); tasks check
// the token at their waiting points. Dropping a handle neither aborts nor joins.
class TaskHandle {
public:
    TaskHandle() = default;

    void abort();
    bool finished() const;
    // Waits for the task's function to return. Returns false on timeout.
    bool join(int timeout_ms = -1) const;
    bool valid() const { return state_ != nullptr; }

    struct State {
        std::stop_source stop;
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        bool done = false;
    };
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// A pool that starts a thread whenever no idle one is free, so long-running
// tasks never starve short ones. Idle threads leave after a while.
class ThreadPool {
public:
    explicit ThreadPool(const char* name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);
    // Stops accepting work and waits for running jobs to return.
    void shutdown();

private:
    void worker_loop();

    const char* name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t live_ = 0;
    bool stopping_ = false;
    std::condition_variable all_done_;
};

// Asynchronous commands and long work run here, never on the UI thread.
class TaskRuntime {
public:
    TaskRuntime();
    ~TaskRuntime();

    // A task: receives a stop token that `TaskHandle::abort` triggers.
    TaskHandle spawn(std::function<void(std::stop_token)> fn);
    // Blocking work (file I/O, encoding, inference): same contract, separate pool.
    TaskHandle spawn_blocking(std::function<void(std::stop_token)> fn);

    void shutdown();

    static TaskRuntime& global();

private:
    TaskHandle start(ThreadPool& pool, std::function<void(std::stop_token)> fn);

    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace quorvel
