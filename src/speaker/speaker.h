#pragma once
#include <memory>

#include "platform/loopback.h"
#include "platform/opener.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::speaker {

// The platform services the capture commands use. register_state installs
// the PulseAudio loopback and the desktop opener unless a test (or another
// start-up path) has registered its own first.
struct SpeakerPlatform {
    std::shared_ptr<platform::LoopbackBackend> loopback;
    std::shared_ptr<platform::Opener> opener;
};

// Registers AudioState (default VadConfig) and SpeakerPlatform.
void register_state(AppContext& ctx);

// Capture, voice-activity, device and access commands.
void register_commands(AppContext& ctx);

// The stop sequence shared by the stop command, a restart, and the on-device
// capture: aborts the running capture task, clears the capturing flag and
// emits "capture-stopped". The caller holds AudioState::lifecycle().
void stop_speaker_capture(AppContext& ctx);

}  // namespace quorvel::speaker
