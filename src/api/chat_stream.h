#pragma once
// Chat answers streamed straight from the provider that the AI service's
// configuration names for the selected model. Pieces go to every window as
// "chat_stream_chunk", the whole answer as "chat_stream_complete" (the same
// events and payloads as the "/v1" answer stream, the optional request id
// included); a failed provider call ends with a user-facing text from the
// configuration and is reported to the service, a non-empty answer is
// reported as activity.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/provider_config.h"
#include "app/app_context.h"

namespace quorvel::api {

struct ChatStreamArgs {
    std::string user_message;
    std::optional<std::string> system_prompt;
    std::optional<Json> image_base64;  // one image text or a list of them
    std::optional<std::string> history;  // JSON text of an array of messages
    std::optional<std::string> request_id;
};

// The chat request body: "model", "messages", "stream" and the
// configuration's extra members; objects with their keys in byte order.
nlohmann::json build_chat_body(const ApiResponseConfig& config, const ChatStreamArgs& args);

// Reads the selected model and the configuration, streams the answer and
// returns it. Throws CommandError.
std::string stream_chat_completion(AppContext& ctx, const ChatStreamArgs& args);

}  // namespace quorvel::api
