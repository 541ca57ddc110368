#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/loopback.h"

namespace quorvel::platform::fake {

// An in-memory loopback backend: "plays" a vector of samples through the
// capture path, for deterministic tests of everything above the platform.
class FakeLoopbackBackend : public LoopbackBackend {
public:
    enum class AfterData {
        End,    // the device goes away once every sample has been taken
        Stall,  // the device goes quiet (no data) until stopped or timed out
    };

    struct Config {
        std::uint32_t sample_rate = 48000;
        std::vector<float> samples;
        std::size_t packet_frames = 480;
        // Wait for room in the queue instead of letting it drop samples, and
        // at the end wait until every sample has been taken.
        bool lossless = true;
        // Deliver packets at the pace of the sample rate.
        bool realtime = false;
        AfterData after = AfterData::End;
        std::optional<std::string> init_error;  // start fails with this text
        std::chrono::milliseconds init_delay{0};
        std::chrono::milliseconds no_data_timeout = kLoopbackNoDataTimeout;
        std::vector<AudioDevice> outputs{{"fake-speakers", "Fake Speakers", true}};
        std::vector<AudioDevice> inputs{{"fake-mic", "Fake Microphone", true}};
        std::optional<std::string> list_error;
    };

    FakeLoopbackBackend() = default;
    explicit FakeLoopbackBackend(Config config) : config_(std::move(config)) {}

    void run_capture(const std::optional<std::string>& device_id, CaptureSink& sink) override;
    std::vector<AudioDevice> output_devices() override;
    std::vector<AudioDevice> input_devices() override;
    std::optional<std::uint32_t> default_output_rate() override;

    // The output device each capture opened, in order.
    std::vector<std::string> opened_devices() const;
    // Captures whose run has not returned yet.
    int running_captures() const;
    // Total captures ever started.
    int started_captures() const;

    void set_config(Config config);
    Config config() const;

private:
    mutable std::mutex mutex_;
    Config config_;
    std::vector<std::string> opened_;
    int running_ = 0;
    int started_ = 0;
};

}  // namespace quorvel::platform::fake
