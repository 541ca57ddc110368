/*
 * Sends one request to the AI service and turns a failure at any stage into a CommandError.
 * FramedRequest reads the settings once, when it is built, and registers the access key as a
 * secret. After send() hands back the answer, expect_success() comes before read_body() or
 * decode(), because on an error status it uses up the body for its message. The member functions
 * raise their errors through fail(), which masks the text, while the free functions also serve
 * callers that word their own errors.
 */
#include "api/request_frame.h"

#include <curl/curl.h>

#include "api/body_text.h"
#include "api/json_read.h"
#include "api/status_text.h"

namespace quorvel::api {

HttpClient& api_http_client() { return managed_api::shared_http_client(); }

ApiSettings read_settings() { return managed_api::managed_api_context(); }

std::string api_url(const ApiSettings& settings, std::string_view path, Trim trim) {
    if (trim == Trim::Yes) return managed_api::backend_url(settings.endpoint, path);
    return settings.endpoint + std::string(path);
}

bool contains_url_marker(std::string_view text) { return text.find("url (") != std::string_view::npos; }

std::string shortened_failure_text(std::string_view text) {
    if (!contains_url_marker(text)) return std::string(text);
    std::size_t cut = text.find(" for url (");
    return std::string(cut == std::string_view::npos ? text : text.substr(0, cut));
}

bool is_success(int status) { return status >= 200 && status <= 299; }

namespace {

bool is_absolute_url(const std::string& url) {
    CURLU* u = curl_url();
    // Without a handle nothing can be checked, so the URL counts as not absolute and the request
    // is refused.
    if (u == nullptr) return false;
    // No scheme guessing: "example.com/x" or "/api/x" is not a URL to send to.
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(u);
    return ok;
}

// A field value as HTTP allows it: no control character but tab.
bool is_sendable_value(std::string_view value) {
    // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the "< 0x20" test. A CR or
    // LF is refused because it would end the header line early.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

HttpRequest build_request(std::string method, std::string url, std::vector<HttpHeader> headers) {
    if (!is_absolute_url(url)) throw HttpError("builder error: not an absolute URL");
    for (const auto& h : headers) {
        if (!is_sendable_value(h.value))
            throw HttpError("builder error: the value of header \"" + h.name + "\" cannot be sent");
    }
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

std::string Secrets::mask(std::string text) const {
    // Each secret is masked in the result of the one before, in the order they were added.
    for (const auto& s : secrets_) text = managed_api::mask_secret(std::move(text), s);
    return text;
}

std::string error_body_text(HttpResponse& response) {
    try {
        std::string bytes = response.read_all();
        return body_text(bytes, response.header("Content-Type"));
    } catch (const HttpError&) {
        return "Unknown server error";
    }
}

std::string error_status_text(HttpResponse& response, MessageKeys keys) {
    std::string text = error_body_text(response);
    const char* first = keys == MessageKeys::ErrorFirst ? "error" : "message";
    const char* second = keys == MessageKeys::ErrorFirst ? "message" : "error";
    std::optional<std::string> message = top_level_string(text, first);
    // The second key is looked up only when the first gives nothing, and without either the whole
    // body text stands. With ErrorFirst, status 429 and {"message":"quota"} give "Server error
    // (429 Too Many Requests): quota".
    if (!message) message = top_level_string(text, second);
    return format_server_error(response.status(), message ? *message : text);
}

FramedRequest::FramedRequest() : settings_(read_settings()) { secrets_.add(settings_.access_key); }

HttpResponse FramedRequest::send(const std::string& method, const std::string& url, std::vector<HttpHeader> headers,
                                 std::optional<std::string> body, std::string_view send_prefix) const {
    try {
        // Building happens inside the try, so a refused URL or header value gets the same prefix
        // as a failed send.
        HttpRequest request = build_request(method, url, std::move(headers));
        request.body = std::move(body);
        return api_http_client().send(request);
    } catch (const HttpError& e) {
        fail(std::string(send_prefix) + shortened_failure_text(e.what()));
    }
}

void FramedRequest::expect_success(HttpResponse& response, MessageKeys keys) const {
    if (!is_success(response.status())) fail(error_status_text(response, keys));
}

std::string FramedRequest::read_body(HttpResponse& response, std::string_view parse_prefix) const {
    try {
        return response.read_all();
    } catch (const HttpError& e) {
        // Unlike in send(), the client's text is passed on at full length, though still masked.
        fail(std::string(parse_prefix) + e.what());
    }
}

}  // namespace quorvel::api
