#pragma once
#include <string>

#include "platform/loopback.h"

namespace quorvel::platform {

// The loopback input on PulseAudio: records the monitor source of the default
// sink (or of the sink named by the device id). Output devices are sinks,
// input devices are sources that are not monitors; ids are their names.
class PulseLoopbackBackend : public LoopbackBackend {
public:
    explicit PulseLoopbackBackend(std::string client_name = "Quorvel");

    void run_capture(const std::optional<std::string>& device_id, CaptureSink& sink) override;
    std::vector<AudioDevice> output_devices() override;
    std::vector<AudioDevice> input_devices() override;
    std::optional<std::uint32_t> default_output_rate() override;

private:
    std::string client_name_;
};

}  // namespace quorvel::platform
