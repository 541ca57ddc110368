#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/args.h"
#include "bridge/json.h"
#include "bridge/task_runtime.h"

namespace quorvel::speaker {

// Voice-activity settings. Field order is the order of the JSON keys.
struct VadConfig {
    bool enabled = true;                              // false: continuous recording
    std::uint64_t hop_size = 1024;                    // samples per analysis chunk
    float sensitivity_rms = 0.012f;                   // RMS above this is speech
    float peak_threshold = 0.035f;                    // peak above this is speech
    std::uint64_t silence_chunks = 14;                // quiet chunks that end an utterance
    std::uint64_t min_speech_chunks = 7;              // fewest loud chunks kept
    std::uint64_t pre_speech_chunks = 12;             // pre-roll chunks
    float noise_gate_threshold = 0.003f;              // soft gate level; 0 disables
    std::uint64_t max_recording_duration_secs = 180;  // continuous recording limit

    bool operator==(const VadConfig&) const = default;
};

// Reads the record from a JSON object holding all nine keys (extra keys are
// ignored) or from an array of exactly nine values in field order. Throws
// ArgMismatch naming the first missing field or the bad value.
VadConfig vad_config_from_json(const Json& value);

// Writes the nine keys in field order; floats as the shortest decimal that
// reads back as the same 32-bit float, non-finite floats as null.
Json vad_config_to_json(const VadConfig& config);

// Limits a configuration must meet before a capture loop runs on it (a zero
// hop never advances; the continuous recording reserves its whole length).
inline constexpr std::uint64_t kMaxRecordingDurationSecs = 3600;
inline constexpr std::uint64_t kMaxHopSize = 1u << 20;            // ~22 s at 48 kHz
inline constexpr std::uint64_t kMaxChunkCount = 1u << 20;         // silence / minimum / pre-roll chunks
inline constexpr std::uint64_t kMaxPreRollSamples = 48000u * 60;  // room reserved for the pre-roll

// The two checks of update_vad_config (sensitivity_rms within 0..1,
// max_recording_duration_secs at most an hour), or none. Everything else is
// stored as given.
std::optional<std::string> vad_config_update_problem(const VadConfig& config);

// The error text for a configuration a capture cannot run on, or none: the
// checks of update_vad_config, then the limits of the loop itself (hop size,
// chunk counts, pre-roll room), which have their own texts.
std::optional<std::string> vad_config_problem(const VadConfig& config);

// The one process-wide record of the system-audio capture: the running
// capture task, the settings the next capture uses, and the capturing flag.
// Each part has its own lock; no method holds two of them.
class AudioState {
public:
    AudioState();
    explicit AudioState(VadConfig initial);

    // --- capture-task slot -------------------------------------------------
    // True when a capture task handle is stored.
    bool has_task() const;
    // Takes the stored handle out, leaving the slot empty.
    std::optional<TaskHandle> take_task();
    // Starts a task and stores its handle under the slot's lock, so a task
    // that ends at once cannot empty the slot before its own handle is in it.
    // `spawn` receives the id the task later passes to `release_task`.
    void start_task(const std::function<TaskHandle(std::uint64_t task_id)>& spawn);
    // A task that ended by itself empties the slot, but only while the slot
    // still holds that task's handle (a newer capture keeps its own).
    void release_task(std::uint64_t task_id);

    // --- voice-activity settings -------------------------------------------
    VadConfig vad_config() const;
    void set_vad_config(const VadConfig& config);

    // --- capturing flag ------------------------------------------------------
    bool capturing() const;
    void set_capturing(bool on);

    // Held for the whole of every capture start and stop (system audio and
    // on-device), so that two of them never interleave and leave a second
    // loop running unseen.
    std::mutex& lifecycle() { return *lifecycle_; }

private:
    struct TaskSlot {
        mutable std::mutex mutex;
        std::optional<TaskHandle> handle;
        std::uint64_t task_id = 0;
        std::uint64_t next_id = 1;
    };
    struct VadPart {
        mutable std::mutex mutex;
        VadConfig config;
    };
    struct FlagPart {
        mutable std::mutex mutex;
        bool capturing = false;
    };

    std::shared_ptr<TaskSlot> slot_;
    std::shared_ptr<VadPart> vad_;
    std::shared_ptr<FlagPart> flag_;
    std::shared_ptr<std::mutex> lifecycle_;
};

}  // namespace quorvel::speaker

namespace quorvel {

// Lets commands read a VadConfig argument with Args::required/optional.
template <>
struct ArgReader<speaker::VadConfig> {
    static speaker::VadConfig read(const Json& v) { return speaker::vad_config_from_json(v); }
};

}  // namespace quorvel
