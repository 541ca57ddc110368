#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform {

// One audio endpoint as the device lists report it.
struct AudioDevice {
    std::string id;
    std::string name;
    bool is_default = false;

    bool operator==(const AudioDevice&) const = default;
};

// A failure of the audio platform; the message is the platform's own text.
class AudioPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Samples kept for the consumer at most (about 2.7 s at 48 kHz); a full queue
// drops its oldest samples.
inline constexpr std::size_t kLoopbackQueueCapacity = 131072;
// How long the opener waits for the capture thread to report its start.
inline constexpr std::chrono::milliseconds kLoopbackInitTimeout{5000};
// A capture that receives no data for this long ends.
inline constexpr std::chrono::milliseconds kLoopbackNoDataTimeout{3000};

// Log target of the loopback capture.
inline constexpr const char* kLoopbackLogTarget = "quorvel_lib::speaker::loopback";
void log_loopback_error(const std::string& text);
void log_loopback_warning(const std::string& text);

// What a capture thread reports to the input that started it.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // The one start-up message: the rate of the samples that follow, or the
    // failure that ends the capture before it began. Only the first counts.
    virtual void started(std::uint32_t sample_rate) = 0;
    virtual void failed(const std::string& error) = 0;
    // Mono 32-bit float samples in capture order. An empty packet is ignored.
    virtual void push(const float* samples, std::size_t count) = 0;
    // The input is being released: the capture should end soon.
    virtual bool stop_requested() const = 0;
    // Samples queued and not yet taken.
    virtual std::size_t queued() const = 0;
};

// The platform's side of the loopback input.
class LoopbackBackend {
public:
    virtual ~LoopbackBackend() = default;

    // Runs on the input's dedicated capture thread. Records the mixed output
    // of the default output device (no id) or of the output device with that
    // id (an unknown id falls back to the default device), as mono float at
    // the device's own rate. Reports `started` or `failed` once, then pushes
    // samples until stop is requested, the device goes away or no data came
    // for kLoopbackNoDataTimeout.
    virtual void run_capture(const std::optional<std::string>& device_id, CaptureSink& sink) = 0;

    // Output (render) and input (capture) devices in the platform's order.
    // Throws AudioPlatformError.
    virtual std::vector<AudioDevice> output_devices() = 0;
    virtual std::vector<AudioDevice> input_devices() = 0;

    // The rate of the default output device's mix, or none when there is no
    // reachable default output device.
    virtual std::optional<std::uint32_t> default_output_rate() = 0;
};

// One open loopback input: a capture thread that fills a bounded queue, and a
// consumer that takes one sample at a time. Releasing it stops and joins the
// capture thread.
class SpeakerInput {
public:
    enum class Init { Started, Failed, TimedOut };
    enum class Poll { Sample, Pending, Ended };

    // Starts the capture thread and waits up to `init_timeout` for its
    // start-up message. Never throws for device problems: see `init()`.
    static std::unique_ptr<SpeakerInput> open(std::shared_ptr<LoopbackBackend> backend,
                                              std::optional<std::string> device_id,
                                              std::chrono::milliseconds init_timeout = kLoopbackInitTimeout);
    ~SpeakerInput();
    SpeakerInput(const SpeakerInput&) = delete;
    SpeakerInput& operator=(const SpeakerInput&) = delete;

    Init init() const { return init_; }
    // The platform's failure text (Failed) or a time-out text (TimedOut).
    const std::string& init_error() const { return init_error_; }
    // The device's rate; 44,100 when the start failed or timed out.
    std::uint32_t sample_rate() const { return sample_rate_; }

    // Takes the oldest sample without waiting.
    Poll poll(float& out);
    // Waits up to `timeout` for a sample, the end of the stream, or `stop`.
    Poll wait_sample(float& out, std::chrono::milliseconds timeout, std::stop_token stop = {});

    // Marks the input stopped and joins the capture thread. Queued samples
    // are not handed out after this. Safe to call twice.
    void stop();

    // Samples waiting in the queue (for tests and benchmarks).
    std::size_t queued() const;

    struct Shared;

private:
    SpeakerInput() = default;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    Init init_ = Init::Failed;
    std::string init_error_;
    std::uint32_t sample_rate_ = 44100;
};

}  // namespace quorvel::platform
