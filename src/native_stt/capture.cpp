/*
 * Listens to system audio, cuts it into utterances by loudness and has a speech recogniser turn
 * them into text for the windows. The start function opens and checks the input, then spawns the
 * loop as the capture task. The loop gathers samples into chunks; a loud chunk opens an utterance
 * with its own recogniser, and a long enough quiet stretch closes it. Closing hands the recogniser
 * to a separate task that waits for late results and emits the outcome, so the loop goes straight
 * back to listening.
 */
#include "native_stt/capture.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "app_log/app_log.h"
#include "bridge/command_error.h"
#include "bridge/utf8.h"
#include "native_stt/native_bridge.h"
#include "speaker/audio_state.h"
#include "speaker/speaker.h"

namespace quorvel::native_stt {

namespace {

constexpr std::size_t kChunk = 1024;
constexpr float kGate = 0.003f;
constexpr float kRmsThreshold = 0.012f;
constexpr float kPeakThreshold = 0.035f;
constexpr auto kFinalizeWait = std::chrono::milliseconds(250);

std::string fixed4(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(value));
    return buf;
}

std::uint32_t chunks_for(float seconds, std::uint32_t rate) {
    // Single precision on purpose: at rates where the exact quotient is whole
    // the product lands just above it and rounds up once more.
    volatile float product = seconds * static_cast<float>(rate);
    // At 25600 Hz, 0.6 s is exactly 15 chunks, yet 0.6f is slightly over 0.6, so the result is 16;
    // volatile keeps each step rounded to float.
    volatile float chunks = product * (1.0f / 1024.0f);
    return static_cast<std::uint32_t>(std::ceil(chunks));
}

void log_capture(app_log::Level level, const std::string& text) { log_target(kCaptureLogTarget, level, text); }

// Collects the text of a finished utterance and hands it to the windows.
void native_stt_finalize_utterance(EventBus& events, std::shared_ptr<NativeSpeechBridge> bridge, bool long_enough) {
    // The order matters: finish first, then wait, then take the text. Taking it earlier would miss
    // results that are delivered during the wait.
    bridge->finish();
    std::this_thread::sleep_for(kFinalizeWait);  // settled results that arrive late still count
    std::string text = take_native_transcript(bridge->transcript());
    std::string_view trimmed = trim_unicode(text);
    if (long_enough && !trimmed.empty()) {
        native_debug("FINAL question emitted (" + std::to_string(char_count(text)) + " chars): " + debug_quoted(text));
        events.emit("native-question-final", text);
    } else {
        native_debug("utterance discarded (long_enough=" + std::string(long_enough ? "true" : "false") +
                     ", text_len=" + std::to_string(trimmed.size()) + ")");
        events.emit("speech-discarded", "Audio too short or empty");
    }
    bridge.reset();
}

}  // namespace

// At 48000 Hz this gives 29 chunks of silence (about 0.62 s), 8 of speech, 15 of pre-roll and a
// level report every 46 chunks. The lower bound of 1 keeps the modulo in the loop from dividing by
// zero at rates under 1024.
NativeLoopLengths native_loop_lengths(std::uint32_t sample_rate) {
    NativeLoopLengths out;
    out.silence_chunks = chunks_for(0.6f, sample_rate);
    out.min_speech_chunks = chunks_for(0.15f, sample_rate);
    out.pre_speech_chunks = chunks_for(0.3f, sample_rate);
    out.levels_interval = std::max<std::uint32_t>(1, sample_rate / 1024);
    return out;
}

// Either test is enough: one sample of 0.04 in an otherwise silent chunk counts by its peak,
// though its RMS over 1024 samples is only 0.00125.
bool ChunkLevels::speech() const { return peak > kPeakThreshold || rms > kRmsThreshold; }

ChunkLevels measure_chunk(const float* samples, std::size_t count) {
    ChunkLevels levels;
    if (count == 0) return levels;
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        float magnitude = std::fabs(samples[i]);
        // Gated samples add nothing to the sum but still count in the divisor below, so faint
        // noise lowers the RMS rather than being left out of the mean.
        if (magnitude < kGate) continue;
        sum += magnitude * magnitude;
        if (magnitude > levels.peak) levels.peak = magnitude;
    }
    levels.rms = std::sqrt(sum / static_cast<float>(count));
    return levels;
}

void native_stt_capture_loop(const NativeLoopArgs& args, std::stop_token stop) {
    AppContext& ctx = *args.ctx;
    EventBus& events = ctx.events;
    const std::uint32_t rate = args.sample_rate;
    const NativeLoopLengths lengths = native_loop_lengths(rate);
    const std::size_t pre_roll_samples = static_cast<std::size_t>(lengths.pre_speech_chunks) * kChunk;
    native_debug("capture loop running (silence_chunks=" + std::to_string(lengths.silence_chunks) +
                 ", min_speech_chunks=" + std::to_string(lengths.min_speech_chunks) + ")");

    std::vector<float> pending;
    pending.reserve(kChunk);
    // Holds the latest quiet audio from outside utterances, so that a soft onset before the first
    // loud chunk still reaches the recogniser.
    std::deque<float> pre_speech_ring;
    std::unique_ptr<NativeSpeechBridge> recogniser;
    bool in_speech = false;
    std::uint64_t speech_chunks = 0;
    std::uint64_t silence_chunk_count = 0;
    std::uint64_t total_samples = 0;
    std::uint64_t chunk_count = 0;
    float max_rms = 0;
    float max_peak = 0;
    bool first_sample_seen = false;

    // Moving the pointer out leaves `recogniser` null, which is how the end of the loop knows that
    // nothing is pending. The task ignores its stop token, so once running it is not cut short by
    // a stop request.
    auto finalize = [&](bool long_enough) {
        std::shared_ptr<NativeSpeechBridge> bridge(std::move(recogniser));
        ctx.tasks.spawn([&events, bridge, long_enough](std::stop_token) {
            native_stt_finalize_utterance(events, bridge, long_enough);
        });
    };

    auto handle_chunk = [&](const float* chunk) {
        ChunkLevels levels = measure_chunk(chunk, kChunk);
        ++chunk_count;
        max_rms = std::max(max_rms, levels.rms);
        max_peak = std::max(max_peak, levels.peak);
        if (chunk_count % lengths.levels_interval == 0) {
            native_debug("audio levels ~1s: max_rms=" + fixed4(max_rms) + " (thr " + fixed4(kRmsThreshold) +
                         "), max_peak=" + fixed4(max_peak) + " (thr " + fixed4(kPeakThreshold) +
                         "), in_speech=" + (in_speech ? "true" : "false") +
                         ", total_samples=" + std::to_string(total_samples));
            max_rms = 0;
            max_peak = 0;
        }
        const bool speech = levels.speech();
        // Only a loud chunk that opens an utterance comes in here; it then falls through to be fed
        // below, after the pre-roll, which keeps the audio in order.
        if (speech && !in_speech) {
            in_speech = true;
            speech_chunks = 0;
            native_debug("speech START (rms=" + fixed4(levels.rms) + ", peak=" + fixed4(levels.peak) +
                         ") -> creating transcriber");
            auto created = create_native_speech_bridge(events, rate, args.locale);
            if (auto* error = std::get_if<std::string>(&created)) {
                log_capture(app_log::Level::err, "Native transcriber unavailable: " + *error);
                native_debug("transcriber creation FAILED: " + *error);
                events.emit("native-stt-error", *error);
                in_speech = false;
                return;  // the chunk is dropped; the pre-roll keeps what it had
            }
            recogniser = std::move(std::get<std::unique_ptr<NativeSpeechBridge>>(created));
            if (!pre_speech_ring.empty()) {
                std::vector<float> pre(pre_speech_ring.begin(), pre_speech_ring.end());
                pre_speech_ring.clear();
                recogniser->feed(pre);
            }
            events.emit("speech-start", nullptr);
        }
        if (speech) {
            recogniser->feed({chunk, kChunk});
            ++speech_chunks;
            // Speech ends the quiet run, so pauses shorter than the limit stay inside one
            // utterance.
            silence_chunk_count = 0;
            return;
        }
        if (in_speech) {
            recogniser->feed({chunk, kChunk});  // trailing silence is fed too
            ++silence_chunk_count;
            if (silence_chunk_count >= lengths.silence_chunks) {
                // Only loud chunks count towards the minimum: at 48000 Hz, seven loud chunks
                // followed by 29 quiet ones are discarded as too short.
                const bool long_enough = speech_chunks >= lengths.min_speech_chunks;
                native_debug("speech END at endpoint (speech_chunks=" + std::to_string(speech_chunks) +
                             ", long_enough=" + (long_enough ? "true" : "false") + ") -> finalizing");
                finalize(long_enough);
                in_speech = false;
                speech_chunks = 0;
                silence_chunk_count = 0;
            }
            return;
        }
        // Reached only outside an utterance. The oldest samples go first, leaving at most 15360 at
        // 48000 Hz.
        pre_speech_ring.insert(pre_speech_ring.end(), chunk, chunk + kChunk);
        while (pre_speech_ring.size() > pre_roll_samples) pre_speech_ring.pop_front();
    };

    for (;;) {
        if (stop.stop_requested()) {
            // Stopped from outside: the utterance in progress is dropped
            // (its recogniser destroyed unfinished) and the input released.
            recogniser.reset();
            args.input->stop();
            return;
        }
        float sample = 0;
        auto polled = args.input->wait_sample(sample, std::chrono::milliseconds(200), stop);
        // No sample came within the 200 ms wait: go round again, so that a stop request is noticed
        // even when nothing arrives.
        if (polled == platform::SpeakerInput::Poll::Pending) continue;
        if (polled == platform::SpeakerInput::Poll::Ended) break;
        if (!first_sample_seen) {
            first_sample_seen = true;
            native_debug("first audio sample received; stream is live");
        }
        ++total_samples;
        pending.push_back(sample);
        if (pending.size() == kChunk) {
            handle_chunk(pending.data());
            pending.clear();
        }
    }

    native_debug("capture loop ended (total_samples=" + std::to_string(total_samples) +
                 "); finalizing any pending utterance");
    // The input ended by itself. Samples left in `pending`, fewer than one chunk, are not measured
    // or fed.
    if (recogniser) finalize(speech_chunks >= lengths.min_speech_chunks);
    args.input->stop();
    args.state->release_task(args.task_id);
}

Json start_native_stt_capture(AppContext& ctx, const std::optional<std::string>& device_id,
                              const std::optional<std::string>& locale) {
    native_debug("start_native_stt_capture invoked (device_id=" + debug_optional(device_id) +
                 ", locale=" + debug_optional(locale) + ")");
    try {
        auto& state = ctx.state.get<speaker::AudioState>();
        auto& services = ctx.state.get<speaker::SpeakerPlatform>();
        // Starts and stops of either capture kind never interleave.
        std::lock_guard lifecycle(state.lifecycle());
        // Checked under the lifecycle lock, which is held until return, so two starts cannot both
        // find the slot free.
        if (state.has_task()) {
            log_capture(app_log::Level::warn, "Capture already running");
            throw CommandError("Capture already running");
        }

        std::optional<std::string> device;
        if (device_id && !device_id->empty() && *device_id != "default") device = device_id;
        std::shared_ptr<platform::SpeakerInput> input(platform::SpeakerInput::open(services.loopback, device));
        const std::uint32_t rate = input->sample_rate();
        native_debug("system audio input opened (device=" + debug_optional(device_id) +
                     ", sample_rate=" + std::to_string(rate) + " Hz)");
        if (input->init() != platform::SpeakerInput::Init::Started) {
            // A device that never started delivers nothing: say so instead of
            // reporting a capture that cannot hear anything.
            std::string cause = input->init_error();
            input->stop();
            throw CommandError("Failed to access system audio: " + cause);
        }
        if (rate < 8000 || rate > 96000) {
            input->stop();
            throw CommandError("Invalid sample rate: " + std::to_string(rate) + ". Expected 8000-96000 Hz");
        }

        // Announced before the loop is spawned, so "capture-started" is emitted ahead of the
        // loop's own events.
        state.set_capturing(true);
        ctx.events.emit("capture-started", rate);

        speaker::AudioState* state_ptr = &state;
        // The loop gets its own copy of the arguments: the shared pointer keeps the input alive
        // after this function returns, while the context and state are raw pointers and must
        // outlive the task.
        state.start_task([&](std::uint64_t task_id) {
            NativeLoopArgs args{&ctx, state_ptr, task_id, input, rate, locale};
            return ctx.tasks.spawn([args](std::stop_token stop) { native_stt_capture_loop(args, stop); });
        });
        return nullptr;
    } catch (const CommandError& e) {
        native_debug(std::string("start failed: ") + e.what());
        throw;
    }
}

}  // namespace quorvel::native_stt
