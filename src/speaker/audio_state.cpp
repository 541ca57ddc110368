/*
 * Turns voice-activity settings to and from JSON, checks their ranges, and holds the state that
 * capture commands and the capture task share. Reading checks the shape of the JSON but not the
 * limits, and set_vad_config stores what it is given, so a caller runs one of the problem
 * functions first. A task enters its slot through start_task and leaves it through take_task or
 * release_task. Task, settings and flag are locked apart, so two calls in a row are not one atomic
 * step.
 */
#include "speaker/audio_state.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel::speaker {

namespace {

constexpr std::array<const char*, 9> kFieldNames = {
    "enabled",        "hop_size",          "sensitivity_rms",   "peak_threshold",
    "silence_chunks", "min_speech_chunks", "pre_speech_chunks", "noise_gate_threshold",
    "max_recording_duration_secs"};

// The value of field `index`, from either JSON form.
const Json& field(const Json& value, std::size_t index) {
    // No bounds check is needed here because vad_config_from_json has already refused arrays that
    // do not hold nine values.
    if (value.is_array()) return value[index];
    auto it = value.find(kFieldNames[index]);
    if (it == value.end()) throw ArgMismatch(std::string("missing field `") + kFieldNames[index] + "`");
    return *it;
}

// A float written so that nlohmann prints its shortest 32-bit form: the
// shortest decimal of the float, read back as a double.
Json float_json(float f) {
    if (!std::isfinite(f)) return nullptr;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    *res.ptr = '\0';
    // Widening 0.012f directly would give about 0.0120000001; going through the text "0.012" gives
    // the double that prints as 0.012.
    return std::strtod(buf, nullptr);
}

}  // namespace

VadConfig vad_config_from_json(const Json& value) {
    if (value.is_array()) {
        if (value.size() != kFieldNames.size())
            throw ArgMismatch("invalid length " + std::to_string(value.size()) +
                              ", expected struct VadConfig with 9 elements");
    } else if (!value.is_object()) {
        throw ArgMismatch("invalid type: " + json_type_name(value) + ", expected struct VadConfig");
    }
    VadConfig c;
    // The reads run in field order, so with several bad fields the error names the earliest one.
    c.enabled = ArgReader<bool>::read(field(value, 0));
    c.hop_size = ArgReader<std::uint64_t>::read(field(value, 1));
    c.sensitivity_rms = ArgReader<float>::read(field(value, 2));
    c.peak_threshold = ArgReader<float>::read(field(value, 3));
    c.silence_chunks = ArgReader<std::uint64_t>::read(field(value, 4));
    c.min_speech_chunks = ArgReader<std::uint64_t>::read(field(value, 5));
    c.pre_speech_chunks = ArgReader<std::uint64_t>::read(field(value, 6));
    c.noise_gate_threshold = ArgReader<float>::read(field(value, 7));
    c.max_recording_duration_secs = ArgReader<std::uint64_t>::read(field(value, 8));
    return c;
}

Json vad_config_to_json(const VadConfig& c) {
    Json j = Json::object();
    j["enabled"] = c.enabled;
    j["hop_size"] = c.hop_size;
    j["sensitivity_rms"] = float_json(c.sensitivity_rms);
    j["peak_threshold"] = float_json(c.peak_threshold);
    j["silence_chunks"] = c.silence_chunks;
    j["min_speech_chunks"] = c.min_speech_chunks;
    j["pre_speech_chunks"] = c.pre_speech_chunks;
    j["noise_gate_threshold"] = float_json(c.noise_gate_threshold);
    j["max_recording_duration_secs"] = c.max_recording_duration_secs;
    return j;
}

// The range test is written as a negated "inside" test so that NaN, which fails both comparisons,
// is refused too.
std::optional<std::string> vad_config_update_problem(const VadConfig& c) {
    // -0.0 passes both tests, as it should.
    if (!(c.sensitivity_rms >= 0.0f && c.sensitivity_rms <= 1.0f)) return "Invalid sensitivity_rms: must be 0.0-1.0";
    if (c.max_recording_duration_secs > kMaxRecordingDurationSecs)
        return "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)";
    return std::nullopt;
}

std::optional<std::string> vad_config_problem(const VadConfig& c) {
    if (auto problem = vad_config_update_problem(c)) return problem;
    if (c.hop_size < 1 || c.hop_size > kMaxHopSize)
        return "Invalid hop_size: must be 1-" + std::to_string(kMaxHopSize);
    if (c.silence_chunks > kMaxChunkCount || c.min_speech_chunks > kMaxChunkCount ||
        c.pre_speech_chunks > kMaxChunkCount)
        return "Invalid chunk count: silence_chunks, min_speech_chunks and pre_speech_chunks must be <= " +
               std::to_string(kMaxChunkCount);
    // Both factors are at most 2^20 by now, so the product is at most 2^40 and cannot wrap. With a
    // hop of 1024, 2812 chunks (2,879,488 samples) pass and 2813 (2,880,512) do not.
    if (c.hop_size * c.pre_speech_chunks > kMaxPreRollSamples)
        return "Invalid pre_speech_chunks: hop_size x pre_speech_chunks must be <= " +
               std::to_string(kMaxPreRollSamples);
    return std::nullopt;
}

AudioState::AudioState() : AudioState(VadConfig{}) {}

// The parts sit behind shared pointers, so a copy of an AudioState works on the same slot,
// settings, flag and lifecycle lock.
AudioState::AudioState(VadConfig initial)
    : slot_(std::make_shared<TaskSlot>()),
      vad_(std::make_shared<VadPart>()),
      flag_(std::make_shared<FlagPart>()),
      lifecycle_(std::make_shared<std::mutex>()) {
    vad_->config = initial;
}

bool AudioState::has_task() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->handle.has_value();
}

std::optional<TaskHandle> AudioState::take_task() {
    std::lock_guard lock(slot_->mutex);
    std::optional<TaskHandle> out = std::move(slot_->handle);
    // Moving from an optional leaves it engaged, so without this reset has_task would still answer
    // true.
    slot_->handle.reset();
    slot_->task_id = 0;
    return out;
}

// `spawn` runs with the slot's mutex held and must not call the slot methods on the same thread,
// which would deadlock. If it throws, the slot keeps its old contents and only the id is used up.
void AudioState::start_task(const std::function<TaskHandle(std::uint64_t)>& spawn) {
    std::lock_guard lock(slot_->mutex);
    std::uint64_t id = slot_->next_id++;
    TaskHandle handle = spawn(id);
    slot_->handle = std::move(handle);
    slot_->task_id = id;
}

void AudioState::release_task(std::uint64_t task_id) {
    std::lock_guard lock(slot_->mutex);
    // If task 1 is taken out and task 2 started, a late release_task(1) finds id 2 here and leaves
    // the newer handle alone.
    if (slot_->handle && slot_->task_id == task_id) {
        slot_->handle.reset();
        slot_->task_id = 0;
    }
}

// Returns a copy made under the lock, so a reader never sees a half-written record; later changes
// do not reach that copy.
VadConfig AudioState::vad_config() const {
    std::lock_guard lock(vad_->mutex);
    return vad_->config;
}

void AudioState::set_vad_config(const VadConfig& config) {
    std::lock_guard lock(vad_->mutex);
    vad_->config = config;
}

bool AudioState::capturing() const {
    std::lock_guard lock(flag_->mutex);
    return flag_->capturing;
}

// Changes the flag alone: neither storing nor releasing a task touches it, so callers keep the two
// in step.
void AudioState::set_capturing(bool on) {
    std::lock_guard lock(flag_->mutex);
    flag_->capturing = on;
}

}  // namespace quorvel::speaker
