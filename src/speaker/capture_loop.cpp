/*
 * Runs one capture task from its first sample to the release of its input. With voice detection
 * enabled, samples go one by one into a Segmenter, whose callbacks pass speech to the open cloud
 * stream or emit it as a base64 WAV clip. Otherwise the samples are gathered into one long
 * recording that is cleaned up, encoded and emitted at the end. A fired stop token ends either
 * mode without the closing steps, while the input is stopped and the task slot released on both
 * paths.
 */
#include "speaker/capture_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "cloud_stt/stream_slot.h"
#include "speaker/audio_processing.h"
#include "speaker/log.h"
#include "speaker/segmenter.h"

namespace quorvel::speaker {

namespace {

using Poll = platform::SpeakerInput::Poll;
using Clock = std::chrono::steady_clock;

// RMS level for emitted clips. As the gain stops at 10, a clip at 0.02 RMS is raised five times to
// 0.1, but one at 0.005 only reaches 0.05.
constexpr float kTargetLevel = 0.1f;
// Longest wait for one sample before the loop looks at its stop token again
// (the wait also ends at once when the token fires).
constexpr std::chrono::milliseconds kSampleWait{100};
// The manual stop arrives as an event and does not wake the sample wait as the token does, so this
// short wait bounds how long it goes unnoticed.
constexpr std::chrono::milliseconds kContinuousTick{10};

// Length in whole milliseconds, rounded down: 24,000 samples at 48,000 Hz give 500. The negated
// test turns NaN (0 samples at rate 0) into 0, and the upper test catches infinity and values
// whose cast to 64 bits would be undefined.
std::uint64_t duration_ms(std::size_t samples, std::uint32_t rate) {
    float ms = (static_cast<float>(samples) / static_cast<float>(rate)) * 1000.0f;
    if (!(ms > 0.0f)) return 0;
    if (ms >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

// Wires the segmenter to the events, the latency log and the cloud stream.
class LoopListener : public SegmenterListener {
public:
    // Keeps a reference to the arguments, which must outlive the listener. The callbacks answer
    // false when they see a stop request, to end the segmentation.
    LoopListener(CaptureLoopArgs& args, std::stop_token stop) : args_(args), stop_(std::move(stop)) {}

    bool speech_start(std::uint64_t segment, std::uint64_t) override {
        log_latency({{"stage", "vad_speech_start"}, {"segment", std::to_string(segment)}});
        // The reset is queued before the event goes out, and the stop is checked in between, so a
        // capture stopped by then announces no speech.
        cloud_stt::queue_reset(stop_);
        if (stop_.stop_requested()) return false;
        args_.events->emit("speech-start", nullptr);
        return true;
    }

    bool loud_chunk(std::span<const float> gated) override {
        if (cloud_stt::is_cloud_stream_active()) cloud_stt::queue_audio(gated, stop_);
        return !stop_.stop_requested();
    }

    // The speech of a capped utterance takes the same road as at an endpoint,
    // exactly once: with a stream open, what was streamed is committed (the
    // user interface ignores clips while its stream is open); without one,
    // the clip is emitted for upload.
    bool length_cap(std::uint64_t segment, std::span<const float> utterance) override {
        if (cloud_stt::is_cloud_stream_active()) {
            log_latency({{"stage", "cloud_vad_endpoint_cap"},
                         {"segment", std::to_string(segment)},
                         {"samples", std::to_string(utterance.size())}});
            cloud_stt::queue_commit(stop_);
            return !stop_.stop_requested();
        }
        // Works on a levelled copy; the segmenter's own samples stay as they are.
        auto levelled = normalize_rms(utterance, kTargetLevel);
        auto wav = encode_wav_base64(args_.sample_rate, levelled);
        if (wav.ok) {
            log_latency({{"stage", "vad_endpoint_cap"},
                         {"segment", std::to_string(segment)},
                         {"samples", std::to_string(utterance.size())}});
            args_.events->emit("speech-detected", wav.text);
        }
        return !stop_.stop_requested();
    }

    // Only the user interface is told; the cloud queue gets its reset from speech_start when the
    // next segment opens.
    bool discarded() override {
        args_.events->emit("speech-discarded", "Audio too short (likely background noise)");
        return !stop_.stop_requested();
    }

    // Ends an utterance in one of three ways: a commit when a cloud stream is open, otherwise a
    // clip, or an error event if encoding fails (an empty clip or a rate outside 8,000-96,000 Hz).
    bool endpoint(std::uint64_t segment, std::span<const float> utterance, std::uint64_t, std::uint64_t) override {
        if (cloud_stt::is_cloud_stream_active()) {
            log_latency({{"stage", "cloud_vad_endpoint"},
                         {"segment", std::to_string(segment)},
                         {"duration_ms", std::to_string(duration_ms(utterance.size(), args_.sample_rate))},
                         {"samples", std::to_string(utterance.size())}});
            cloud_stt::queue_commit(stop_);
            return !stop_.stop_requested();
        }
        auto levelled = normalize_rms(utterance, kTargetLevel);
        auto wav = encode_wav_base64(args_.sample_rate, levelled);
        if (!wav.ok) {
            log_error("Failed to encode speech to WAV");
            args_.events->emit("audio-encoding-error", "Failed to encode speech");
        } else {
            log_latency({{"stage", "vad_endpoint"},
                         {"segment", std::to_string(segment)},
                         {"duration_ms", std::to_string(duration_ms(utterance.size(), args_.sample_rate))},
                         {"samples", std::to_string(utterance.size())}});
            args_.events->emit("speech-detected", wav.text);
        }
        return !stop_.stop_requested();
    }

private:
    CaptureLoopArgs& args_;
    std::stop_token stop_;
};

}  // namespace

// Returns true when the input ended by itself and false when the run was stopped.
bool run_segmentation(CaptureLoopArgs& args, std::stop_token stop) {
    LoopListener listener(args, stop);
    Segmenter segmenter(args.config, args.sample_rate, listener);
    auto& input = *args.input;
    for (;;) {
        float sample;
        Poll r = input.wait_sample(sample, kSampleWait, stop);
        // Checked before the poll result because the wait also returns when the token fires.
        // `sample` starts uninitialised and is used only once stop, end and timeout are ruled out.
        if (stop.stop_requested()) return false;
        if (r == Poll::Ended) return true;  // an open utterance is dropped silently
        if (r == Poll::Pending) continue;
        if (!segmenter.push(sample)) return false;
    }
}

// Records until a manual stop, the end of the stream or the length limit, then emits the clip and
// returns true. Only the stop token makes it return false, and then the recording is dropped with
// no closing event.
bool run_continuous(CaptureLoopArgs& args, std::stop_token stop) {
    EventBus& events = *args.events;
    const std::uint32_t rate = args.sample_rate;
    const std::uint64_t secs = args.config.max_recording_duration_secs;
    // Widened before multiplying so the product is 64-bit. At 48,000 Hz the default 180 s gives
    // 8,640,000 samples, about 35 MB of floats reserved up front so that the buffer need not move
    // while recording.
    const std::uint64_t max_samples = static_cast<std::uint64_t>(rate) * secs;

    std::vector<float> recording;
    try {
        recording.reserve(static_cast<std::size_t>(max_samples));
    } catch (const std::bad_alloc&) {
        // Record anyway; the buffer grows as it fills.
    }
    const auto started_at = Clock::now();
    const auto time_limit = std::chrono::seconds(secs);
    // The callback shares ownership of the flag, so it stays valid for a callback that outlasts
    // this function; it is atomic because the event may come from another thread.
    auto stop_requested = std::make_shared<std::atomic<bool>>(false);
    auto listener = events.listen("manual-stop-continuous", [stop_requested](const Json&) { *stop_requested = true; });
    // Removes the listener on the early return and on exceptions too, where the closing steps
    // below are not reached.
    struct Unlisten {
        EventBus& bus;
        EventBus::ListenerId id;
        ~Unlisten() { bus.unlisten(id); }
    } unlisten{events, listener};

    // Sent after the listener is in place, so a manual stop sent in answer to it is not missed.
    events.emit("continuous-recording-start", secs);

    auto& input = *args.input;
    for (;;) {
        if (*stop_requested) break;
        float sample;
        Poll r = input.wait_sample(sample, kContinuousTick, stop);
        if (stop.stop_requested()) return false;  // aborted: no closing steps
        if (r == Poll::Pending) continue;
        if (r == Poll::Ended) {
            log_warning("Audio stream ended unexpectedly");
            break;
        }
        // A manual stop that came during the wait ends the recording without this last sample.
        if (*stop_requested) break;
        recording.push_back(sample);
        const auto elapsed = Clock::now() - started_at;
        // Paced by samples, once per second of audio (at 48,000, 96,000 and so on for 48 kHz), but
        // the value sent is the elapsed clock time.
        if (recording.size() % rate == 0)
            events.emit("recording-progress",
                        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
        // The sample limit keeps the buffer within its reservation when samples arrive faster than
        // real time; the clock limit below ends a recording whose samples arrive too slowly.
        if (recording.size() >= max_samples) break;
        if (elapsed >= time_limit) break;
    }

    // Closing.
    events.unlisten(listener);
    if (!recording.empty()) {
        // The gate must come before the gain because its threshold refers to the captured level.
        // Noise at 0.002 lies below a gate of 0.003 and is softened to about 0.00175; after a gain
        // of 5 it would be 0.01 and pass untouched.
        apply_soft_gate_in_place(recording, args.config.noise_gate_threshold);
        normalize_rms_in_place(recording, kTargetLevel);
        auto wav = encode_wav_base64(rate, recording);
        if (wav.ok) {
            const std::uint64_t segment = next_segment_number();
            // Clock time since the start, including the gating and encoding above, so it can
            // differ from the length of the audio.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at).count();
            log_latency({{"stage", "continuous_emit"},
                         {"segment", std::to_string(segment)},
                         {"duration_ms", std::to_string(ms)},
                         {"samples", std::to_string(recording.size())}});
            events.emit("speech-detected", wav.text);
        } else {
            log_error("Failed to encode continuous audio: " + wav.text);
            events.emit("audio-encoding-error", wav.text);
        }
    } else {
        log_warning("No audio captured in continuous mode");
        events.emit("audio-encoding-error", "No audio recorded");
    }
    // Sent last, after the clip or the error, so a receiver has the outcome before it hears that
    // recording stopped.
    events.emit("continuous-recording-stopped", nullptr);
    return true;
}

void speaker_capture_loop(CaptureLoopArgs args, std::stop_token stop) {
    // The result is not needed, since the cleanup below is the same for a stop and a natural end.
    if (args.config.enabled) run_segmentation(args, stop);
    else run_continuous(args, stop);
    // Release the input: stops its capture thread and waits for it.
    args.input->stop();
    // The input goes before the slot is emptied, so after a natural end an empty slot means that
    // this loop no longer holds its input.
    args.input.reset();
    // A task that was stopped no longer has its handle in the slot (the
    // stopper took it), so this only empties the slot after a natural end.
    args.state->release_task(args.task_id);
}

}  // namespace quorvel::speaker
