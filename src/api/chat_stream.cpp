/*
 * Runs one chat turn: loads the selected model, fetches its provider configuration, posts the
 * conversation and relays the streamed answer to the pages as chunk events, then one complete
 * event. The whole answer is also the return value. Failures of the provider call share one path,
 * which queues a report and throws the text chosen for the user, both with secrets masked.
 * Anything thrown earlier, while the configuration is being fetched, does not pass through that
 * path.
 */
#include "api/chat_stream.h"

#include <curl/curl.h>

#include <cctype>

#include "api/json_read.h"
#include "api/provider_stream.h"
#include "api/reports.h"
#include "api/request_frame.h"
#include "api/status_text.h"
#include "managed_api/managed_api.h"

namespace quorvel::api {

namespace {

// A screenshot travels as the bare base64 text of a PNG, or already as a
// data URL (a JPEG one, for instance), which is sent as it is.
std::string image_url(const std::string& image) {
    if (image.rfind("data:", 0) == 0) return image;
    return "data:image/png;base64," + image;
}

nlohmann::json image_part(const std::string& image) {
    return {{"type", "image_url"}, {"image_url", {{"url", image_url(image)}}}};
}

// The configured URL as its normalised absolute form, if it is one.
std::optional<std::string> normalised_url(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    // With no flags set, curl refuses a URL that has no scheme, and the result stays empty.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
            std::string lower = host;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Host names ignore case, so writing the host back in lower case gives equal URLs the
            // same text.
            curl_url_set(u, CURLUPART_HOST, lower.c_str(), 0);
        }
        // The strings from curl_url_get belong to the caller; curl_free accepts null.
        curl_free(host);
        char* text = nullptr;
        // Leaves out a port that is the scheme's default, such as 443 for https.
        if (curl_url_get(u, CURLUPART_URL, &text, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && text != nullptr) out = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

// Message order is system prompt, history, then the new user message.
nlohmann::json build_chat_body(const ApiResponseConfig& config, const ChatStreamArgs& args) {
    nlohmann::json messages = nlohmann::json::array();
    if (args.system_prompt) messages.push_back({{"role", "system"}, {"content", *args.system_prompt}});
    if (args.history) {
        // History that does not parse or is not an array is dropped without an error; the entries
        // of a valid array are passed on as they are.
        auto history = parse_json_value(*args.history);
        if (history && history->is_array())
            for (auto& m : *history) messages.push_back(std::move(m));
    }
    // The user content is a list of parts even without images, with the text first.
    nlohmann::json content = nlohmann::json::array();
    content.push_back({{"type", "text"}, {"text", args.user_message}});
    if (args.image_base64) {
        const Json& image = *args.image_base64;
        if (image.is_string()) {
            content.push_back(image_part(image.get<std::string>()));
        } else if (image.is_array()) {
            for (const auto& item : image)
                if (item.is_string()) content.push_back(image_part(item.get<std::string>()));
        }
    }
    messages.push_back({{"role", "user"}, {"content", std::move(content)}});

    nlohmann::json body = nlohmann::json::object();
    body["model"] = config.model;
    body["messages"] = std::move(messages);
    body["stream"] = true;
    if (!config.body.empty()) {
        // Merged last and only at the top level, so the configuration wins over the keys set
        // above. {"stream": false, "temperature": 0} replaces stream and adds temperature; a
        // "messages" key would replace the whole conversation.
        auto extra = parse_json_value(config.body);
        if (extra && extra->is_object())
            for (auto it = extra->begin(); it != extra->end(); ++it) body[it.key()] = it.value();
    }
    return body;
}

// Blocks until the stream ends. If it breaks off midway, chunks already emitted stay with the
// pages and no complete event follows.
std::string stream_chat_completion(AppContext& ctx, const ChatStreamArgs& args) {
    const std::optional<Model> selected = load_selected_model(ctx.paths);
    const ApiResponseConfig config = fetch_api_config(selected);
    const std::vector<ApiConfigError> errors = config.errors.value_or(std::vector<ApiConfigError>{});

    Secrets secrets;
    // Both credentials are registered before the provider is called, since an error text may
    // repeat either of them.
    secrets.add(read_settings().access_key);
    secrets.add(config.user_token);
    std::optional<std::string> model, provider;
    if (selected) {
        model = selected->model;
        provider = selected->provider;
    }
    // A failed provider call: reported in the background, answered with the
    // configuration's text for it.
    auto fail = [&](const std::vector<std::string>& candidates, const std::string& report) {
        // Queued before the throw, which ends the call. This lambda never returns, and the code
        // after each use relies on that.
        report_api_error_task(ctx.tasks, ctx.paths, kChatEndpoint, secrets.mask(report), model, provider);
        throw CommandError(secrets.mask(pick_user_error_message(errors, candidates)));
    };

    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw on it.
    std::string body = build_chat_body(config, args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Filled inside the try block and needed after it. It holds a value from there on, because the
    // catch branch always throws.
    std::optional<HttpResponse> response;
    try {
        HttpRequest request = build_request(
            "POST", config.url,
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + config.user_token}});
        request.body = std::move(body);
        response.emplace(api_http_client().send(request));
    } catch (const HttpError& e) {
        std::vector<std::string> candidates{e.what()};
        if (auto url = normalised_url(config.url)) candidates.push_back(*url);
        fail(candidates, e.what());
    }

    if (!is_success(response->status())) {
        std::string text = error_body_text(*response);
        std::string status = status_text(response->status());
        // The whole body and the status text come first, then the body's own error and message
        // strings where present. A body of {"error": "quota"} thus adds "quota" as a third
        // candidate.
        std::vector<std::string> candidates{text, status};
        if (auto e = top_level_string(text, "error")) candidates.push_back(*e);
        if (auto m = top_level_string(text, "message")) candidates.push_back(*m);
        fail(candidates, status + ": " + text);
    }

    auto emit_piece = [&](const std::string& piece) {
        // With a request id the page can tell concurrent answers apart; without one the event
        // carries the bare text.
        if (args.request_id) ctx.events.emit(managed_api::kChunkEvent, Json{{"requestId", *args.request_id}, {"chunk", piece}});
        else ctx.events.emit(managed_api::kChunkEvent, Json(piece));
    };
    // One reader serves the whole response, since a network chunk can end in the middle of a
    // message.
    ProviderStreamReader reader;
    for (;;) {
        std::optional<std::string> chunk;
        try {
            chunk = response->next_chunk();
        } catch (const HttpError& e) {
            fail({e.what()}, e.what());
        }
        // An empty optional marks the end of the body; an empty string would not end the loop.
        if (!chunk) break;
        reader.feed(*chunk, emit_piece);
    }

    std::string answer = reader.take_answer();
    if (args.request_id) ctx.events.emit(managed_api::kCompleteEvent, Json{{"requestId", *args.request_id}, {"content", answer}});
    else ctx.events.emit(managed_api::kCompleteEvent, Json(answer));
    // An empty answer still gets its complete event above but is not reported as activity.
    if (!answer.empty()) report_activity_task(ctx.tasks, ctx.paths, config.model, kAppVersion, reader.usage());
    return answer;
}

}  // namespace quorvel::api
