/*
 * Turns base64 audio into text by posting it as a multipart form to the primary endpoint and, when
 * that upload fails, to the fallback. transcribe_audio prepares the audio, fields and secrets once
 * for both attempts; upload_transcription sends one form and hands the answer's body to
 * recognised_text. An attempt's error travels up as UploadFailed and is masked on arrival. Once no
 * attempt is left, both errors go to the log and a background report, and the caller gets one
 * fixed message.
 */
#include "api/transcription.h"

#include "api/body_text.h"
#include "api/json_read.h"
#include "api/reports.h"
#include "api/request_frame.h"
#include "api/status_text.h"
#include "app_log/app_log.h"
#include "managed_api/text_util.h"

namespace quorvel::api {

namespace {

// Characters that a plain quoted field name does not carry.
bool needs_extended_syntax(unsigned char c) {
    // The upper bound takes in DEL and every byte of a multi-byte UTF-8 character, so a non-ASCII
    // name always gets the extended form.
    if (c < 0x20 || c >= 0x7F) return true;
    switch (c) {
        case ' ': case '"': case '#': case '%': case '/': case '<': case '>': case '?': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string form_name_parameter(std::string_view name) {
    bool extended = false;
    // A single such byte switches the whole name to the extended form.
    for (unsigned char c : name) extended = extended || needs_extended_syntax(c);
    if (!extended) return "name=\"" + std::string(name) + "\"";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "name*=utf-8''";
    for (unsigned char c : name) {
        // Each such byte becomes "%" and two hex digits, high half first: "my key" gives
        // name*=utf-8''my%20key. "%" is itself in the set, so a literal percent sign in a name
        // cannot be mistaken for an escape.
        if (needs_extended_syntax(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::vector<managed_api::FormPart> transcription_form(const std::string& audio, const std::string& model,
                                                      const std::vector<UserAudioHeader>& headers) {
    auto field = [](std::string name, std::string data) {
        managed_api::FormPart part{name, std::move(data), std::nullopt, std::nullopt, {}};
        // A name a quoted parameter cannot carry gets a disposition of its own.
        if (form_name_parameter(name).rfind("name*=", 0) == 0)
            part.headers.push_back("Content-Disposition: form-data; " + form_name_parameter(name));
        return part;
    };
    std::vector<managed_api::FormPart> form;
    form.push_back(managed_api::FormPart{"file", audio, std::string("audio.wav"), std::string("audio/wav"), {}});
    form.push_back(field("model", model));
    // The configured entries travel as form fields, not as HTTP headers. The key is trimmed but
    // the value is sent unchanged, and a repeated key, or one called "model", adds another part
    // instead of replacing the earlier one.
    for (const auto& h : headers) {
        std::string_view key = managed_api::trim_unicode(h.key);
        if (key.empty()) continue;
        form.push_back(field(std::string(key), h.value));
    }
    return form;
}

std::string recognised_text(const std::string& body) {
    auto value = parse_json_value(body);
    // A body that is not JSON is taken as the transcript itself.
    if (!value) return body;
    if (value->is_object()) {
        // The first of these keys that holds a string wins, even an empty one; other types are
        // passed over, so {"text":null,"result":"hi"} gives "hi".
        for (const char* key : {"text", "transcription", "result"}) {
            auto it = value->find(key);
            if (it != value->end() && it->is_string()) return it->get<std::string>();
        }
    }
    // Other JSON, such as an array or an object without these keys, is returned as compact JSON
    // text. The replace handler matters because dump() throws on invalid UTF-8 by default.
    return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string upload_transcription(managed_api::HttpClient& client, const UploadTarget& target, const std::string& audio,
                                 const std::vector<UserAudioHeader>& headers) {
    // Held outside the try so that the answer outlives it: sending, reading an error body and
    // reading a good body each word their failure differently.
    std::optional<HttpResponse> response;
    try {
        HttpRequest request = build_request("POST", target.url, {{"Authorization", "Bearer " + target.token}});
        request.form = transcription_form(audio, target.model, headers);
        response.emplace(client.send(request));
    } catch (const HttpError& e) {
        throw UploadFailed("Transcription request failed to send: " + std::string(e.what()));
    }
    if (!is_success(response->status())) {
        std::string text;
        try {
            text = body_text(response->read_all(), response->header("Content-Type"));
        } catch (const HttpError&) {
            // An unreadable error body must not hide the status, which still goes into the message
            // below.
            text = "Unable to read transcription error response";
        }
        throw UploadFailed("Transcription request returned " + status_text(response->status()) + " with body: " + text);
    }
    std::string text;
    try {
        text = body_text(response->read_all(), response->header("Content-Type"));
    } catch (const HttpError& e) {
        throw UploadFailed("Failed to read transcription response: " + std::string(e.what()));
    }
    // A blank body counts as a failure, so the fallback gets its turn. The test looks at the raw
    // body: {"text":""} passes it and yields an empty transcript.
    if (managed_api::trim_unicode(text).empty()) throw UploadFailed("Transcription response was empty");
    return recognised_text(text);
}

managed_api::TranscriptionResult transcribe_audio(AppContext& ctx, const std::string& audio_base64) {
    const std::optional<Model> selected = load_selected_model(ctx.paths);
    const ApiResponseConfig config = fetch_api_config(selected);
    if (!config.user_audio)
        throw CommandError("Audio transcription is not configured for this workspace. Please contact support.");
    const UserAudioConfig& audio_config = *config.user_audio;
    const std::string audio = managed_api::decode_audio_base64(audio_base64);
    const std::vector<UserAudioHeader> headers = audio_config.headers.value_or(std::vector<UserAudioHeader>{});

    // All tokens are collected before the first upload, because an error text can quote the
    // server's body and either attempt's text ends up in the log and the report.
    Secrets secrets;
    secrets.add(read_settings().access_key);
    secrets.add(audio_config.user_token);
    if (audio_config.fallback_user_token) secrets.add(*audio_config.fallback_user_token);

    // Both uploads of this call go through one client.
    managed_api::HttpClient& client = api_http_client();
    auto success = [](std::string text) { return managed_api::TranscriptionResult{true, std::move(text), std::nullopt}; };

    std::string primary_error;
    try {
        return success(upload_transcription(client, {audio_config.url, audio_config.model, audio_config.user_token},
                                            audio, headers));
    } catch (const UploadFailed& e) {
        primary_error = secrets.mask(e.what());
    }
    // This text stands in the log and the report when no second upload is made.
    std::string fallback_error = "fallback not configured";
    // A fallback needs both its own URL and its own token, as the primary token is never sent to
    // another URL. Only the model may be missing, and then the primary's is used.
    if (audio_config.fallback_url && audio_config.fallback_user_token) {
        UploadTarget fallback{*audio_config.fallback_url, audio_config.fallback_model.value_or(audio_config.model),
                              *audio_config.fallback_user_token};
        try {
            return success(upload_transcription(client, fallback, audio, headers));
        } catch (const UploadFailed& e) {
            fallback_error = secrets.mask(e.what());
        }
    }

    log_target(kLogTarget, app_log::Level::warn,
               "Audio transcription failed for all configured endpoints primary_error=" + primary_error +
                   " fallback_error=" + fallback_error);
    // Both stay empty when no model is selected, which leaves the choice of defaults to the
    // report.
    std::optional<std::string> model, provider;
    if (selected) {
        model = selected->model;
        provider = selected->provider;
    }
    // The report runs detached, so the error below reaches the user without waiting for it. Both
    // texts in it are already masked.
    report_api_error_task(ctx.tasks, ctx.paths, kTranscribeEndpoint,
                          "Primary: " + primary_error + " | Fallback: " + fallback_error, model, provider);
    throw CommandError("Transcription failed. Please try again.");
}

}  // namespace quorvel::api
