#pragma once
// The process-wide HTTP client of the "/v1" calls, on libcurl.
//
// Connections are pooled per host ("scheme://host:port"): each pooled slot is
// one libcurl transfer handle with its own one-connection cache, kept idle
// after a completed exchange so the next request to that host reuses the
// open (TLS) connection. At most 4 idle slots are kept per host; DNS answers
// and TLS sessions are shared by every slot. TCP keep-alive is on with 60 s,
// no time-out is set, and libcurl's proxy environment variables apply.
//
// A request is sent with `send`, which returns once the response head has
// arrived; the body is then pulled piece by piece with `next_chunk` as the
// network delivers it, so an answer is never held whole in memory unless the
// caller collects it. Both wait points honour a stop token.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::managed_api {

// A failure of the HTTP client: connecting, sending, TLS, reading. The text is
// the client's description of the fault.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stop token fired while waiting.
class HttpAborted : public HttpError {
public:
    HttpAborted() : HttpError("request aborted") {}
};

// A multipart body could not be built from its parts.
class HttpFormError : public HttpError {
public:
    using HttpError::HttpError;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    // Further part headers ("Name: value"). A "Content-Disposition" given
    // here replaces the one built from the name and file name.
    std::vector<std::string> headers{};
};

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;  // in the order they are sent
    std::optional<std::string> body;  // a POST body (possibly empty)
    std::optional<std::vector<FormPart>> form;  // a multipart body instead
    long timeout_ms = 0;  // bound on the whole exchange; 0: none

    // Adds a header (callers add the content type after the backend headers).
    HttpRequest& header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

class HttpClient;

// A response whose head has arrived. Move-only; the connection goes back to
// the pool when the body has been read to its end and the response dropped.
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const { return status_; }
    const std::vector<HttpHeader>& headers() const { return headers_; }
    // First header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body as the network delivered it; empty at the
    // end. Throws HttpError when the body cannot be read to its end.
    std::optional<std::string> next_chunk(std::stop_token stop = {});
    // The rest of the body. Throws HttpError.
    std::string read_all(std::stop_token stop = {});

    struct Transfer;

private:
    friend class HttpClient;
    HttpResponse(HttpClient* client, std::unique_ptr<Transfer> transfer, int status, std::vector<HttpHeader> headers);

    HttpClient* client_ = nullptr;
    std::unique_ptr<Transfer> transfer_;
    int status_ = 0;
    std::vector<HttpHeader> headers_;
};

class HttpClient {
public:
    struct Options {
        std::size_t max_idle_per_host = 4;
        long keepalive_secs = 60;
    };
    HttpClient();
    explicit HttpClient(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the response head. Throws HttpError
    // (HttpAborted when `stop` fires) when no head arrives.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

    // Idle pooled connections for a host key ("http://127.0.0.1:8080").
    std::size_t idle_count(const std::string& host_key) const;

    // The one client of the process, built on first use.
    static HttpClient& shared();

    struct Impl;

private:
    friend class HttpResponse;
    void release(std::unique_ptr<HttpResponse::Transfer> transfer);
    std::unique_ptr<Impl> impl_;
};

// The pool key of a URL: lower-case "scheme://host:port"; empty when the
// URL does not parse.
std::string host_key_of(const std::string& url);

}  // namespace quorvel::managed_api
