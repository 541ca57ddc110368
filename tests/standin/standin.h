#pragma once
// The stand-in AI service: a small scriptable HTTP/1.1 server on 127.0.0.1
// (random port) that answers every "/v1" exchange of the real service with
// sensible defaults and lets a test script, per route, exactly what comes
// back: status, headers, body, or a body streamed in pieces with delays, cut
// mid-stream when asked. Every request is recorded (method, path, query,
// headers in arrival order, body, multipart fields) and accepted TCP
// connections are counted, so a test can check what the core sent and
// whether it reused its connections.
//
// Extension points:
//   * `route(method, path, handler)` adds or replaces any HTTP route, e.g.
//     the "/api" routes of the workspace API: the handler gets the recorded
//     request and returns a `Response`.
//   * `on_websocket(path, handler)` routes a websocket upgrade on `path`
//     (e.g. "/v1/stt/stream") to `handler`, which runs on the connection's
//     own thread with a `WebSocketSession` (blocking read/send/close) until
//     it returns; the connection is closed afterwards. The upgrade request
//     is recorded like any other request. Without a handler an upgrade gets
//     a 404.
//   * `set_fallback(handler)` answers paths no route knows (default: 404
//     with {"error":"Not found: <path>"}).
//
// Thread model: one accept thread plus one thread per connection; handlers
// and producers run on the connection's thread. All methods are thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::testing {

using StandinJson = nlohmann::json;

struct HeaderField {
    std::string name;
    std::string value;
};

// One part of a multipart/form-data body.
struct MultipartField {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::vector<HeaderField> headers;  // the part's own headers, in order
    std::string data;
};

struct RecordedRequest {
    std::uint64_t connection_id = 0;  // 1 for the first accepted connection
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;   // without the "?"; empty when none
    std::vector<HeaderField> headers;  // in arrival order, names as sent
    std::string body;
    std::vector<MultipartField> multipart;  // parsed when the body is multipart/form-data
    bool websocket = false;                 // a websocket upgrade

    // First header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // The body parsed as JSON (throws nlohmann::json::parse_error).
    StandinJson json() const;
    // First multipart field of that name, or nullptr.
    const MultipartField* field(std::string_view name) const;
    // The request as JSON, as the control API returns it.
    StandinJson to_json() const;
};

// Writes a body piece by piece while the response is being sent.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // Sends one piece at once (one chunk in chunked mode). False when the
    // client has gone away.
    virtual bool write(std::string_view bytes) = 0;
    // Cuts the connection after the producer returns, without ending the body.
    virtual void drop() = 0;
};

struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // waited before this piece is sent
};

struct Response {
    int status = 200;
    std::vector<HeaderField> headers;  // e.g. Content-Type, x-request-id
    std::string body;                  // the whole body (when not streamed)
    std::vector<Piece> pieces;         // non-empty: the body is streamed in these pieces
    std::function<void(StreamWriter&)> producer;  // set: writes the streamed body itself
    bool chunked = true;               // streamed with chunked encoding; false: no length, ends at close
    bool drop_after_pieces = false;    // cut the connection after the last piece, mid-body
    bool close = false;                // "Connection: close" after this response
    std::chrono::milliseconds head_delay{0};  // waited before the status line is sent

    bool streamed() const { return !pieces.empty() || static_cast<bool>(producer); }

    static Response json(int status, const StandinJson& body);
    static Response text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    // "text/event-stream" body made of these raw pieces.
    static Response event_stream(std::vector<Piece> pieces);
    // A chat completion stream as OpenAI-compatible services send it: a
    // first chunk whose delta holds only the role "assistant", one chunk per
    // content piece, a last chunk with an empty delta and finish_reason
    // "stop", then "data: [DONE]"; each data line is sent as its own piece.
    static Response chat_stream(const std::vector<std::string>& contents,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    Response& with_header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

// One chunk of a streamed completion: "data: {"id","object":
// "chat.completion.chunk","created","model","system_fingerprint","choices":
// [{"index":0,"delta":...,"logprobs":null,"finish_reason":...}]}\n\n".
std::string sse_chunk_line(const StandinJson& delta, const StandinJson& finish_reason = nullptr);
// The chunk of one content piece.
std::string sse_delta_line(std::string_view content);
// An error in the common format of OpenAI-compatible services:
// {"error":{"message","type","param":null,"code"}}.
Response openai_error(int status, const std::string& message, const std::string& type, const StandinJson& code);
// Cuts `bytes` at the given byte offsets (ascending) into pieces.
std::vector<Piece> split_at(std::string_view bytes, const std::vector<std::size_t>& offsets,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// A websocket connection handed to a handler registered with on_websocket.
class WebSocketSession {
public:
    struct Message {
        bool binary = false;
        std::string data;
    };
    class Impl;
    explicit WebSocketSession(std::unique_ptr<Impl> impl);
    ~WebSocketSession();
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    const RecordedRequest& request() const;
    // Blocks for the next message; empty when the peer closed or the
    // connection failed (see close_code()).
    std::optional<Message> read();
    bool send_text(std::string_view text);
    bool send_binary(std::string_view bytes);
    // Sends a close frame (normal closure by default).
    void close(std::uint16_t code = 1000, std::string_view reason = {});
    // Code of the close frame the peer sent; empty when none arrived.
    std::optional<std::uint16_t> close_code() const;
    // Cuts the TCP connection without a close frame.
    void drop();

private:
    std::unique_ptr<Impl> impl_;
};

using RouteHandler = std::function<Response(const RecordedRequest&)>;
using WebSocketHandler = std::function<void(WebSocketSession&)>;

struct StandinOptions {
    std::uint16_t port = 0;       // 0: a random free port
    bool control_api = false;     // serve "/__control/..." (the executable turns it on)
};

class Standin {
public:
    explicit Standin(StandinOptions options = {});
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // A response for every request to method + path until replaced or reset.
    void script(const std::string& method, const std::string& path, Response response);
    // A response served once, before any persistent script of the route;
    // several queue up in order.
    void script_once(const std::string& method, const std::string& path, Response response);
    // A handler for method + path (replaces a persistent script).
    void route(const std::string& method, const std::string& path, RouteHandler handler);
    void on_websocket(const std::string& path, WebSocketHandler handler);
    // An extra "/__control/..." route of the control API (kept across resets).
    void on_control(const std::string& method, const std::string& path, RouteHandler handler);
    // Runs after every reset, e.g. to mount a websocket service again.
    void after_reset(std::function<void()> hook);
    void set_fallback(RouteHandler handler);
    // When set, "/v1/..." and "/api/..." requests must carry
    // "Authorization: Bearer <key>", else 401: for "/v1" in the common error
    // format (see openai_error), for "/api" {"detail":"Invalid access key"}.
    void require_key(std::optional<std::string> key);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    std::optional<RecordedRequest> last_request(const std::string& path) const;
    // Waits until at least `count` requests were recorded.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Accepted TCP connections since start or the last reset.
    std::size_t accepted_connections() const;

    // Scripts and handlers back to the defaults, recordings and the
    // connection count cleared. Open connections stay open.
    void reset();
    // Stops accepting, cuts open connections and joins every thread.
    void stop();

    // The default answers (also used by reset()).
    static Response default_response(const RecordedRequest& request);

private:
    void reset_routes();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::testing
