#pragma once
// The core's client of the AI service's "/v1" API: streamed chat answers,
// speech transcription and warm-up, embeddings, usage and the preparation
// calls. Each call reads the base URL and access key afresh, goes through
// the shared HTTP client and reports a failure as CommandError with the
// command's error text (the access key never appears in it).
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_bus.h"
#include "bridge/json.h"
#include "managed_api/prep_records.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::managed_api {

inline constexpr const char* kChunkEvent = "chat_stream_chunk";
inline constexpr const char* kCompleteEvent = "chat_stream_complete";

// ------------------------------------------------------------------- chat

// Image parts ("type": "image_url") in the body's messages.
std::size_t count_image_parts(const Json& body);

// Posts the body to "/v1/chat/completions" and streams the answer: one
// "chat_stream_chunk" per piece, "chat_stream_complete" with the whole answer
// at a normal end. Without `request_id` the payloads are the bare texts; with
// one they are {"requestId": id, "chunk": piece} and
// {"requestId": id, "content": answer} so a window can tell concurrent
// answers apart and ignore one it has stopped. `stop` ends the call early
// (the connection is closed; no further piece is emitted).
std::string chat_stream_via_backend(EventBus& events, Json request_body,
                                    const std::optional<std::string>& request_id = std::nullopt,
                                    std::stop_token stop = {});

// -------------------------------------------------------------------- stt

struct TranscriptionResult {
    bool success = false;
    std::optional<std::string> transcription;
    std::optional<std::string> error;
};
OrderedJson to_ordered_json(const TranscriptionResult& r);

// Trims, drops a data-URL prefix up to the first comma, decodes strict
// standard base64. Throws CommandError("Failed to decode audio data: ...").
std::string decode_audio_base64(std::string_view text);

// Strict RFC 4648 base64 (canonical padding required, no stray characters,
// zero trailing bits); false with a description of the first fault:
// "Invalid symbol <byte>, offset <n>." (also a "=" out of place), "Invalid
// last symbol <byte>, offset <n>.", "Invalid input length: <n>" (a last
// group of one symbol) or "Invalid padding" (missing "=").
bool base64_decode_strict(std::string_view text, std::string& out, std::string& error);

struct TranscribeArgs {
    std::string audio_base64;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<bool> partial;
    std::optional<std::string> stt_mode;
};
TranscriptionResult stt_transcribe_via_backend(const TranscribeArgs& args, std::stop_token stop = {});
bool stt_warm_via_backend(std::stop_token stop = {});

// ----------------------------------------------------- embeddings, usage

std::vector<std::vector<double>> embeddings_via_backend(const std::vector<std::string>& texts,
                                                        const std::optional<std::string>& model,
                                                        std::stop_token stop = {});
Json fetch_usage(std::stop_token stop = {});

// ------------------------------------------------------------ preparation

PrepChatResponse prep_chat_via_backend(const PrepChatRequest& request, std::stop_token stop = {});
PrepRefineResponse prep_refine_via_backend(const PrepRefineRequest& request, std::stop_token stop = {});
PrepFetchJdResponse prep_fetch_jd_via_backend(const PrepFetchJdRequest& request, std::stop_token stop = {});
PrepResearchResponse prep_research_via_backend(const PrepResearchRequest& request, std::stop_token stop = {});

// chat_stream_via_backend, stt_transcribe_via_backend, stt_warm_via_backend,
// embeddings_via_backend, fetch_usage and the four prep_*_via_backend
// commands, all asynchronous.
void register_commands(AppContext& ctx);

}  // namespace quorvel::managed_api
