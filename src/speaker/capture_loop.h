#pragma once
#include <cstdint>
#include <memory>
#include <stop_token>

#include "bridge/event_bus.h"
#include "platform/loopback.h"
#include "speaker/audio_state.h"

namespace quorvel::speaker {

// Everything one capture task owns.
struct CaptureLoopArgs {
    EventBus* events = nullptr;
    AudioState* state = nullptr;
    std::uint64_t task_id = 0;  // the task's id in the capture-task slot
    VadConfig config;           // checked with vad_config_problem
    std::shared_ptr<platform::SpeakerInput> input;
    std::uint32_t sample_rate = 0;
};

// The capture task: segments speech (config.enabled) or records continuously
// until the input ends or `stop` fires. When it ends by itself it releases
// its input and empties its own capture-task slot; when stopped it emits
// nothing more and only releases its input.
void speaker_capture_loop(CaptureLoopArgs args, std::stop_token stop);

// The two modes, exposed for tests; both return false when stopped.
bool run_segmentation(CaptureLoopArgs& args, std::stop_token stop);
bool run_continuous(CaptureLoopArgs& args, std::stop_token stop);

}  // namespace quorvel::speaker
