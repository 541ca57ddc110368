/*
 * Prepares requests to the AI service and words their failures. A call reads a context from the
 * environment, joins its endpoint with a path through backend_url, and gives the result with the
 * key and version to build_backend_request. When the request fails, the setup notes supply a
 * prefix for the error text, and server_error_message draws the text from the response body. No
 * settings are kept between calls.
 */
#include "managed_api/backend.h"

#include <cstdlib>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "bridge/json_text.h"
#include "managed_api/text_util.h"

namespace quorvel::managed_api {

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return fallback;
    return v;
}

}  // namespace

ManagedApiContext managed_api_context() {
    const char* endpoint = std::getenv(kEndpointVar);
    // The same test as in env_or, so the flag is false exactly when the endpoint fell back to the
    // default. A variable set to an empty text counts as given.
    const bool given = endpoint != nullptr && is_valid_utf8(endpoint);
    return ManagedApiContext{env_or(kEndpointVar, kDefaultEndpoint), env_or(kAccessKeyVar, ""), kAppVersion, given};
}

namespace {

// The settings a working service needs that are missing, as a clause; there
// is no built-in access key, so an empty one counts as missing.
std::string missing_settings(const ManagedApiContext& ctx) {
    const bool no_key = ctx.access_key.empty();
    // The case of both missing comes first, since either single test below would also match it and
    // name only one setting.
    if (!ctx.endpoint_given && no_key) return std::string(kEndpointVar) + " and " + kAccessKeyVar + " are not set";
    if (!ctx.endpoint_given) return std::string(kEndpointVar) + " is not set";
    if (no_key) return std::string(kAccessKeyVar) + " is not set";
    return {};
}

std::string setup_note(const ManagedApiContext& ctx) {
    std::string missing = missing_settings(ctx);
    if (missing.empty()) return {};
    // Ends in a colon and a space so that it can stand directly before an error text; with only
    // the key missing the clause in brackets is "API_ACCESS_KEY is not set".
    return std::string(kNotSetUpMark) + " (" + missing + "): ";
}

}  // namespace

std::string unreachable_setup_note(const ManagedApiContext& ctx) {
    // A missing key alone gives no note here, because it cannot explain why an address was not
    // reached.
    return ctx.endpoint_given ? std::string() : setup_note(ctx);
}

std::string refused_setup_note(const ManagedApiContext& ctx, std::uint16_t status) {
    return (status == 401 || status == 403) && ctx.access_key.empty() ? setup_note(ctx) : std::string();
}

// Trailing slashes are dropped because the path brings its own: "base//" and "/v1/chat" give
// "base/v1/chat".
std::string backend_url(std::string_view endpoint, std::string_view path, std::string_view query) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
    std::string url;
    url.reserve(endpoint.size() + path.size() + query.size());
    url.append(endpoint).append(path).append(query);
    return url;
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c == '\t') continue;
        // Refuses line breaks, which would end the header early, and every byte from 0x7F up.
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

HttpRequest build_backend_request(const std::string& method, const std::string& url, const std::string& access_key,
                                  const std::string& app_version) {
    // Read as unsigned so that bytes of non-ASCII UTF-8 are not negative and taken for control
    // characters.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F)
            throw HttpError("invalid base URL: " + std::string(kEndpointVar) + " contains a control character");
    }
    // An empty key passes and is sent as "Bearer " with nothing after it; refused_setup_note
    // covers the refusal that may follow.
    if (!is_valid_header_value(access_key))
        throw HttpError("invalid access key: " + std::string(kAccessKeyVar) +
                        " contains a character that is not allowed in a request header");
    if (!is_valid_header_value(app_version))
        throw HttpError("invalid application version: not allowed in a request header");
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.header("Authorization", "Bearer " + access_key);
    request.header("app_version", app_version);
    return request;
}

std::string server_error_message(std::uint16_t status, std::string_view body) {
    if (status == 402) return "quota_exceeded";
    try {
        Json value = parse_json_text(body);
        if (value.is_object()) {
            // Strings win over the nested object: {"error":{"message":"a"},"message":"b"} yields
            // "b", because "error" is not a string and the loop goes on to "message".
            for (const char* key : {"error", "message", "detail"}) {
                auto it = value.find(key);
                if (it != value.end() && it->is_string())
                    return "Server error (" + std::to_string(status) + "): " + it->get<std::string>();
            }
            // The common format of OpenAI-compatible services:
            // {"error":{"message":"...","type":"...","code":...}}.
            auto error = value.find("error");
            if (error != value.end() && error->is_object()) {
                auto message = error->find("message");
                if (message != error->end() && message->is_string())
                    return "Server error (" + std::to_string(status) + "): " + message->get<std::string>();
            }
        }
    } catch (const Json::exception&) {
    }
    // Reached when the body is not JSON or holds none of the texts above.
    return "Server error (" + std::to_string(status) + "): " + std::string(body);
}

std::string mask_secret(std::string text, std::string_view secret) {
    // Also keeps an empty secret out of the loop, where find() would match at every position
    // without end.
    if (secret.size() < 8) return text;
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
        text.replace(pos, secret.size(), "***");
        // Steps over the three inserted characters, so the search never matches within its own
        // replacement.
        pos += 3;
    }
    return text;
}

void log_api_info(std::string message) { log_target("quorvel-api", spdlog::level::info, message); }

HttpClient& shared_http_client() { return HttpClient::shared(); }

}  // namespace quorvel::managed_api
