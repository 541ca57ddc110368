#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app_context.h"
#include "platform/loopback.h"

namespace quorvel::speaker {
class AudioState;
}

namespace quorvel::native_stt {

inline constexpr const char* kCaptureLogTarget = "quorvel_lib::native_stt::capture";

// The detector's lengths for an input rate, in chunks of 1024 samples.
struct NativeLoopLengths {
    std::uint32_t silence_chunks = 0;     // ceil(0.6 s)
    std::uint32_t min_speech_chunks = 0;  // ceil(0.15 s)
    std::uint32_t pre_speech_chunks = 0;  // ceil(0.3 s)
    std::uint32_t levels_interval = 0;    // about one second, at least 1
};
NativeLoopLengths native_loop_lengths(std::uint32_t sample_rate);

// RMS and peak of one chunk, samples below the measuring gate counted as 0.
struct ChunkLevels {
    float rms = 0;
    float peak = 0;
    bool speech() const;
};
ChunkLevels measure_chunk(const float* samples, std::size_t count);

struct NativeLoopArgs {
    AppContext* ctx = nullptr;
    speaker::AudioState* state = nullptr;
    std::uint64_t task_id = 0;
    std::shared_ptr<platform::SpeakerInput> input;
    std::uint32_t sample_rate = 0;
    std::optional<std::string> locale;
};

// The on-device capture loop: cuts the input into chunks, detects speech and
// drives one recogniser per utterance. Ends when the input ends (finalising
// the utterance in progress and emptying the capture-task slot) or when
// stopped (dropping the utterance in progress).
void native_stt_capture_loop(const NativeLoopArgs& args, std::stop_token stop);

// start_native_stt_capture: null, or throws CommandError.
Json start_native_stt_capture(AppContext& ctx, const std::optional<std::string>& device_id,
                              const std::optional<std::string>& locale);

}  // namespace quorvel::native_stt
