/*
 * Mounts a workspace API on a Standin, together with a chat provider and two speech endpoints that
 * its default configuration points back to on the same server. The constructor mounts the routes
 * and registers a reset hook and two control routes; the handlers then run on connection threads
 * and share one State. The control routes change the same configuration and primary failure as
 * set_config and fail_primary_stt, so a test can steer the service from inside or outside the
 * process. After a reset of the Standin, the hook clears the State and mounts the routes again.
 */
#include "standin/workspace_api.h"

#include <mutex>

namespace quorvel::testing {

namespace {

StandinJson model_entry(const std::string& id, const std::string& provider, const std::string& model,
                        const std::string& name, const std::string& modality) {
    return {{"id", id},           {"provider", provider},     {"model", model},   {"name", name},
            {"description", name + " through the stand-in"}, {"modality", modality}, {"isAvailable", true}};
}

Response provider_error(int status, const std::string& message, const std::string& type, const std::string& code) {
    return Response::json(status, {{"error", {{"message", message}, {"type", type}, {"code", code}}}});
}

// The comparison is exact, including the case of "Bearer". The count check refuses a request that
// carries a second Authorization header, even when the first one is right.
bool has_bearer(const RecordedRequest& req, const char* token) {
    auto auth = req.header("Authorization");
    return auth && *auth == std::string("Bearer ") + token && req.header_count("Authorization") == 1;
}

// Leaner than sse_chunk_line: there is no "system_fingerprint" and no "logprobs". The blank line
// at the end terminates the event.
std::string chunk_line(const StandinJson& delta, const StandinJson& finish_reason) {
    StandinJson chunk = {{"id", "chatcmpl-standin-provider"},
                         {"object", "chat.completion.chunk"},
                         {"created", 1767225600},
                         {"model", "standin-provider-model"},
                         {"choices", StandinJson::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}};
    return "data: " + chunk.dump() + "\n\n";
}

}  // namespace

// The delay is applied before every event, the first included. Two pieces with usage make six
// events (role, two contents, stop, usage, [DONE]), so a 10 ms delay spreads them over about 60
// ms.
Response provider_chat_stream(const std::vector<std::string>& pieces, const std::optional<StandinJson>& usage,
                              std::chrono::milliseconds delay) {
    std::vector<Piece> out;
    out.push_back({chunk_line({{"role", "assistant"}, {"content", ""}}, nullptr), delay});
    for (const auto& p : pieces) out.push_back({chunk_line({{"content", p}}, nullptr), delay});
    out.push_back({chunk_line(StandinJson::object(), "stop"), delay});
    // Usage travels in a chunk of its own with an empty "choices" array, after the one with
    // finish_reason "stop". A client has to read past "stop" to see it and must not expect a first
    // choice in every chunk.
    if (usage) {
        StandinJson last = {{"id", "chatcmpl-standin-provider"},
                            {"object", "chat.completion.chunk"},
                            {"created", 1767225600},
                            {"model", "standin-provider-model"},
                            {"choices", StandinJson::array()},
                            {"usage", *usage}};
        out.push_back({"data: " + last.dump() + "\n\n", delay});
    }
    out.push_back({"data: [DONE]\n\n", delay});
    return Response::event_stream(std::move(out));
}

// base_url is written once, before the routes are mounted, and is read without the lock. The mutex
// guards the other fields.
struct WorkspaceApiService::State {
    std::string base_url;
    mutable std::mutex mutex;
    std::optional<StandinJson> config;
    std::optional<Response> primary_failure;
    std::vector<StandinJson> activity;
    std::vector<StandinJson> errors;

    // Takes no lock, because the "/api/response" handler calls it while already holding the mutex,
    // which is not recursive.
    StandinJson default_config() const {
        return {{"url", base_url + kProviderChatPath},
                {"user_token", kProviderChatToken},
                {"model", "standin-provider-model"},
                {"body", R"({"temperature":0.3})"},
                {"user_audio",
                 {{"url", base_url + kPrimarySttPath},
                  {"fallback_url", base_url + kFallbackSttPath},
                  {"model", "standin-stt"},
                  {"fallback_model", "standin-stt-fallback"},
                  {"user_token", kPrimarySttToken},
                  {"fallback_user_token", kFallbackSttToken},
                  {"headers", StandinJson::array({{{"key", "language"}, {"value", "en"}}})}}},
                {"errors", StandinJson::array({{{"includes", "quota"}, {"error", "Your provider quota is used up."}},
                                               {{"includes", ""}, {"error", "The AI provider is not answering."}}})}};
    }

    // Leaves base_url alone, as the routes mounted afterwards still build their URLs from it.
    void clear() {
        std::lock_guard lock(mutex);
        config.reset();
        primary_failure.reset();
        activity.clear();
        errors.clear();
    }

    // The token is checked before the form: a wrong token without a file gives 401, not 400.
    // "bytes" echoes the size of the upload, so a 3200-byte file gives 3200 and a test can tell
    // whether the audio arrived whole. Touches no guarded field and needs no lock.
    Response transcribe(const RecordedRequest& req, const char* token, const std::string& who) {
        if (!has_bearer(req, token)) return provider_error(401, "Invalid token", "invalid_request_error", "invalid_api_key");
        const MultipartField* file = req.field("file");
        if (file == nullptr) return provider_error(400, "No file field", "invalid_request_error", "missing_file");
        return Response::json(200, {{"text", "Stand-in transcript from " + who},
                                    {"bytes", file->data.size()},
                                    {"model", req.field("model") ? req.field("model")->data : std::string()}});
    }

    // Runs at construction and again after each reset. `self` must be the shared_ptr that owns
    // this object: the handlers copy it, which keeps the State alive while they are installed,
    // even if the service object is gone.
    void mount(Standin& standin, const std::shared_ptr<State>& self) {
        standin.route("POST", "/api/models", [](const RecordedRequest&) {
            return Response::json(200, {{"models", StandinJson::array({model_entry("m-fast", "standin-ai", "standin-fast",
                                                                                   "Stand-in Fast", "text"),
                                                                       model_entry("m-vision", "standin-ai", "standin-vision",
                                                                                   "Stand-in Vision", "text,image")})}});
        });
        // modelId and modelName repeat the "m-fast" entry of "/api/models", so change them
        // together.
        standin.route("POST", "/api/prompts", [](const RecordedRequest&) {
            return Response::json(
                200, {{"prompts", StandinJson::array({{{"title", "Behavioural interviews"},
                                                       {"prompt", "Answer with the STAR method."},
                                                       {"modelId", "m-fast"},
                                                       {"modelName", "Stand-in Fast"}}})},
                      {"total", 1},
                      {"last_updated", "2030-01-01T00:00:00Z"}});
        });
        standin.route("POST", "/api/prompt", [](const RecordedRequest& req) {
            // With exceptions off, a malformed body parses to a discarded value, which is not an
            // object, so `ask` stays empty. {"user_prompt":"Be brief."} gives "You are an
            // interview coach. Be brief."
            StandinJson body = StandinJson::parse(req.body, nullptr, false);
            std::string ask = body.is_object() && body.contains("user_prompt") && body["user_prompt"].is_string()
                                  ? body["user_prompt"].get<std::string>()
                                  : std::string();
            return Response::json(200, {{"prompt_name", "Generated prompt"},
                                        {"system_prompt", "You are an interview coach. " + ask}});
        });
        standin.route("GET", "/api/response", [self](const RecordedRequest&) {
            std::lock_guard lock(self->mutex);
            return Response::json(200, self->config ? *self->config : self->default_config());
        });
        standin.route("POST", "/api/activity", [self](const RecordedRequest& req) {
            std::lock_guard lock(self->mutex);
            self->activity.push_back(StandinJson::parse(req.body, nullptr, false));
            return Response::json(200, {{"ok", true}});
        });
        // Reading does not drain the list: the reports stay, in order of arrival, until a reset.
        standin.route("GET", "/api/activity", [self](const RecordedRequest&) {
            std::lock_guard lock(self->mutex);
            return Response::json(200, {{"activity", self->activity}});
        });
        standin.route("POST", "/api/error", [self](const RecordedRequest& req) {
            std::lock_guard lock(self->mutex);
            // A body that is not JSON is still stored, as a discarded value, so the number of
            // entries equals the number of posts.
            self->errors.push_back(StandinJson::parse(req.body, nullptr, false));
            return Response::json(200, {{"ok", true}});
        });
        standin.route("POST", kProviderChatPath, [](const RecordedRequest& req) {
            if (!has_bearer(req, kProviderChatToken))
                return provider_error(401, "Incorrect API key provided", "invalid_request_error", "invalid_api_key");
            return provider_chat_stream({"Stand-in ", "provider ", "answer."},
                                        StandinJson{{"prompt_tokens", 12}, {"completion_tokens", 3}, {"total_tokens", 15}});
        });
        standin.route("POST", kPrimarySttPath, [self](const RecordedRequest& req) {
            {
                std::lock_guard lock(self->mutex);
                // Comes before the token check, so a set failure answers even a request with a
                // wrong token. It is copied out under the lock and repeats for each request until
                // cleared.
                if (self->primary_failure) return *self->primary_failure;
            }
            return self->transcribe(req, kPrimarySttToken, "primary");
        });
        // Ignores primary_failure, so a test can fail the primary endpoint and watch the client
        // switch to this one.
        standin.route("POST", kFallbackSttPath,
                      [self](const RecordedRequest& req) { return self->transcribe(req, kFallbackSttToken, "fallback"); });
    }
};

WorkspaceApiService::WorkspaceApiService(Standin& standin) : state_(std::make_shared<State>()) {
    // Must precede mount(): once the routes exist, a connection thread may read base_url.
    state_->base_url = standin.base_url();
    state_->mount(standin, state_);
    // The hook and the control routes survive resets, so they hold the State weakly. Otherwise
    // they would keep it alive for as long as the Standin exists.
    std::weak_ptr<State> weak = state_;
    standin.after_reset([&standin, weak] {
        if (auto s = weak.lock()) {
            // Clearing first means the newly mounted routes never serve the configuration or
            // failure from before the reset. clear() has released the mutex by the time mount()
            // runs.
            s->clear();
            s->mount(standin, s);
        }
    });
    standin.on_control("POST", "/__control/api_config", [weak](const RecordedRequest& req) {
        auto s = weak.lock();
        StandinJson j = StandinJson::parse(req.body, nullptr, false);
        if (!s || j.is_discarded()) return Response::json(400, {{"error", "expected JSON"}});
        std::lock_guard lock(s->mutex);
        // A JSON null is valid input here and restores the default configuration, whereas a body
        // that does not parse gets the 400 above.
        if (j.is_null()) s->config.reset();
        else s->config = j;
        return Response::json(200, {{"ok", true}});
    });
    standin.on_control("POST", "/__control/stt_primary", [weak](const RecordedRequest& req) {
        auto s = weak.lock();
        StandinJson j = StandinJson::parse(req.body, nullptr, false);
        if (!s || !j.is_object()) return Response::json(400, {{"error", "expected a JSON object"}});
        std::lock_guard lock(s->mutex);
        // {"status":503,"body":"busy"} makes the primary endpoint answer 503 with the text "busy";
        // an object without "status", such as {}, ends the failure. "body" may be left out.
        if (j.contains("status")) s->primary_failure = Response::text(j["status"].get<int>(), j.value("body", std::string()));
        else s->primary_failure.reset();
        return Response::json(200, {{"ok", true}});
    });
}

StandinJson WorkspaceApiService::default_config() const { return state_->default_config(); }

// An empty optional brings back default_config(). The value is read per request, so a change shows
// at the next GET of "/api/response".
void WorkspaceApiService::set_config(std::optional<StandinJson> config) {
    std::lock_guard lock(state_->mutex);
    state_->config = std::move(config);
}

void WorkspaceApiService::fail_primary_stt(std::optional<Response> failure) {
    std::lock_guard lock(state_->mutex);
    state_->primary_failure = std::move(failure);
}

// Returns a copy made under the lock, so the caller can inspect it while requests keep adding
// reports.
std::vector<StandinJson> WorkspaceApiService::activity_reports() const {
    std::lock_guard lock(state_->mutex);
    return state_->activity;
}

std::vector<StandinJson> WorkspaceApiService::error_reports() const {
    std::lock_guard lock(state_->mutex);
    return state_->errors;
}

}  // namespace quorvel::testing
