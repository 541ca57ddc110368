/*
 * Plays a configured vector of samples into a CaptureSink and answers device queries from the same
 * configuration. A capture picks an output device, waits out the start delay, reports started or
 * failed, then pushes packets until the samples run out or a stop is requested. Afterwards it
 * returns or idles until its timeout. One mutex guards the configuration, counters and opened
 * devices, and is not held while the capture waits or calls the sink.
 */
#include "platform/fake/fake_loopback.h"

#include <algorithm>
#include <thread>

namespace quorvel::platform::fake {

namespace {
// Sleeps in short steps; false when stop was requested meanwhile.
bool sleep_unless_stopped(CaptureSink& sink, std::chrono::steady_clock::time_point until) {
    // Steps of at most 2 ms keep the reaction to a stop request short. A deadline already past
    // skips the loop, and only the final stop check decides.
    while (std::chrono::steady_clock::now() < until) {
        if (sink.stop_requested()) return false;
        auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(2)));
    }
    return !sink.stop_requested();
}
}  // namespace

void FakeLoopbackBackend::run_capture(const std::optional<std::string>& device_id, CaptureSink& sink) {
    Config cfg;
    {
        std::lock_guard lock(mutex_);
        // Works on a snapshot, so set_config affects only captures that start later.
        cfg = config_;
        ++running_;
        ++started_;
    }
    // Lowers the running count on each way out, early returns included. Its destructor takes the
    // mutex, so no return below may happen with the lock held.
    struct Running {
        FakeLoopbackBackend* self;
        ~Running() {
            std::lock_guard lock(self->mutex_);
            --self->running_;
        }
    } running{this};

    std::string device;
    auto is_default = [](const AudioDevice& d) { return d.is_default; };
    if (device_id) {
        auto it = std::find_if(cfg.outputs.begin(), cfg.outputs.end(),
                               [&](const AudioDevice& d) { return d.id == *device_id; });
        // An unknown ID is logged but not fatal: `device` stays empty and the default output is
        // used below.
        if (it != cfg.outputs.end()) device = it->id;
        else log_loopback_error("[find_device_by_id] No matching device found for ID: " + *device_id);
    }
    if (device.empty()) {
        auto it = std::find_if(cfg.outputs.begin(), cfg.outputs.end(), is_default);
        if (it == cfg.outputs.end()) {
            sink.failed("no default output device");
            return;
        }
        device = it->id;
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the delay and init_error, so a capture that then fails to start is
        // listed too.
        opened_.push_back(device);
    }

    if (cfg.init_delay.count() > 0 &&
        !sleep_unless_stopped(sink, std::chrono::steady_clock::now() + cfg.init_delay))
        return;
    if (cfg.init_error) {
        sink.failed(*cfg.init_error);
        return;
    }
    sink.started(cfg.sample_rate);

    // A packet size of 0 would never advance `sent`, and the loop would not end.
    const std::size_t packet = std::max<std::size_t>(1, cfg.packet_frames);
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < cfg.samples.size()) {
        if (sink.stop_requested()) return;
        // The last packet may be short: 1000 samples in packets of 480 go out as 480, 480 and 40.
        std::size_t n = std::min(packet, cfg.samples.size() - sent);
        if (cfg.realtime) {
            // Due times count from `start`, so sleep errors don't add up: at 48000 Hz the packet
            // after 480 samples is due at 10000 µs. The rate is the divisor and must not be 0.
            auto due = start + std::chrono::microseconds(static_cast<long long>(sent) * 1'000'000 / cfg.sample_rate);
            if (!sleep_unless_stopped(sink, due)) return;
        }
        if (cfg.lossless) {
            // Waits until the whole packet fits, so packet_frames must not exceed the queue's
            // capacity.
            while (sink.queued() + n > kLoopbackQueueCapacity) {
                if (sink.stop_requested()) return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        sink.push(cfg.samples.data() + sent, n);
        sent += n;
    }

    if (cfg.after == AfterData::End) {
        // Let the consumer take what was delivered before the device goes.
        while (cfg.lossless && sink.queued() > 0) {
            if (sink.stop_requested()) return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return;
    }
    // Stall: no more data; the capture times out like a silent device would.
    if (sleep_unless_stopped(sink, std::chrono::steady_clock::now() + cfg.no_data_timeout))
        log_loopback_error("Quorvel timeout error, stopping capture");
}

std::vector<AudioDevice> FakeLoopbackBackend::output_devices() {
    std::lock_guard lock(mutex_);
    // list_error affects the two device lists only; captures and default_output_rate ignore it.
    if (config_.list_error) throw AudioPlatformError(*config_.list_error);
    return config_.outputs;
}

std::vector<AudioDevice> FakeLoopbackBackend::input_devices() {
    std::lock_guard lock(mutex_);
    if (config_.list_error) throw AudioPlatformError(*config_.list_error);
    return config_.inputs;
}

std::optional<std::uint32_t> FakeLoopbackBackend::default_output_rate() {
    std::lock_guard lock(mutex_);
    bool has_default = std::any_of(config_.outputs.begin(), config_.outputs.end(),
                                   [](const AudioDevice& d) { return d.is_default; });
    // A configured init_error hides the rate as well, even when a default output exists.
    if (!has_default || config_.init_error) return std::nullopt;
    return config_.sample_rate;
}

std::vector<std::string> FakeLoopbackBackend::opened_devices() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int FakeLoopbackBackend::running_captures() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int FakeLoopbackBackend::started_captures() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void FakeLoopbackBackend::set_config(Config config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

FakeLoopbackBackend::Config FakeLoopbackBackend::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace quorvel::platform::fake
