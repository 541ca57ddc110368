/*
 * Fetches and reads the provider configuration for a selected model, and chooses the text shown to
 * the user when a provider call fails. The nested audio settings and error entries go through
 * small readers built on the same record and array helpers, so a fault at any depth fails the
 * whole configuration. The error entries read here are what pick_user_error_message later
 * searches, in the order the service listed them.
 */
#include "api/provider_config.h"

#include "api/json_read.h"
#include "api/request_frame.h"
#include "managed_api/text_util.h"

namespace quorvel::api {

namespace {

// Keeps an absent list apart from an empty one: no value gives none, while "[]" gives a vector
// without elements.
template <class T, class Read>
std::optional<std::vector<T>> optional_list(const std::optional<std::string_view>& value, Read read) {
    if (!value) return std::nullopt;
    std::vector<T> out;
    for (std::string_view item : array_elements(*value)) out.push_back(read(item));
    return out;
}

UserAudioHeader read_header(std::string_view value) {
    auto f = record_fields(value, {{"key"}, {"value"}}, RecordForm::ObjectOrArray);
    return UserAudioHeader{text_value(*f[0]), text_value(*f[1])};
}

ApiConfigError read_error(std::string_view value) {
    auto f = record_fields(value, {{"includes"}, {"error"}}, RecordForm::ObjectOrArray);
    return ApiConfigError{text_value(*f[0]), text_value(*f[1])};
}

UserAudioConfig read_user_audio(std::string_view value) {
    auto f = record_fields(value,
                           {{"url"},
                            {"fallback_url", true},
                            {"model"},
                            {"fallback_model", true},
                            {"user_token"},
                            {"fallback_user_token", true},
                            {"headers", true}},
                           RecordForm::ObjectOrArray);
    UserAudioConfig c;
    c.url = text_value(*f[0]);
    c.fallback_url = optional_text(f[1]);
    c.model = text_value(*f[2]);
    c.fallback_model = optional_text(f[3]);
    c.user_token = text_value(*f[4]);
    c.fallback_user_token = optional_text(f[5]);
    c.headers = optional_list<UserAudioHeader>(f[6], read_header);
    return c;
}

}  // namespace

ApiResponseConfig read_api_response_config(std::string_view text) {
    // Unlike the nested records, the outer one must be an object; an array of six values is
    // refused.
    auto f = record_fields(whole_value(text),
                           {{"url"}, {"user_token"}, {"model"}, {"body"}, {"user_audio", true}, {"errors", true}},
                           RecordForm::ObjectOnly);
    ApiResponseConfig c;
    c.url = text_value(*f[0]);
    c.user_token = text_value(*f[1]);
    c.model = text_value(*f[2]);
    // The body arrives as a JSON string and is kept as text here, so a malformed body doesn't fail
    // this read.
    c.body = text_value(*f[3]);
    if (f[4]) c.user_audio = read_user_audio(*f[4]);
    c.errors = optional_list<ApiConfigError>(f[5], read_error);
    return c;
}

ApiResponseConfig fetch_api_config(const std::optional<Model>& selected) {
    FramedRequest frame;
    std::vector<HttpHeader> headers{{"Content-Type", "application/json"}, {"Authorization", frame.bearer()}};
    // Both headers come from the same selection and are added together or not at all; without a
    // selection the request names no model.
    if (selected) {
        headers.push_back({"provider", selected->provider});
        headers.push_back({"model", selected->model});
    }
    HttpResponse response = frame.send("GET", frame.url("/api/response", Trim::No), std::move(headers), std::nullopt,
                                       "Failed to fetch API config: ");
    frame.expect_success(response);
    return frame.decode(response, "Failed to parse API config response: ", read_api_response_config);
}

// Candidate order outranks entry order. With candidates "rate limit" and "timeout" and entries for
// "timeout" and then "rate", the first candidate is tried against both entries and picks "rate",
// though "timeout" is listed earlier.
std::string pick_user_error_message(const std::vector<ApiConfigError>& errors,
                                    const std::vector<std::string>& candidates) {
    if (!errors.empty() && !candidates.empty()) {
        for (const auto& candidate : candidates) {
            for (const auto& entry : errors) {
                // An empty text is found in every string, so without this skip such an entry would
                // win over more specific ones listed after it.
                if (entry.includes.empty()) continue;
                if (candidate.find(entry.includes) != std::string::npos) return entry.error;
            }
        }
    }
    // Reached when no candidate matched. An entry whose "includes" is empty or blank after
    // trimming serves as the default, wherever it stands in the list.
    for (const auto& entry : errors) {
        if (managed_api::trim_unicode(entry.includes).empty()) return entry.error;
    }
    if (!errors.empty()) return errors.front().error;
    return kGenericProviderError;
}

}  // namespace quorvel::api
