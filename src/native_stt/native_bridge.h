#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/event_bus.h"
#include "native_stt/speech_bridge.h"

namespace quorvel::native_stt {

inline constexpr const char* kUnavailableMessage =
    "Windows Speech is unavailable on this PC. On-device speech needs Windows 11 24H2+, the speech recognition model "
    "(Settings \u2192 System \u2192 AI Components), and preferably the MSIX build (systemAIModels). Unpackaged "
    "NSIS/MSI installs often cannot access Windows AI APIs \u2014 use the MSIX build or switch to Quorvel Cloud / "
    "Automatic.";

// --- text helpers -----------------------------------------------------------

// Number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);
// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);
// None, or Some("...") of an optional text.
std::string debug_optional(const std::optional<std::string>& text);

// --- diagnostics ------------------------------------------------------------

// Whether a QUORVEL_NATIVE_STT_DEBUG value turns the diagnostics on: exactly
// "1", or "true" in any letter case; no trimming.
bool native_debug_value_enabled(const char* value);
// Computed once per process from QUORVEL_NATIVE_STT_DEBUG.
bool native_stt_debug_enabled();
// Writes one "[native-stt] ..." line to standard error when diagnostics are on.
void native_debug(const std::string& line);

// --- the text of one utterance --------------------------------------------------

struct NativeTranscript {
    std::mutex mutex;
    std::string committed;  // settled results, appended
    std::string partial;    // the latest hypothesis since the last settled result
};

// Both operate on the fields; the caller holds the transcript's lock.
void apply_native_result(NativeTranscript& transcript, std::string_view text, bool is_final);
std::string merge_native_transcript(const NativeTranscript& transcript);
// Under the lock: the merged text, with both fields emptied.
std::string take_native_transcript(NativeTranscript& transcript);

// What the bridge hands back to the callback.
struct NativeCallbackContext {
    EventBus* events = nullptr;
    std::shared_ptr<NativeTranscript> transcript;
};

// The result callback given to quorvel_speech_create.
extern "C" void on_native_speech_result(void* context, const char* text, bool is_final);

// One live recogniser. Releasing it destroys the recogniser first, then drops
// the transcript and the callback context.
class NativeSpeechBridge {
public:
    NativeSpeechBridge(QuorvelSpeech* handle, std::shared_ptr<NativeTranscript> transcript,
                       std::unique_ptr<NativeCallbackContext> context)
        : handle_(handle), transcript_(std::move(transcript)), context_(std::move(context)) {}
    ~NativeSpeechBridge();
    NativeSpeechBridge(const NativeSpeechBridge&) = delete;
    NativeSpeechBridge& operator=(const NativeSpeechBridge&) = delete;

    void feed(std::span<const float> samples);
    void finish();
    NativeTranscript& transcript() { return *transcript_; }

private:
    QuorvelSpeech* handle_;
    std::shared_ptr<NativeTranscript> transcript_;
    std::unique_ptr<NativeCallbackContext> context_;
};

// A recogniser for `sample_rate` and the (trimmed) locale, or the error text.
std::variant<std::unique_ptr<NativeSpeechBridge>, std::string> create_native_speech_bridge(
    EventBus& events, std::uint32_t sample_rate, const std::optional<std::string>& locale);

}  // namespace quorvel::native_stt
