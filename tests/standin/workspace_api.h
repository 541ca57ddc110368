#pragma once
// The stand-in's workspace "/api" routes and the provider endpoints that its
// provider configuration names, mounted on a Standin (and again after every
// reset):
//
//   POST /api/models, POST /api/prompts, POST /api/prompt   catalogues, generated prompt
//   GET  /api/response                                      the provider configuration
//   POST /api/activity, POST /api/error                     reports (recorded)
//   GET  /api/activity                                      {"activity": [posted reports]}
//   POST /provider/v1/chat/completions                      OpenAI-style chat stream
//   POST /provider/stt/primary, /provider/stt/fallback      transcription (multipart)
//
// The provider endpoints check their own bearer tokens (never the service's
// access key) and answer 401 in the common error format otherwise. Every
// route is an ordinary route: Standin::script / script_once / route replace
// any of them. With the control API on, two more control routes:
//   POST /__control/api_config   the configuration to answer (JSON), or null for the default
//   POST /__control/stt_primary  {"status": 503, "body": "..."} makes the primary endpoint fail; {} heals it
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin.h"

namespace quorvel::testing {

inline constexpr const char* kProviderChatPath = "/provider/v1/chat/completions";
inline constexpr const char* kPrimarySttPath = "/provider/stt/primary";
inline constexpr const char* kFallbackSttPath = "/provider/stt/fallback";
inline constexpr const char* kProviderChatToken = "provider-chat-token-5b1e";
inline constexpr const char* kPrimarySttToken = "stt-primary-token-77c0";
inline constexpr const char* kFallbackSttToken = "stt-fallback-token-e93d";

// A provider chat stream in the common format: a first chunk with the role,
// one chunk per piece, a last chunk with finish_reason "stop", then (with
// `usage`) a chunk without choices that carries it, and "data: [DONE]".
Response provider_chat_stream(const std::vector<std::string>& pieces, const std::optional<StandinJson>& usage,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(0));

class WorkspaceApiService {
public:
    explicit WorkspaceApiService(Standin& standin);

    // The configuration that points at this stand-in's provider endpoints.
    StandinJson default_config() const;
    // Answered by GET /api/response from now on; none restores the default.
    void set_config(std::optional<StandinJson> config);
    // The primary transcription endpoint answers this from now on; none heals it.
    void fail_primary_stt(std::optional<Response> failure);

    // Bodies of the reports posted so far (JSON).
    std::vector<StandinJson> activity_reports() const;
    std::vector<StandinJson> error_reports() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::testing
