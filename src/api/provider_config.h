#pragma once
// The provider configuration that the AI service hands out for the selected
// model: where the chat and transcription calls go, with which tokens, and
// the user-facing texts for their failures.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/models.h"

namespace quorvel::api {

struct UserAudioHeader {
    std::string key;
    std::string value;
};

struct UserAudioConfig {
    std::string url;
    std::optional<std::string> fallback_url;
    std::string model;
    std::optional<std::string> fallback_model;
    std::string user_token;
    std::optional<std::string> fallback_user_token;
    std::optional<std::vector<UserAudioHeader>> headers;
};

struct ApiConfigError {
    std::string includes;
    std::string error;
};

struct ApiResponseConfig {
    std::string url;
    std::string user_token;
    std::string model;
    std::string body;
    std::optional<UserAudioConfig> user_audio;
    std::optional<std::vector<ApiConfigError>> errors;
};

// Throws ResponseDecodeError.
ApiResponseConfig read_api_response_config(std::string_view text);

// GET "/api/response", with the selected model's "provider" and "model"
// headers when one is selected. Throws CommandError.
ApiResponseConfig fetch_api_config(const std::optional<Model>& selected);

inline constexpr const char* kGenericProviderError =
    "Something went wrong. Please try switching to a different model or contact support.";

// The user-facing text for a failure described by `candidates` (most
// telling first): the first candidate that contains an entry's non-empty
// "includes" picks that entry; else the first blank entry; else the first
// entry; else the generic text.
std::string pick_user_error_message(const std::vector<ApiConfigError>& errors,
                                    const std::vector<std::string>& candidates);

}  // namespace quorvel::api
