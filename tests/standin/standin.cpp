/*
 * Runs an HTTP/1.1 and WebSocket server on the loopback address that answers from scripts and
 * records what clients send. One thread accepts connections and gives each its own blocking
 * thread, which loops over requests: parse, record, pick a response, write it, then go round again
 * if the connection may be kept. Scripts, routes, the access key and the request log sit under one
 * mutex, while the list of connections has another. Handlers and reset hooks run with neither lock
 * held, so they can call back into the server. Stopping raises a flag, ends the accept thread,
 * then cuts and joins the connection threads.
 */
#include "standin/standin.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace quorvel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The length check comes first, so indexing b with a's positions stays in range.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is only defined for unsigned char values and EOF, so a byte above 127 must
        // be cast before the call.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips spaces and tabs only; line breaks stay. A blank input makes b and e meet and gives an
// empty string.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// A parameter of a header value such as `boundary=...` or `name="..."`.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
    std::size_t pos = 0;
    // Walks the segments between semicolons. With `form-data; name="a"; filename="b.wav"` and key
    // `filename`, the first segment has no '=' and is passed over, the second has another key, and
    // the third gives b.wav.
    while (pos < value.size()) {
        std::size_t semi = value.find(';', pos);
        if (semi == std::string_view::npos) semi = value.size();
        std::string part = trim(value.substr(pos, semi - pos));
        std::size_t eq = part.find('=');
        // The whole key is compared, so `name` does not match `filename`.
        if (eq != std::string::npos && iequals(trim(part.substr(0, eq)), key)) {
            std::string v = trim(std::string_view(part).substr(eq + 1));
            // Quotes come off only as a pair; the size check keeps a lone quote character from
            // counting as both ends. Backslash escapes inside are left as they are.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        // After the last segment semi equals the size, so this steps past the end and stops the
        // loop.
        pos = semi + 1;
    }
    return std::nullopt;
}

// Returns the parts that are complete. When the headers or the end of a part can't be found, the
// scan stops and the parts read so far are kept, without an error to the caller.
std::vector<MultipartField> parse_multipart(const std::string& body, const std::string& boundary) {
    std::vector<MultipartField> fields;
    const std::string delim = "--" + boundary;
    std::size_t pos = body.find(delim);
    while (pos != std::string::npos) {
        // find() has matched the whole delimiter, so pos is at most body.size() and the compare
        // calls below can't throw.
        pos += delim.size();
        if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
        if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
        // The blank line ends the part's headers. Its first line break also ends the last header
        // line, which is why the loop below stops at head_end.
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) break;
        MultipartField field;
        std::size_t line_start = pos;
        while (line_start < head_end) {
            std::size_t line_end = body.find("\r\n", line_start);
            if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
            // A view into body, so no header line is copied until it is stored in h.
            std::string_view line(body.data() + line_start, line_end - line_start);
            std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                HeaderField h{std::string(line.substr(0, colon)), trim(line.substr(colon + 1))};
                if (iequals(h.name, "Content-Disposition")) {
                    // A missing name becomes an empty string, but a missing filename stays unset,
                    // which lets a test tell a plain form field from a file.
                    field.name = header_param(h.value, "name").value_or("");
                    field.filename = header_param(h.value, "filename");
                } else if (iequals(h.name, "Content-Type")) {
                    field.content_type = h.value;
                }
                field.headers.push_back(std::move(h));
            }
            line_start = line_end + 2;
        }
        std::size_t data_start = head_end + 4;
        // The line break before a boundary belongs to the delimiter and not to the data. Searching
        // for both together leaves line breaks inside the data alone: `hi\r\n--B` with boundary B
        // gives the data `hi`.
        std::size_t next = body.find("\r\n" + delim, data_start);
        if (next == std::string::npos) break;
        field.data = body.substr(data_start, next - data_start);
        fields.push_back(std::move(field));
        // Skips the line break so that pos is on the delimiter again, as the top of the loop
        // expects.
        pos = next + 2;
    }
    return fields;
}

// A status that is not listed still gets a phrase, so a scripted code such as 418 goes out as "418
// Status".
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Deterministic small vector for a text (stand-in embeddings).
std::vector<double> fake_embedding(const std::string& text) {
    std::vector<double> v(8);
    std::uint64_t h = 1469598103934665603ull;
    // Each byte is mixed in by xor and then a multiplication, so the order of the bytes matters.
    // Unsigned overflow wraps by definition, which gives the same hash on each run.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A linear congruential step for each element. Its low bits repeat with short periods, so
        // the value is taken from the bits above 33.
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        // The remainder is 0 to 1999, which maps to -1.0 up to 0.999; a remainder of 1500 gives
        // 0.5.
        v[i] = static_cast<double>((h >> 33) % 2000) / 1000.0 - 1.0;
    }
    return v;
}

// Gives null for a body that doesn't parse. Callers test is_object() before they look up a key, so
// a malformed body is treated like one with no fields.
StandinJson parse_or_null(const std::string& body) {
    try {
        return StandinJson::parse(body);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------- records

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The first match wins; header_count() shows whether a name was sent more than once.
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const HeaderField& h) { return iequals(h.name, name); }));
}

// Throws on a body that isn't JSON, unlike parse_or_null().
StandinJson RecordedRequest::json() const { return StandinJson::parse(body); }

// The pointer leads into this record's multipart list and is valid only as long as the record.
// Since requests() and last_request() return copies, keep the copy alive while using the pointer.
// With repeated names the first field is returned.
const MultipartField* RecordedRequest::field(std::string_view name) const {
    for (const auto& f : multipart)
        if (f.name == name) return &f;
    return nullptr;
}

StandinJson RecordedRequest::to_json() const {
    StandinJson j;
    j["connection_id"] = connection_id;
    j["method"] = method;
    j["target"] = target;
    j["path"] = path;
    j["query"] = query;
    // Set to an array up front so that a request without headers shows [] and not null.
    j["headers"] = StandinJson::array();
    // Each header becomes a [name, value] pair, which keeps repeated names that an object could
    // not hold.
    for (const auto& h : headers) j["headers"].push_back({h.name, h.value});
    // Bodies are text for JSON requests; anything else is kept byte-exact
    // through the replacement-free "binary" escape of nlohmann (invalid UTF-8
    // would not serialise), so it is sent as a JSON string only when valid.
    try {
        // Copying the bytes checks nothing; it is dump() that throws on invalid UTF-8. Trying it
        // here keeps one binary upload from making the whole request list fail later.
        StandinJson probe = body;
        (void)probe.dump();
        j["body"] = body;
    } catch (...) {
        j["body"] = nullptr;
    }
    // The real length is given even when body is null, so a binary body can be told from an empty
    // one.
    j["body_size"] = body.size();
    j["websocket"] = websocket;
    j["multipart"] = StandinJson::array();
    for (const auto& f : multipart) {
        StandinJson fj;
        fj["name"] = f.name;
        fj["filename"] = f.filename ? StandinJson(*f.filename) : StandinJson(nullptr);
        fj["content_type"] = f.content_type ? StandinJson(*f.content_type) : StandinJson(nullptr);
        fj["size"] = f.data.size();
        // The same trial as for the body, made for each part, so one binary file doesn't hide the
        // text fields beside it.
        try {
            StandinJson probe = f.data;
            (void)probe.dump();
            fj["data"] = f.data;
        } catch (...) {
            fj["data"] = nullptr;
        }
        j["multipart"].push_back(std::move(fj));
    }
    return j;
}

// -------------------------------------------------------------- responses

Response Response::json(int status, const StandinJson& body) {
    Response r;
    r.status = status;
    r.headers.push_back({"Content-Type", "application/json"});
    // dump() throws if a string in body isn't valid UTF-8. The length header is not set here;
    // write_response() adds it.
    r.body = body.dump();
    return r;
}

Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.headers.push_back({"Content-Type", std::move(content_type)});
    r.body = std::move(body);
    return r;
}

// The status is fixed at 200; a caller that wants another one changes it on the result, as
// response_from_json() does.
Response Response::event_stream(std::vector<Piece> pieces) {
    Response r;
    r.status = 200;
    r.headers.push_back({"Content-Type", "text/event-stream"});
    r.headers.push_back({"Cache-Control", "no-cache"});
    r.pieces = std::move(pieces);
    return r;
}

namespace {

constexpr const char* kStandinModel = "standin-model";

// When the stand-in started, as completions carry it.
std::int64_t created_at() {
    // The first call fixes the value and later calls return it, so the chunks of one stream agree.
    // Initialisation of a local static is thread-safe, which matters because connection threads
    // call this at the same time.
    static const std::int64_t t =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return t;
}

}  // namespace

std::string sse_chunk_line(const StandinJson& delta, const StandinJson& finish_reason) {
    // finish_reason is null while the text is running and "stop" in the closing chunk that
    // chat_stream() sends.
    StandinJson choice = {{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish_reason}};
    StandinJson j = {{"id", "chatcmpl-standin"},
                     {"object", "chat.completion.chunk"},
                     {"created", created_at()},
                     {"model", kStandinModel},
                     {"system_fingerprint", "fp_standin"},
                     {"choices", StandinJson::array({choice})}};
    // dump() without an indent writes one line with line breaks escaped, so the text can't split
    // the event. The blank line at the end is what finishes an event for the client.
    return "data: " + j.dump() + "\n\n";
}

std::string sse_delta_line(std::string_view content) {
    return sse_chunk_line(StandinJson{{"content", std::string(content)}});
}

Response openai_error(int status, const std::string& message, const std::string& type, const StandinJson& code) {
    return Response::json(status,
                          {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}});
}

// Sends the role chunk, one chunk per content, the stop chunk and then [DONE], so n contents make
// n + 3 pieces. The delay comes before each piece: five contents at 10 ms make 8 pieces and take
// at least 80 ms. response_from_json() relies on this layout.
Response Response::chat_stream(const std::vector<std::string>& contents, std::chrono::milliseconds delay) {
    std::vector<Piece> pieces;
    pieces.push_back({sse_chunk_line(StandinJson{{"role", "assistant"}}), delay});
    for (const auto& c : contents) pieces.push_back({sse_delta_line(c), delay});
    pieces.push_back({sse_chunk_line(StandinJson::object(), "stop"), delay});
    pieces.push_back({"data: [DONE]\n\n", delay});
    return event_stream(std::move(pieces));
}

// Offsets are absolute byte positions, in rising order. "abcdef" with {2, 2, 4, 99} gives "ab",
// "cd" and "ef": the second 2 is skipped and 99 is lowered to 6. A cut may fall inside a UTF-8
// character. Joined together, the pieces equal the input.
std::vector<Piece> split_at(std::string_view bytes, const std::vector<std::size_t>& offsets,
                            std::chrono::milliseconds delay) {
    std::vector<Piece> pieces;
    std::size_t start = 0;
    for (std::size_t off : offsets) {
        off = std::min(off, bytes.size());
        // Passes over a repeated offset, a zero, or one that lies before the last cut; without
        // this the unsigned length below would wrap.
        if (off <= start) continue;
        pieces.push_back({std::string(bytes.substr(start, off - start)), delay});
        start = off;
    }
    // Sends the rest after the last cut. Empty input still gives one empty piece, so the result is
    // never an empty list.
    if (start < bytes.size() || pieces.empty()) pieces.push_back({std::string(bytes.substr(start)), delay});
    return pieces;
}

// Chooses by method and path and uses no server state, so connection threads can run it at the
// same time. reset_routes() installs it for the paths below; the 404 at the end is for a caller
// that hands it another path.
Response Standin::default_response(const RecordedRequest& req) {
    const std::string& p = req.path;
    StandinJson body = parse_or_null(req.body);
    if (req.method == "POST" && p == "/v1/chat/completions") {
        static const std::vector<std::string> kAnswer = {"This ", "is ", "the ", "stand-in ", "answer."};
        // Only an explicit false turns streaming off. A missing flag, true, or a body that isn't a
        // JSON object all lead to the stream below.
        if (body.is_object() && body.contains("stream") && body["stream"] == false) {
            // Not streamed: one completion object.
            std::string text;
            for (const auto& piece : kAnswer) text += piece;
            StandinJson choice = {{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
                                  {"logprobs", nullptr},
                                  {"finish_reason", "stop"}};
            // The model name is echoed from the request. The usage figures are fixed and don't
            // depend on the prompt: 12 + 5 = 17.
            return Response::json(200, {{"id", "chatcmpl-standin"},
                                        {"object", "chat.completion"},
                                        {"created", created_at()},
                                        {"model", body.value("model", std::string(kStandinModel))},
                                        {"system_fingerprint", "fp_standin"},
                                        {"choices", StandinJson::array({choice})},
                                        {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 5}, {"total_tokens", 17}}}});
        }
        return Response::chat_stream(kAnswer);
    }
    if (req.method == "POST" && p == "/v1/stt/transcribe") {
        return Response::json(200, {{"text", "stand-in transcript"}});
    }
    if (req.method == "POST" && p == "/v1/stt/warm") {
        return Response::json(200, {{"warmed", true}});
    }
    if (req.method == "POST" && p == "/v1/embeddings") {
        // "input" is one text or a list of texts.
        StandinJson inputs = StandinJson::array();
        if (body.is_object() && body.contains("input")) {
            if (body["input"].is_array()) inputs = body["input"];
            else if (body["input"].is_string()) inputs.push_back(body["input"]);
        }
        // Reached for a missing input, an empty list and a value that is neither text nor list.
        if (inputs.empty())
            return openai_error(400, "'input' is a required property", "invalid_request_error", nullptr);
        StandinJson data = StandinJson::array();
        std::size_t i = 0, tokens = 0;
        for (const auto& t : inputs) {
            // An item that isn't text, such as a list of token numbers, is hashed by its JSON
            // form, so [1,2] becomes the text "[1,2]".
            const std::string text = t.is_string() ? t.get<std::string>() : t.dump();
            // A rough count that is never zero: 11 bytes give 1 + 11 / 4 = 3.
            tokens += 1 + text.size() / 4;
            // The index follows the input order, so a client can match vectors to texts.
            data.push_back({{"object", "embedding"}, {"index", i++}, {"embedding", fake_embedding(text)}});
        }
        std::string model = "text-embedding-3-small";
        if (body.is_object() && body.contains("model") && body["model"].is_string()) model = body["model"];
        return Response::json(200, {{"object", "list"},
                                    {"data", data},
                                    {"model", model},
                                    {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}});
    }
    if (req.method == "GET" && p == "/v1/usage") {
        return Response::json(200, {{"tier", "pro"},
                                    {"minutes_used", 42},
                                    {"quota_minutes", 600},
                                    {"current_period_spend_cents", 150},
                                    {"monthly_budget_cents", 2000},
                                    {"reset_date", "2030-01-01"}});
    }
    if (req.method == "POST" && p == "/v1/prep/chat") {
        return Response::json(200, {{"assistant_message", "What kind of interview are you preparing for?"},
                                    {"suggested_interview_type", "hr"},
                                    {"confirmed_interview_type", nullptr},
                                    {"ready_for_materials", false},
                                    {"company_hint", ""},
                                    {"model", "standin-model"}});
    }
    if (req.method == "POST" && p == "/v1/prep/refine") {
        // The object test has to come first, since body may be null. A missing or non-text
        // document counts as empty, and "# A" comes back as "# A", a blank line and "(refined)".
        std::string md = body.is_object() && body.contains("prep_markdown") && body["prep_markdown"].is_string()
                             ? body["prep_markdown"].get<std::string>()
                             : std::string();
        return Response::json(200, {{"assistant_message", "Updated the document."},
                                    {"prep_markdown", md + "\n\n(refined)"},
                                    {"model", "standin-model"}});
    }
    if (req.method == "POST" && p == "/v1/prep/fetch-jd") {
        std::string url = body.is_object() && body.contains("url") && body["url"].is_string()
                              ? body["url"].get<std::string>()
                              : std::string();
        return Response::json(200, {{"job_description", "Stand-in job description."}, {"source_url", url}});
    }
    if (req.method == "POST" && p == "/v1/prep/research") {
        // The research result is fixed except for web_search_used, which echoes use_web_search. An
        // object body without that key gives true; a body that isn't an object gives false.
        return Response::json(
            200, {{"company", "Stand-in Corp"},
                  {"role", "Engineer"},
                  {"company_overview", "A company that exists for tests."},
                  {"culture_signals", {"ownership", "candour"}},
                  {"behavioral_questions", {"Tell me about a conflict."}},
                  {"interview_questions",
                   {{{"question", "Why us?"}, {"suggested_answer", "Because."}, {"technique", "STAR"}}}},
                  {"prep_markdown", "# Preparation\n"},
                  {"model", "standin-model"},
                  {"web_search_used", body.is_object() && body.value("use_web_search", true)}});
    }
    return openai_error(404, "Not found: " + p, "invalid_request_error", "not_found");
}

// -------------------------------------------------------------- websocket

class WebSocketSession::Impl {
public:
    Impl(tcp::socket socket, RecordedRequest request) : ws(std::move(socket)), req(std::move(request)) {}
    websocket::stream<tcp::socket> ws;
    RecordedRequest req;
    // Filled by read() alone, when the connection ends with a closing handshake. It stays unset
    // after a cut or another error, so a test can tell the two apart.
    std::optional<std::uint16_t> peer_close;
    // Cleared by a failed read() and by drop(), and never set again. The send methods don't look
    // at it; they report failure from the write itself.
    bool open = true;
    // Beast allows one write at a time on a stream. The text or binary mode is also state of the
    // stream, so setting it and writing must happen under one hold of this lock.
    std::mutex write_mutex;
};

WebSocketSession::WebSocketSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
WebSocketSession::~WebSocketSession() = default;

const RecordedRequest& WebSocketSession::request() const { return impl_->req; }

// Blocks until one whole message has arrived, however many frames it came in. An empty result
// means the session is over, so a handler can loop until it gets one.
std::optional<WebSocketSession::Message> WebSocketSession::read() {
    if (!impl_->open) return std::nullopt;
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Beast answers pings and the peer's close frame inside this call, so a handler that never
    // reads does neither.
    impl_->ws.read(buffer, ec);
    if (ec) {
        if (ec == websocket::error::closed) impl_->peer_close = impl_->ws.reason().code;
        impl_->open = false;
        return std::nullopt;
    }
    Message m;
    // Describes the message just read, so it has to be taken before the next read.
    m.binary = impl_->ws.got_binary();
    m.data = beast::buffers_to_string(buffer.data());
    return m;
}

bool WebSocketSession::send_text(std::string_view text) {
    std::lock_guard lock(impl_->write_mutex);
    beast::error_code ec;
    // The mode persists on the stream, so it is set before each write; otherwise a text sent after
    // send_binary() would go out as binary.
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text.data(), text.size()), ec);
    return !ec;
}

bool WebSocketSession::send_binary(std::string_view bytes) {
    std::lock_guard lock(impl_->write_mutex);
    beast::error_code ec;
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

// Sends the close frame and then blocks until the peer's own arrives or an error ends the wait;
// the error is ignored. Other senders wait on the lock meanwhile. The reason must fit in 123
// bytes, the fixed capacity of Beast's reason string.
void WebSocketSession::close(std::uint16_t code, std::string_view reason) {
    std::lock_guard lock(impl_->write_mutex);
    beast::error_code ec;
    websocket::close_reason cr(code);
    cr.reason.assign(reason.data(), reason.size());
    impl_->ws.close(cr, ec);
}

std::optional<std::uint16_t> WebSocketSession::close_code() const { return impl_->peer_close; }

// Cuts the TCP connection without a close frame, so the client sees an abnormal end. It takes no
// lock and can therefore interrupt a send that is blocked. The descriptor itself stays open until
// the session is destroyed.
void WebSocketSession::drop() {
    auto& sock = beast::get_lowest_layer(impl_->ws);
    ::shutdown(sock.native_handle(), SHUT_RDWR);
    impl_->open = false;
}

// ----------------------------------------------------------------- server

struct Standin::Impl {
    // Not owned. The control handlers reach reset(), script() and require_key() through it; stop()
    // joins their threads before the owner goes away.
    Standin* owner = nullptr;
    StandinOptions options;
    // Never run: all socket calls here are blocking, and the context exists only because sockets
    // need one. It must be declared before the acceptor, which is built from it.
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;
    std::thread accept_thread;
    std::atomic<bool> stopping{false};

    // Shared by the list and the connection's thread, so it lives until both have let go. It lets
    // stop() reach a socket that the thread owns.
    struct Conn {
        std::uint64_t id = 0;
        std::mutex fd_mutex;
        int fd = -1;  // -1 once the connection's socket is being closed
        std::thread thread;
        // Must run before the socket is closed. After that the system may reuse the number, and
        // cut() would shut down a descriptor that belongs to something else.
        void release() {
            std::lock_guard lock(fd_mutex);
            fd = -1;
        }
        // Shutdown wakes a read or write blocked in the connection's thread but leaves closing the
        // descriptor to that thread.
        void cut() {
            std::lock_guard lock(fd_mutex);
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        std::atomic<bool> done{false};
    };
    // Guards conns only, and is never held together with mutex, so there is no lock order to keep
    // between them.
    std::mutex conns_mutex;
    std::list<std::shared_ptr<Conn>> conns;
    std::atomic<std::uint64_t> next_conn_id{1};

    // Guards the members below it. It isn't recursive, so nothing may call a public method that
    // locks it while holding it.
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    // Keyed by method and path without the query. Each queue is used up in the order it was
    // scripted, before routes is looked at.
    std::map<std::pair<std::string, std::string>, std::deque<Response>> once;
    std::map<std::pair<std::string, std::string>, RouteHandler> routes;
    std::map<std::string, WebSocketHandler> ws_routes;
    std::map<std::pair<std::string, std::string>, RouteHandler> control_routes;  // kept across resets
    std::vector<std::function<void()>> reset_hooks;
    RouteHandler fallback;
    std::optional<std::string> key;
    std::vector<RecordedRequest> recorded;
    // Counts control connections as well; a reset sets it back to zero.
    std::size_t accepted = 0;

    void accept_loop();
    void serve(std::shared_ptr<Conn> conn, tcp::socket socket);
    std::optional<Response> control(const RecordedRequest& req);
    Response control_script(const RecordedRequest& req);
    Response control_require_key(const RecordedRequest& req);
    // Returns a copy, so the handler runs after the lock is gone. An empty function stands for no
    // match and tests false in serve().
    RouteHandler control_route(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = control_routes.find({method, path});
        return it == control_routes.end() ? RouteHandler{} : it->second;
    }
    Response resolve(const RecordedRequest& req);
    bool write_response(tcp::socket& socket, const Response& resp, bool keep_alive);
    void reap();
};

namespace {

bool write_all(tcp::socket& s, std::string_view bytes) {
    beast::error_code ec;
    // asio::write repeats until the whole buffer is sent or an error occurs, so success means no
    // partial write.
    asio::write(s, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

std::string hex(std::size_t n) {
    char buf[32];
    // A chunk size is bare hexadecimal: 26 gives "1a".
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

// Lets a response's producer write body bytes without knowing about chunking. It only notes
// failure and drop requests; write_response() reads both once the producer has returned and
// decides how the connection ends.
class SocketStreamWriter : public StreamWriter {
public:
    SocketStreamWriter(tcp::socket& s, bool chunked) : s_(s), chunked_(chunked) {}
    bool write(std::string_view bytes) override {
        // Failure is final: after one failed write nothing more goes to the socket, even if the
        // producer ignores the result.
        if (failed_) return false;
        if (bytes.empty()) return true;  // an empty chunk would end the body
        // "hello" goes out as "5\r\nhello\r\n", in one write with its framing.
        bool ok = chunked_ ? write_all(s_, hex(bytes.size()) + "\r\n" + std::string(bytes) + "\r\n")
                           : write_all(s_, bytes);
        if (!ok) failed_ = true;
        return ok;
    }
    void drop() override { drop_ = true; }
    bool dropped() const { return drop_; }
    bool failed() const { return failed_; }

private:
    tcp::socket& s_;
    bool chunked_;
    bool drop_ = false;
    bool failed_ = false;
};

}  // namespace

// Waits, but gives up as soon as the server stops.
static bool pause_for(std::chrono::milliseconds delay, const std::atomic<bool>& stopping) {
    // The steady clock keeps the wait right if the system time is changed.
    auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // Sleeps at most 10 ms at a time so that a stop is noticed soon: 25 ms is waited as about
        // 10, 10 and 5.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
    }
    return false;
}

// Returns true only if the connection can take another request. False covers failures, a stop and
// a response that was sent in full but ends the connection, and serve() leaves its loop for all of
// these.
bool Standin::Impl::write_response(tcp::socket& socket, const Response& resp, bool keep_alive) {
    if (resp.head_delay.count() > 0 && !pause_for(resp.head_delay, stopping)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason_phrase(resp.status) + "\r\n";
    for (const auto& h : resp.headers) head += h.name + ": " + h.value + "\r\n";
    const bool streamed = resp.streamed();
    // A streamed body without chunking carries no length, so closing the connection is the only
    // way to show the client where it ends.
    bool close_after = resp.close || !keep_alive || (streamed && !resp.chunked);
    if (streamed) {
        if (resp.chunked) head += "Transfer-Encoding: chunked\r\n";
    } else {
        head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    }
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (!streamed) {
        if (!write_all(socket, head + resp.body)) return false;
        return !close_after;
    }
    // The head goes out on its own, so the client sees the status before the first piece's delay
    // begins.
    if (!write_all(socket, head)) return false;
    SocketStreamWriter writer(socket, resp.chunked);
    for (const auto& piece : resp.pieces) {
        if (piece.delay.count() > 0 && !pause_for(piece.delay, stopping)) return false;
        // A piece without a delay skips pause_for(), so the flag is tested here too; otherwise a
        // long undelayed stream would hold up a stop.
        if (stopping) return false;
        if (!writer.write(piece.bytes)) return false;
    }
    // Runs after the fixed pieces and continues the same body, so both can be used in one
    // response.
    if (resp.producer) resp.producer(writer);
    if (writer.failed()) return false;
    // The final chunk is left out on purpose: with chunking, the client sees a body that was cut
    // off and not one that ended.
    if (resp.drop_after_pieces || writer.dropped()) {
        ::shutdown(socket.native_handle(), SHUT_RDWR);
        return false;
    }
    // A chunk of size zero ends the body. Without it the client would go on waiting on a kept
    // connection.
    if (resp.chunked && !write_all(socket, "0\r\n\r\n")) return false;
    return !close_after;
}

// Answers the requests that only read recorded state. An empty result tells serve() to try the
// other control paths.
std::optional<Response> Standin::Impl::control(const RecordedRequest& req) {
    const std::string& p = req.path;
    if (req.method == "GET" && p == "/__control/requests") {
        StandinJson list = StandinJson::array();
        std::lock_guard lock(mutex);
        for (const auto& r : recorded) list.push_back(r.to_json());
        return Response::json(200, list);
    }
    if (req.method == "GET" && p == "/__control/connections") {
        std::lock_guard lock(mutex);
        // Includes the connection that asks, unless a reset came after it was accepted.
        return Response::json(200, {{"accepted", accepted}});
    }
    if (req.method == "POST" && p == "/__control/reset") {
        return std::nullopt;  // handled by the owner (needs Standin::reset)
    }
    return std::nullopt;
}

// Tries the access key, a one-time response, the route, the fallback and finally a 404, in that
// order. The handler is copied under the lock and called after it is released, so it can add
// routes or read the log without deadlock.
Response Standin::Impl::resolve(const RecordedRequest& req) {
    RouteHandler handler;
    {
        std::lock_guard lock(mutex);
        bool api = req.path.rfind("/v1/", 0) == 0 || req.path.rfind("/api/", 0) == 0;
        if (api && key) {
            auto auth = req.header("Authorization");
            // The match is exact, including the case of "Bearer ". A refused request returns
            // before the queue is touched, so a one-time response stays for the next caller.
            if (!auth || *auth != "Bearer " + *key) {
                if (req.path.rfind("/v1/", 0) == 0)
                    return openai_error(401, "Incorrect API key provided", "invalid_request_error", "invalid_api_key");
                return Response::json(401, {{"detail", "Invalid access key"}});
            }
        }
        auto k = std::make_pair(req.method, req.path);
        // find() and not operator[], so that a lookup doesn't add an empty queue for each path
        // requested.
        auto it = once.find(k);
        if (it != once.end() && !it->second.empty()) {
            // Once the queue is empty, later requests fall through to the route for the same path.
            Response r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        }
        auto rt = routes.find(k);
        if (rt != routes.end()) handler = rt->second;
        else if (fallback) handler = fallback;
    }
    if (handler) return handler(req);
    if (req.path.rfind("/v1/", 0) == 0)
        return openai_error(404, "Not found: " + req.path, "invalid_request_error", "not_found");
    return Response::json(404, {{"error", "Not found: " + req.path}});
}

// Joins threads that have finished. done is set as the last step of a thread, so the join is
// short. It runs before each new connection is stored; the last ones are left to stop().
void Standin::Impl::reap() {
    std::lock_guard lock(conns_mutex);
    for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = conns.erase(it);
        } else {
            ++it;
        }
    }
}

void Standin::Impl::accept_loop() {
    while (!stopping) {
        beast::error_code ec;
        tcp::socket socket(ioc);
        // Blocks until a client connects; stop() shuts the listening socket down to get it out of
        // here.
        acceptor.accept(socket, ec);
        if (ec) {
            if (stopping) return;
            // Keeps a lasting error, such as running out of descriptors, from turning into a busy
            // loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Turns off Nagle's algorithm, so small pieces leave at once and a test's split points and
        // delays are not merged away.
        socket.set_option(tcp::no_delay(true), ec);
        reap();
        auto conn = std::make_shared<Conn>();
        conn->id = next_conn_id++;
        // Has to be read before the socket is moved into the thread.
        conn->fd = socket.native_handle();
        {
            std::lock_guard lock(mutex);
            ++accepted;
        }
        std::lock_guard lock(conns_mutex);
        // Once a stop has begun no thread is started; the socket closes on return.
        if (stopping) return;
        conns.push_back(conn);
        // The thread is assigned under conns_mutex. The captured conn keeps the record alive, and
        // mutable lets the lambda move the socket out.
        conn->thread = std::thread([this, conn, s = std::move(socket)]() mutable {
            serve(conn, std::move(s));
            conn->done = true;
        });
    }
}

namespace {

RecordedRequest record_of(const http::request<http::string_body>& req, std::uint64_t conn_id) {
    RecordedRequest rec;
    rec.connection_id = conn_id;
    rec.method = std::string(req.method_string());
    // "/v1/usage?x=1" gives the path "/v1/usage" and the query "x=1", with no percent-decoding.
    // Without a '?' the path is the whole target.
    rec.target = std::string(req.target());
    auto q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
    for (const auto& f : req) rec.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    rec.body = req.body();
    auto ct = rec.header("Content-Type");
    // The type is compared in lower case, but the boundary is taken from the original header
    // because boundaries are case-sensitive. Without a boundary the parts stay empty and the raw
    // body is still recorded.
    if (ct && lower(*ct).rfind("multipart/form-data", 0) == 0) {
        if (auto boundary = header_param(*ct, "boundary")) rec.multipart = parse_multipart(rec.body, *boundary);
    }
    return rec;
}

}  // namespace

// Serves one request per pass until the client leaves, a write fails or the response ends the
// connection. The socket is owned here, or by the WebSocket session after an upgrade.
void Standin::Impl::serve(std::shared_ptr<Conn> conn, tcp::socket socket) {
    // Kept across passes because a read may take in the start of the next request.
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        // A parser handles one message, so each pass needs a new one.
        http::request_parser<http::string_body> parser;
        // 2 GiB. The 64-bit type is needed because 1 << 31 doesn't fit a signed 32-bit int.
        parser.body_limit(std::uint64_t{1} << 31);
        parser.header_limit(1 << 20);
        // The header is read on its own because a client that sends Expect: 100-continue may hold
        // back the body until it gets the interim answer below.
        http::read_header(socket, buffer, parser, ec);
        if (ec) break;
        auto expect = parser.get()[http::field::expect];
        if (iequals(std::string(expect), "100-continue")) {
            if (!write_all(socket, "HTTP/1.1 100 Continue\r\n\r\n")) break;
        }
        // Continues with the same parser, so only the body is left to read.
        http::read(socket, buffer, parser, ec);
        if (ec) break;
        http::request<http::string_body> req = parser.release();
        RecordedRequest rec = record_of(req, conn->id);

        if (options.control_api && rec.path.rfind("/__control/", 0) == 0) {
            // Control requests are answered here and never recorded.
            Response resp;
            if (auto r = control(rec)) {
                resp = std::move(*r);
            } else if (rec.method == "POST" && rec.path == "/__control/reset") {
                resp = Response::json(200, {{"ok", true}});
                // Runs before the answer is written, so a client that has the answer knows the
                // reset is done. Hooks run on this thread as well.
                owner->reset();
            } else if (rec.method == "POST" && rec.path == "/__control/script") {
                resp = control_script(rec);
            } else if (rec.method == "POST" && rec.path == "/__control/require_key") {
                resp = control_require_key(rec);
            } else if (auto extra = control_route(rec.method, rec.path)) {
                // Added through on_control(). The built-in control paths are tested first and
                // can't be replaced.
                resp = extra(rec);
            } else {
                resp = Response::json(404, {{"error", "Unknown control path " + rec.path}});
            }
            if (!write_response(socket, resp, req.keep_alive())) break;
            continue;
        }

        if (websocket::is_upgrade(req)) {
            // Set before the record is copied into the log below.
            rec.websocket = true;
            WebSocketHandler ws_handler;
            {
                std::lock_guard lock(mutex);
                recorded.push_back(rec);
                auto it = ws_routes.find(rec.path);
                if (it != ws_routes.end()) ws_handler = it->second;
            }
            // Wakes wait_for_requests(), which then checks the log itself.
            cv.notify_all();
            if (!ws_handler) {
                write_response(socket, Response::json(404, {{"error", "No websocket at " + rec.path}}), false);
                break;
            }
            // The socket moves into the session here, so the paths below return and don't reach
            // the shutdown at the end of this method.
            auto impl = std::make_unique<WebSocketSession::Impl>(std::move(socket), rec);
            // Completes the handshake from the request already parsed, since its bytes are no
            // longer on the socket.
            impl->ws.accept(req, ec);
            if (ec) {
                conn->release();
                return;
            }
            {
                // The inner scope sets the order: the handler runs the whole session on this
                // thread, then the descriptor is released, and only then does the session's
                // destructor close the socket.
                WebSocketSession session(std::move(impl));
                ws_handler(session);
                conn->release();
            }
            return;
        }

        {
            std::lock_guard lock(mutex);
            // Logged before the response is chosen or delayed. A test woken by wait_for_requests()
            // therefore can't assume that the client has its answer yet.
            recorded.push_back(rec);
        }
        cv.notify_all();
        Response resp = resolve(rec);
        if (!write_response(socket, resp, req.keep_alive())) break;
    }
    // Comes before the close, so that a stop at the same moment can't act on a reused descriptor.
    conn->release();
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

}  // namespace quorvel::testing

namespace quorvel::testing {

namespace {

// {"status", "headers": {..} or [[name, value]..], "body": text or JSON,
//  "pieces": [text | {"data", "delay_ms"}], "sse": [content | {"content", "delay_ms"}], "split_at": [offsets],
//  "delay_ms", "chunked", "drop", "close", "head_delay_ms"}
Response response_from_json(const StandinJson& j) {
    // A value of the wrong type or a missing required key throws; control_script() turns that into
    // a 400.
    Response r;
    r.status = j.value("status", 200);
    const auto delay = std::chrono::milliseconds(j.value("delay_ms", 0));
    bool has_content_type = false;
    if (j.contains("headers")) {
        // An object gives one value per name. The list of pairs is for sending the same header
        // twice.
        const auto& h = j["headers"];
        if (h.is_object()) {
            for (auto it = h.begin(); it != h.end(); ++it) r.headers.push_back({it.key(), it.value().get<std::string>()});
        } else if (h.is_array()) {
            for (const auto& pair : h) r.headers.push_back({pair.at(0).get<std::string>(), pair.at(1).get<std::string>()});
        }
        for (const auto& f : r.headers) has_content_type = has_content_type || iequals(f.name, "Content-Type");
    }
    // "sse" wins over "pieces", and "pieces" over "body", when more than one is given.
    if (j.contains("sse")) {
        // Each content is a text sent after "delay_ms", or {"content", "delay_ms"}
        // with a wait of its own.
        std::vector<std::string> contents;
        std::vector<std::chrono::milliseconds> waits;
        for (const auto& c : j["sse"]) {
            if (c.is_string()) {
                contents.push_back(c.get<std::string>());
                waits.push_back(delay);
            } else {
                contents.push_back(c.at("content").get<std::string>());
                // Falls back to the common delay. With "delay_ms" 10, the contents "a" and
                // {"content": "b", "delay_ms": 50} wait 10 and 50 ms, while the role, stop and
                // [DONE] pieces wait 10 each.
                waits.push_back(std::chrono::milliseconds(c.value("delay_ms", delay.count())));
            }
        }
        Response s = Response::chat_stream(contents, delay);
        // Piece 0 is the role chunk; content i is piece i + 1.
        for (std::size_t i = 0; i < waits.size(); ++i) s.pieces[i + 1].delay = waits[i];
        // chat_stream() starts from status 200 and its own headers, so the scripted ones are
        // carried over before r is replaced.
        s.status = r.status;
        for (auto& f : r.headers) s.headers.push_back(f);
        r = std::move(s);
    } else if (j.contains("pieces")) {
        // A plain text takes the common delay, but an object without "delay_ms" is sent with no
        // wait.
        for (const auto& p : j["pieces"]) {
            if (p.is_string()) r.pieces.push_back({p.get<std::string>(), delay});
            else r.pieces.push_back({p.at("data").get<std::string>(), std::chrono::milliseconds(p.value("delay_ms", 0))});
        }
        if (!has_content_type) r.headers.push_back({"Content-Type", "text/event-stream"});
    } else if (j.contains("body")) {
        const auto& b = j["body"];
        // A string is sent as it stands, without JSON quotes, so a script can give a malformed
        // body on purpose; other values are serialised.
        if (b.is_string()) {
            r.body = b.get<std::string>();
            if (!has_content_type) r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
        } else {
            r.body = b.dump();
            if (!has_content_type) r.headers.push_back({"Content-Type", "application/json"});
        }
        if (j.contains("split_at")) {
            // "hello" split at [2] is sent as "he" and "llo". The body is then cleared so that the
            // bytes exist only as pieces.
            r.pieces = split_at(r.body, j["split_at"].get<std::vector<std::size_t>>(), delay);
            r.body.clear();
        }
    }
    // These are set last because the "sse" branch replaces r as a whole.
    r.chunked = j.value("chunked", true);
    r.drop_after_pieces = j.value("drop", false);
    r.close = j.value("close", false);
    r.head_delay = std::chrono::milliseconds(j.value("head_delay_ms", 0));
    return r;
}

}  // namespace

// The response is built before the owner is called, so a bad script gives a 400 and changes
// nothing. "path" is required, and "method" defaults to POST. The mutex must not be held here, as
// script() and script_once() take it.
Response Standin::Impl::control_script(const RecordedRequest& req) {
    try {
        StandinJson j = StandinJson::parse(req.body);
        std::string method = j.value("method", std::string("POST"));
        std::string path = j.at("path").get<std::string>();
        Response resp = response_from_json(j.value("response", StandinJson::object()));
        if (j.value("once", false)) owner->script_once(method, path, std::move(resp));
        else owner->script(method, path, std::move(resp));
        return Response::json(200, {{"ok", true}});
    } catch (const std::exception& e) {
        return Response::json(400, {{"error", std::string("Bad script: ") + e.what()}});
    }
}

Response Standin::Impl::control_require_key(const RecordedRequest& req) {
    try {
        StandinJson j = StandinJson::parse(req.body);
        // A missing, null or non-text key lifts the check; a body that doesn't parse leaves the
        // current key in place.
        if (j.contains("key") && j["key"].is_string()) owner->require_key(j["key"].get<std::string>());
        else owner->require_key(std::nullopt);
        return Response::json(200, {{"ok", true}});
    } catch (const std::exception& e) {
        return Response::json(400, {{"error", std::string("Bad request: ") + e.what()}});
    }
}

// Throws if the port can't be bound. The thread starts last, so the first request finds the port,
// the owner and the default routes in place.
Standin::Standin(StandinOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->options = options;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
    impl_->acceptor.open(ep.protocol());
    // Must precede bind(); it allows a fixed port to be taken again while old connections on it
    // are still in TIME_WAIT.
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    // With port 0 the system picks a free one, so the number is read back from the socket.
    impl_->port = impl_->acceptor.local_endpoint().port();
    reset();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

Standin::~Standin() { stop(); }

std::uint16_t Standin::port() const { return impl_->port; }

std::string Standin::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Standin::script(const std::string& method, const std::string& path, Response response) {
    // resolve() copies the handler for each request; sharing the response keeps that cheap, and
    // each call still returns a copy of its own.
    auto shared = std::make_shared<Response>(std::move(response));
    route(method, path, [shared](const RecordedRequest&) { return *shared; });
}

// Adds to the end of the queue. These answers are used before a script() or route() for the same
// path.
void Standin::script_once(const std::string& method, const std::string& path, Response response) {
    std::lock_guard lock(impl_->mutex);
    impl_->once[{method, path}].push_back(std::move(response));
}

// Replaces an earlier handler for the same method and path. Handlers run on connection threads,
// possibly several at once, so state they share needs its own lock.
void Standin::route(const std::string& method, const std::string& path, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(handler);
}

void Standin::on_websocket(const std::string& path, WebSocketHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->ws_routes[path] = std::move(handler);
}

void Standin::set_fallback(RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

void Standin::require_key(std::optional<std::string> key) {
    std::lock_guard lock(impl_->mutex);
    impl_->key = std::move(key);
}

// A copy, so the caller can go through it while requests keep arriving.
std::vector<RecordedRequest> Standin::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> Standin::requests_to(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->recorded)
        if (r.path == path) out.push_back(r);
    return out;
}

std::optional<RecordedRequest> Standin::last_request(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    // Searches from the newest entry back.
    for (auto it = impl_->recorded.rbegin(); it != impl_->recorded.rend(); ++it)
        if (it->path == path) return *it;
    return std::nullopt;
}

bool Standin::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The count is tested before waiting, so requests that are already in return at once. It
    // covers everything logged since the last reset, on all paths; on timeout the result is false
    // unless the count was reached.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

// Two requests on one kept connection count once, which is how a test can see reuse.
std::size_t Standin::accepted_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

void Standin::on_control(const std::string& method, const std::string& path, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->control_routes[{method, path}] = std::move(handler);
}

// Hooks run in the order they were added, on each later reset; the one in the constructor comes
// too early for them.
void Standin::after_reset(std::function<void()> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->reset_hooks.push_back(std::move(hook));
}

void Standin::reset() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(impl_->mutex);
        // Copied and not moved, because the hooks are needed again at the next reset. They run
        // without the lock and after the defaults are back, so a hook can add routes of its own.
        hooks = impl_->reset_hooks;
    }
    reset_routes();
    for (auto& hook : hooks) hook();
}

// Done under one hold of the lock, so no request sees a half-cleared state. Control routes and
// hooks are kept, and open connections stay open.
void Standin::reset_routes() {
    std::lock_guard lock(impl_->mutex);
    impl_->once.clear();
    impl_->routes.clear();
    impl_->ws_routes.clear();
    impl_->fallback = nullptr;
    impl_->key.reset();
    impl_->recorded.clear();
    impl_->accepted = 0;
    static const char* const kDefaults[][2] = {
        {"POST", "/v1/chat/completions"}, {"POST", "/v1/stt/transcribe"}, {"POST", "/v1/stt/warm"},
        {"POST", "/v1/embeddings"},       {"GET", "/v1/usage"},           {"POST", "/v1/prep/chat"},
        {"POST", "/v1/prep/refine"},      {"POST", "/v1/prep/fetch-jd"},  {"POST", "/v1/prep/research"},
    };
    for (const auto& d : kDefaults) impl_->routes[{d[0], d[1]}] = &Standin::default_response;
}

// Must not be called from a handler, since it would then join its own thread. It waits for
// handlers that are still running.
void Standin::stop() {
    // Only the first call does the work, so the destructor can follow an explicit stop().
    if (impl_->stopping.exchange(true)) return;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Once this thread is gone no connection can be added, and the acceptor can be closed without
    // another thread using it.
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    beast::error_code ec;
    impl_->acceptor.close(ec);
    std::list<std::shared_ptr<Impl::Conn>> conns;
    {
        std::lock_guard lock(impl_->conns_mutex);
        // Taken out of the shared list so that the joins below happen without the lock.
        conns.swap(impl_->conns);
    }
    // All connections are cut before the first join, so their threads wind down side by side and
    // not one after another.
    for (auto& c : conns) c->cut();
    for (auto& c : conns) {
        if (c->thread.joinable()) c->thread.join();
    }
}

}  // namespace quorvel::testing
