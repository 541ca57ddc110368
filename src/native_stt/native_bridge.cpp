/*
 * Wraps the C speech recogniser in an owning object and gathers the text it reports. Creation
 * checks the locale and hands the recogniser a raw pointer to a context, which names the event bus
 * and the transcript. Results come back through the callback, which updates the transcript under
 * its mutex and emits the merged text; taking the transcript reads and empties it under the same
 * lock. The quoting and debug helpers serve diagnostics, written to stderr only when an
 * environment variable turns them on.
 */
#include "native_stt/native_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bridge/utf8.h"

namespace quorvel::native_stt {

// --- text helpers -----------------------------------------------------------

namespace {

// Decodes the code point at `i` of valid UTF-8 text and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the read inside the text when its last sequence is cut short.
    if (i + len > s.size()) len = s.size() - i;
    // The lead byte gives its low bits and each continuation byte six more: C3 A9 starts as 3,
    // then (3 << 6) | 0x29 makes 0xE9, "é".
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // In valid UTF-8 each character has exactly one byte that is not a continuation byte, so "é"
    // (two bytes) counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    // The original bytes are copied, so the code point needs no encoding again.
                    out.append(text.substr(start, i - start));
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
    if (!text) return "None";
    return "Some(" + debug_quoted(*text) + ")";
}

// --- diagnostics ------------------------------------------------------------

bool native_debug_value_enabled(const char* value) {
    if (value == nullptr) return false;
    std::string_view v(value);
    if (v == "1") return true;
    if (v.size() != 4) return false;
    const char* word = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = v[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

bool native_stt_debug_enabled() {
    // Read once, on the first call; changing the variable later has no effect on the running
    // process.
    static const bool enabled = native_debug_value_enabled(std::getenv("QUORVEL_NATIVE_STT_DEBUG"));
    return enabled;
}

void native_debug(const std::string& line) {
    if (!native_stt_debug_enabled()) return;
    std::string text = "[native-stt] " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// --- transcript -----------------------------------------------------------------

void apply_native_result(NativeTranscript& transcript, std::string_view text, bool is_final) {
    if (is_final) {
        // Appended as it comes, without a separator; the partial is dropped because the final text
        // takes its place.
        transcript.committed.append(text);
        transcript.partial.clear();
    } else {
        transcript.partial.assign(text);
    }
}

// Takes no lock itself; both callers hold the transcript's mutex. Runs of white space become one
// space and the ends are bare: "hi " committed and " there " partial give "hi there".
std::string merge_native_transcript(const NativeTranscript& transcript) {
    std::string joined = transcript.committed + transcript.partial;
    std::string out;
    std::string word;
    std::size_t i = 0;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    while (i < joined.size()) {
        std::size_t start = i;
        char32_t cp = next_code_point(joined, i);
        if (is_unicode_space(cp)) flush();
        else word.append(joined, start, i - start);
    }
    flush();
    return out;
}

std::string take_native_transcript(NativeTranscript& transcript) {
    std::lock_guard lock(transcript.mutex);
    std::string merged = merge_native_transcript(transcript);
    transcript.committed.clear();
    transcript.partial.clear();
    return merged;
}

extern "C" void on_native_speech_result(void* context, const char* text, bool is_final) {
    if (context == nullptr || text == nullptr) return;
    auto* ctx = static_cast<NativeCallbackContext*>(context);
    std::string copy = to_utf8_lossy(text);
    if (native_stt_debug_enabled()) {
        native_debug("native result callback (is_final=" + std::string(is_final ? "true" : "false") +
                     ", len=" + std::to_string(copy.size()) + "): " + debug_quoted(copy));
    }
    NativeTranscript& transcript = *ctx->transcript;
    // Held through the emit, so two results cannot send their merged texts in the opposite order
    // to that in which they were applied.
    std::lock_guard lock(transcript.mutex);
    apply_native_result(transcript, copy, is_final);
    std::string merged = merge_native_transcript(transcript);
    if (ctx->events != nullptr) ctx->events->emit("native-transcription-partial", merged);
}

// --- recogniser -------------------------------------------------------------------

NativeSpeechBridge::~NativeSpeechBridge() {
    // The recogniser goes first: it was given a raw pointer to the context, which must stay valid
    // until it is destroyed.
    if (handle_ != nullptr) quorvel_speech_destroy(handle_);
    transcript_.reset();
    context_.reset();
}

void NativeSpeechBridge::feed(std::span<const float> samples) {
    if (samples.empty()) return;
    quorvel_speech_feed(handle_, samples.data(), samples.size());
}

void NativeSpeechBridge::finish() { quorvel_speech_finish(handle_); }

std::variant<std::unique_ptr<NativeSpeechBridge>, std::string> create_native_speech_bridge(
    EventBus& events, std::uint32_t sample_rate, const std::optional<std::string>& locale) {
    auto transcript = std::make_shared<NativeTranscript>();
    auto context = std::make_unique<NativeCallbackContext>();
    context->events = &events;
    context->transcript = transcript;

    std::optional<std::string> tag;
    if (locale) {
        std::string_view trimmed = trim_unicode(*locale);
        // A blank locale leaves the tag unset, and the recogniser then gets null instead of an
        // empty string.
        if (!trimmed.empty()) tag = std::string(trimmed);
    }
    if (tag) {
        // c_str() would end at an embedded nul and pass on a shortened tag; "en", nul, "US" is
        // refused with position 2.
        if (auto nul = tag->find('\0'); nul != std::string::npos)
            return "Invalid locale string: nul byte found in provided data at position: " + std::to_string(nul);
    }

    QuorvelSpeech* handle = quorvel_speech_create(static_cast<double>(sample_rate), tag ? tag->c_str() : nullptr,
                                                  &on_native_speech_result, context.get());
    if (handle == nullptr) {
        native_debug("quorvel_speech_create returned NULL (native speech unavailable)");
        return std::string(kUnavailableMessage);
    }
    std::optional<std::string> shown;
    if (locale && !locale->empty()) shown = *locale;
    native_debug("native speech bridge created (sample_rate=" + std::to_string(sample_rate) +
                 " Hz, locale=" + debug_optional(shown) + ")");
    // Moving the unique_ptr passes ownership without moving the context itself, so the pointer
    // given to the recogniser stays valid.
    return std::make_unique<NativeSpeechBridge>(handle, std::move(transcript), std::move(context));
}

}  // namespace quorvel::native_stt
