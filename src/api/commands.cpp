/*
 * Registers asynchronous commands that lead to the AI service and provider calls: a handler takes
 * named arguments from its invocation, calls the matching function and gives the result back as
 * JSON. The two handlers that stream chat answers and transcribe audio hold the context by
 * reference, so it must outlive the command table's use of them.
 */
#include "api/activity.h"
#include "api/api.h"
#include "api/chat_stream.h"
#include "api/models.h"
#include "api/prompts.h"
#include "api/transcription.h"
#include "app/app_context.h"

namespace quorvel::api {

void register_commands(AppContext& ctx) {
    ctx.commands.add("fetch_models", CommandMode::Async, [](const Invocation&) {
        Json list = Json::array();
        for (const auto& m : fetch_models()) list.push_back(to_json(m));
        return list;
    });
    ctx.commands.add("fetch_prompts", CommandMode::Async, [](const Invocation&) { return to_json(fetch_prompts()); });
    ctx.commands.add("create_system_prompt", CommandMode::Async, [](const Invocation& inv) {
        return to_json(create_system_prompt(inv.args.required<std::string>("userPrompt")));
    });
    ctx.commands.add("get_activity", CommandMode::Async, [](const Invocation&) { return get_activity(); });
    ctx.commands.add("chat_stream_response", CommandMode::Async, [&ctx](const Invocation& inv) {
        ChatStreamArgs args;
        args.user_message = inv.args.required<std::string>("userMessage");
        args.system_prompt = inv.args.optional<std::string>("systemPrompt");
        args.image_base64 = inv.args.optional<Json>("imageBase64");
        args.history = inv.args.optional<std::string>("history");
        args.request_id = inv.args.optional<std::string>("requestId");
        // The pieces have already gone out as events by the time this returns; the command's own
        // result is the whole answer as one JSON string.
        return Json(stream_chat_completion(ctx, args));
    });
    ctx.commands.add("transcribe_audio", CommandMode::Async, [&ctx](const Invocation& inv) {
        std::string audio = inv.args.required<std::string>("audioBase64");
        return Json(managed_api::to_ordered_json(transcribe_audio(ctx, audio)));
    });
}

}  // namespace quorvel::api
