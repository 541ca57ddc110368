/*
 * Carries captured speaker audio from a backend's thread to a reader through a fixed ring of
 * samples. Opening starts the thread and waits a limited time for its first message, success or
 * failure. From then on the backend pushes packets, which overwrite the oldest samples when the
 * ring is full, and the reader takes single samples by polling or by a timed wait. Stopping sets a
 * flag that the backend can query, then joins the thread.
 */
#include "platform/loopback.h"

#include <exception>
#include <vector>

#include "app_log/app_log.h"

namespace quorvel::platform {

// Records under the loopback's own target in the application log.
void log_loopback_error(const std::string& text) { log_target(kLoopbackLogTarget, app_log::Level::err, text); }
void log_loopback_warning(const std::string& text) { log_target(kLoopbackLogTarget, app_log::Level::warn, text); }

// State shared by the input and its capture thread. The queue and the control
// record have one lock each; no code holds both.
struct SpeakerInput::Shared : CaptureSink {
    // --- sample queue: a fixed ring of kLoopbackQueueCapacity samples -------
    mutable std::mutex queue_mutex;
    std::vector<float> ring = std::vector<float>(kLoopbackQueueCapacity);
    std::size_t head = 0;  // index of the oldest sample
    std::size_t size = 0;

    // --- control -------------------------------------------------------------
    mutable std::mutex control_mutex;
    // The _any variant is needed for waits that take a stop_token.
    std::condition_variable_any wake;
    // Set after samples are queued and cleared by a reader that found the ring empty, so a run of
    // packets wakes waiters once.
    bool notified = false;
    bool stopped = false;
    // start-up message
    bool have_message = false;
    bool init_ok = false;
    std::uint32_t rate = 0;
    std::string error;
    bool thread_done = false;
    std::string thread_failure;  // an exception that escaped the capture

    void started(std::uint32_t sample_rate) override {
        std::lock_guard lock(control_mutex);
        // The first start-up message wins. A failure after a successful start does not alter it
        // and is kept in thread_failure instead.
        if (have_message) return;
        have_message = true;
        init_ok = true;
        rate = sample_rate;
        wake.notify_all();
    }

    void failed(const std::string& text) override {
        std::lock_guard lock(control_mutex);
        if (have_message) return;
        have_message = true;
        init_ok = false;
        error = text;
        wake.notify_all();
    }

    void push(const float* samples, std::size_t count) override {
        if (count == 0) return;
        std::size_t dropped = 0;
        {
            std::lock_guard lock(queue_mutex);
            const std::size_t cap = ring.size();
            // With a capacity of 10, 4 samples queued and a packet of 12, the 4 old ones and the
            // packet's first 2 are lost: dropped is 6, and the ring restarts at index 0.
            if (count >= cap) {
                // Only the newest `cap` samples of this packet can stay.
                dropped = size + (count - cap);
                samples += count - cap;
                count = cap;
                head = 0;
                size = 0;
            } else if (size + count > cap) {
                // With a capacity of 10, 8 queued and 5 arriving, the 3 oldest go: head moves on
                // by 3 and size falls to 5, which leaves room for exactly 5.
                dropped = size + count - cap;
                head = (head + dropped) % cap;
                size -= dropped;
            }
            std::size_t tail = (head + size) % cap;
            // The copy may wrap. With a capacity of 10, a tail of 8 and 5 samples, 2 go to the end
            // and 3 to the front; without a wrap the second copy is empty.
            std::size_t first = std::min(count, cap - tail);
            std::copy(samples, samples + first, ring.begin() + static_cast<std::ptrdiff_t>(tail));
            std::copy(samples + first, samples + count, ring.begin());
            size += count;
        }
        // Logged after the queue lock is released, so a reader is not held up by the log.
        if (dropped > 0) log_loopback_error("Audio buffer overflow - dropped " + std::to_string(dropped) + " samples");
        std::lock_guard lock(control_mutex);
        if (!notified) {
            notified = true;
            wake.notify_all();
        }
    }

    bool stop_requested() const override {
        std::lock_guard lock(control_mutex);
        return stopped;
    }

    std::size_t queued() const override {
        std::lock_guard lock(queue_mutex);
        return size;
    }

    bool pop(float& out) {
        std::lock_guard lock(queue_mutex);
        if (size == 0) return false;
        out = ring[head];
        head = (head + 1) % ring.size();
        --size;
        return true;
    }

    bool is_stopped() const {
        std::lock_guard lock(control_mutex);
        return stopped;
    }

    // Sets stopped as well, so readers see the end when the capture finishes by itself.
    void thread_ended(std::string failure) {
        std::lock_guard lock(control_mutex);
        stopped = true;
        thread_done = true;
        thread_failure = std::move(failure);
        wake.notify_all();
    }
};

// Returns an input even when start-up failed or timed out; the caller tells the cases apart by the
// init state. The thread shares ownership of the state and may still be running after a timeout,
// but a later start message no longer changes the input.
std::unique_ptr<SpeakerInput> SpeakerInput::open(std::shared_ptr<LoopbackBackend> backend,
                                                 std::optional<std::string> device_id,
                                                 std::chrono::milliseconds init_timeout) {
    std::unique_ptr<SpeakerInput> input(new SpeakerInput());
    auto shared = std::make_shared<Shared>();
    input->shared_ = shared;
    input->thread_ = std::thread([shared, backend = std::move(backend), device_id = std::move(device_id)] {
        std::string failure;
        try {
            backend->run_capture(device_id, *shared);
        } catch (const std::exception& e) {
            failure = e.what();
            // Ignored if a start-up message was already given; the text still reaches
            // thread_ended.
            shared->failed(failure);
        } catch (...) {
            failure = "unknown failure";
            shared->failed(failure);
        }
        shared->thread_ended(std::move(failure));
    });

    std::unique_lock lock(shared->control_mutex);
    shared->wake.wait_for(lock, init_timeout, [&] { return shared->have_message || shared->thread_done; });
    if (shared->have_message && shared->init_ok) {
        input->init_ = Init::Started;
        input->sample_rate_ = shared->rate;
    } else if (shared->have_message) {
        input->init_ = Init::Failed;
        input->init_error_ = shared->error;
        lock.unlock();
        log_loopback_error("Quorvel Audio initialization failed: " + input->init_error_);
    } else {
        input->init_ = Init::TimedOut;
        input->init_error_ = "audio initialization timed out";
        lock.unlock();
        log_loopback_error("Quorvel Audio initialization timeout");
    }
    return input;
}

SpeakerInput::~SpeakerInput() { stop(); }

// Does not block. Once stopped it answers Ended, even with samples left in the ring.
SpeakerInput::Poll SpeakerInput::poll(float& out) {
    if (shared_->is_stopped()) return Poll::Ended;
    if (shared_->pop(out)) return Poll::Sample;
    {
        std::lock_guard lock(shared_->control_mutex);
        if (shared_->stopped) return Poll::Ended;
        shared_->notified = false;
    }
    // Looks again because a packet may have come between the first pop and clearing the flag; its
    // notification is gone, but its samples are found here.
    return shared_->pop(out) ? Poll::Sample : Poll::Pending;
}

// Waits until samples are announced, the timeout passes or the token is triggered. The last two
// give Pending unless a sample is there by then.
SpeakerInput::Poll SpeakerInput::wait_sample(float& out, std::chrono::milliseconds timeout, std::stop_token stop) {
    if (shared_->is_stopped()) return Poll::Ended;
    if (shared_->pop(out)) return Poll::Sample;
    {
        std::unique_lock lock(shared_->control_mutex);
        if (shared_->stopped) return Poll::Ended;
        shared_->notified = false;
        // Samples may have arrived between the empty queue and clearing the flag.
        lock.unlock();
        // The control lock is released first because pop takes the queue lock. A push after the
        // flag was cleared sets it again, so the wait below returns at once.
        if (shared_->pop(out)) return Poll::Sample;
        lock.lock();
        shared_->wake.wait_for(lock, stop, timeout, [&] { return shared_->notified || shared_->stopped; });
        if (shared_->stopped) return Poll::Ended;
    }
    return shared_->pop(out) ? Poll::Sample : Poll::Pending;
}

void SpeakerInput::stop() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->control_mutex);
        shared_->stopped = true;
    }
    // The join lasts until run_capture returns, so the backend has to heed stop_requested. A
    // second call, such as the destructor's, finds nothing to join and does not log again.
    if (thread_.joinable()) {
        thread_.join();
        std::string failure;
        {
            std::lock_guard lock(shared_->control_mutex);
            failure = shared_->thread_failure;
        }
        if (!failure.empty()) log_loopback_error("Failed to join capture thread: " + failure);
    }
}

std::size_t SpeakerInput::queued() const { return shared_->queued(); }

}  // namespace quorvel::platform
