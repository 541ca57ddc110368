#pragma once
// The frame of every request to the AI service's "/api" API: the settings
// read anew for each request, the URL, the headers in a fixed order, the
// shortened text of a failed send, and the error text of an answer whose
// status lies outside 200..299.
//
// Client: every request goes through the core's pooled HTTP client. Nothing
// of one request can reach another: the client keeps no cookies, follows no
// redirects, sends only the headers its request names, and a connection is
// reused only after an answer was read to its end. What is shared is the
// open connection, DNS answers and TLS sessions, which spares a handshake
// per request (the configuration fetch and the provider call of one answer
// often go to hosts already connected).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_error.h"
#include "managed_api/backend.h"
#include "managed_api/http_client.h"
#include "managed_api/prep_records.h"

namespace quorvel::api {

using managed_api::HttpClient;
using managed_api::HttpError;
using managed_api::HttpHeader;
using managed_api::HttpRequest;
using managed_api::HttpResponse;

// The client of every request of this module.
HttpClient& api_http_client();

// APP_ENDPOINT (then its default), API_ACCESS_KEY (no built-in key) and the
// application version, read now.
using ApiSettings = managed_api::ManagedApiContext;
ApiSettings read_settings();

enum class Trim { Yes, No };
// The base URL, with every trailing "/" removed for Trim::Yes, then `path`.
std::string api_url(const ApiSettings& settings, std::string_view path, Trim trim);

// True when the text holds "url (" anywhere.
bool contains_url_marker(std::string_view text);
// The text before the first " for url (", or the whole text.
std::string shortened_failure_text(std::string_view text);

bool is_success(int status);

// A request with exactly these headers, in this order. Throws HttpError when
// the URL is not absolute or a header value cannot be sent (the text names
// the header, never its value).
HttpRequest build_request(std::string method, std::string url, std::vector<HttpHeader> headers);

// Texts that error texts and log lines never show (access key, tokens).
class Secrets {
public:
    void add(std::string secret) { secrets_.push_back(std::move(secret)); }
    std::string mask(std::string text) const;

private:
    std::vector<std::string> secrets_;
};

// Which top-level key of an error body names the message first.
enum class MessageKeys { ErrorFirst, MessageFirst };

// The body of an answer with an error status as text ("Unknown server error"
// when it cannot be received).
std::string error_body_text(HttpResponse& response);

// "Server error ({status}): {message}", the message taken from the body.
std::string error_status_text(HttpResponse& response, MessageKeys keys);

// One command's request in the frame. Failures throw CommandError with the
// command's text, secrets masked.
class FramedRequest {
public:
    FramedRequest();

    const ApiSettings& settings() const { return settings_; }
    std::string url(std::string_view path, Trim trim) const { return api_url(settings_, path, trim); }
    std::string bearer() const { return "Bearer " + settings_.access_key; }
    const Secrets& secrets() const { return secrets_; }

    // Sends and waits for the answer's head; a failed send ends the command
    // with `send_prefix` and the shortened failure text.
    HttpResponse send(const std::string& method, const std::string& url, std::vector<HttpHeader> headers,
                      std::optional<std::string> body, std::string_view send_prefix) const;
    // Ends the command with the error-status text unless the status is 2xx.
    void expect_success(HttpResponse& response, MessageKeys keys = MessageKeys::ErrorFirst) const;
    // The whole body; an unreadable one ends the command with `parse_prefix`
    // and the client's text.
    std::string read_body(HttpResponse& response, std::string_view parse_prefix) const;
    // Reads the body with `read`; a body that does not read ends the command
    // with `parse_prefix` and "error decoding response body".
    template <class Read>
    auto decode(HttpResponse& response, std::string_view parse_prefix, Read read) const {
        std::string body = read_body(response, parse_prefix);
        try {
            return read(body);
        } catch (const managed_api::ResponseDecodeError& e) {
            fail(std::string(parse_prefix) + e.what());
        }
    }

    [[noreturn]] void fail(const std::string& text) const { throw CommandError(secrets_.mask(text)); }

private:
    ApiSettings settings_;
    Secrets secrets_;
};

}  // namespace quorvel::api
