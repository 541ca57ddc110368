#pragma once
// What every "/v1" call of the core stands on: the request context read from
// the environment, the URL rule, the two backend headers, the error text of a
// failed response and the info log line.
#include <cstdint>
#include <string>
#include <string_view>

#include "managed_api/http_client.h"

namespace quorvel::managed_api {

inline constexpr const char* kEndpointVar = "APP_ENDPOINT";
inline constexpr const char* kAccessKeyVar = "API_ACCESS_KEY";
// The service's base URL when APP_ENDPOINT is unset.
inline constexpr const char* kDefaultEndpoint = "https://api.quorvel.app";

// The request context of one command call; read afresh every call.
struct ManagedApiContext {
    std::string endpoint;
    std::string access_key;
    std::string app_version;
    // APP_ENDPOINT was given; otherwise `endpoint` is the built-in address.
    bool endpoint_given = true;
};

// What every failure text carries when the AI service may simply not be set up.
inline constexpr const char* kNotSetUpMark = "no AI service is set up";

// "no AI service is set up (APP_ENDPOINT and API_ACCESS_KEY are not set): "
// for a request to the built-in address that could not be sent; empty when
// APP_ENDPOINT is given (a wrong address is then reported as it is).
std::string unreachable_setup_note(const ManagedApiContext& ctx);
// The same for a refusal (401 or 403) of a request sent without an access
// key; empty otherwise.
std::string refused_setup_note(const ManagedApiContext& ctx, std::uint16_t status);

// Reads APP_ENDPOINT and API_ACCESS_KEY now (a set value is used unchanged,
// also when empty; unset or not valid UTF-8 gives the default, which for the
// key is the empty text). Never fails.
ManagedApiContext managed_api_context();

// The base URL without its trailing "/" characters, then `path` (which begins
// with "/"), then `query` ("?partial=true") if any.
std::string backend_url(std::string_view endpoint, std::string_view path, std::string_view query = {});

// Starts a request with "Authorization: Bearer <key>" and "app_version".
// Throws HttpError when the base URL, key or version cannot go into a
// request (control characters and the like); the text names the setting and
// never holds its value.
HttpRequest build_backend_request(const std::string& method, const std::string& url, const std::string& access_key,
                                  const std::string& app_version);

// The error text of a response with a status outside 200..299: "quota_exceeded"
// for 402, otherwise "Server error ({status}): {text}" where the text is the
// first string among the body's top-level "error", "message" and "detail",
// else the string "message" of an "error" object, else the whole body.
std::string server_error_message(std::uint16_t status, std::string_view body);

// `text` with every occurrence of `secret` replaced by "***" (secrets shorter
// than 8 characters are left alone: they cannot be told apart from words).
std::string mask_secret(std::string text, std::string_view secret);

// One Info record under the target "quorvel-api".
void log_api_info(std::string message);

// True when every byte may stand in an HTTP header value (visible ASCII,
// space and tab).
bool is_valid_header_value(std::string_view value);

// The process-wide client of the "/v1" calls.
HttpClient& shared_http_client();

}  // namespace quorvel::managed_api
