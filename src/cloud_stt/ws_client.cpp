/*
 * Implements a websocket client on Boost.Beast for plain and TLS connections. Connecting parses
 * the URL, then performs TCP, TLS where needed and the upgrade as asynchronous operations, each
 * run to its end on the caller's thread. After that the thread inside read_until_end runs the
 * connection's io_context, and writes from another thread are posted to it, so only that one
 * thread touches the stream. A flag under a mutex tells writers when reading has ended and nothing
 * would run their work. Time limits act by closing the socket, which makes the stalled operation
 * fail through its own handler.
 */
#include "cloud_stt/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <mutex>
#include <optional>

namespace quorvel::cloud_stt {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct ParsedUrl {
    bool secure = false;
    std::string host;         // for name resolution, SNI and certificate checks
    std::string port;         // decimal
    std::string host_header;  // the authority as written in the URL
    std::string target;       // path (and query) of the request
};

std::optional<ParsedUrl> parse_ws_url(const std::string& url, std::string& error) {
    ParsedUrl out;
    std::string_view rest(url);
    if (rest.starts_with("wss://")) {
        out.secure = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else {
        error = "URL scheme not supported";
        return std::nullopt;
    }
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User information is dropped and does not reach the host header. The last '@' counts, so one
    // inside the user part does no harm.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) {
        error = "URL has no host";
        return std::nullopt;
    }
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address contains colons itself, so its port is looked for only after the closing
    // bracket.
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "invalid IPv6 address in URL";
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "invalid URL authority";
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        error = "URL has no host";
        return std::nullopt;
    }
    // A bare trailing colon, as in "host:", also gets the default port. Checking for at most five
    // digits first keeps std::stoul from throwing; 65535 passes and 65536 is refused.
    if (port.empty()) {
        port = out.secure ? "443" : "80";
    } else if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
               std::stoul(std::string(port)) > 65535) {
        error = "invalid port number in URL";
        return std::nullopt;
    }
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    std::string target(tail);
    // The request target must begin with a slash: an empty tail becomes "/" and "?a=1" becomes
    // "/?a=1".
    if (target.empty() || target.front() != '/') target.insert(0, "/");
    out.host = std::string(host);
    out.port = std::string(port);
    out.host_header = std::string(authority);
    out.target = std::move(target);
    return out;
}

// Works for both stream types; the layers differ only in what the constructor passes to ws_, which
// is nothing for a plain stream and the TLS context for a secure one.
template <class Ws>
class Connection final : public WsConnection {
public:
    template <class... A>
    explicit Connection(std::unique_ptr<ssl::context> tls, A&&... args)
        : tls_(std::move(tls)), ws_(ioc_, std::forward<A>(args)...), close_timer_(ioc_) {}

    asio::io_context& ioc() { return ioc_; }
    Ws& ws() { return ws_; }

    std::string write_first_text(const std::string& text) override {
        beast::error_code ec;
        auto& tcp_layer = beast::get_lowest_layer(ws_);
        tcp_layer.expires_after(kWriteTimeout);
        ws_.text(true);
        // The handler writes to a local and the buffer refers to the caller's string; both stay
        // valid because run() below returns only after the write has completed.
        ws_.async_write(asio::buffer(text), [&ec](beast::error_code e, std::size_t) { ec = e; });
        ioc_.run();
        // A context that ran out of work stays stopped; without the restart the run() in
        // read_until_end would return at once.
        ioc_.restart();
        // The deadline would otherwise stay armed and break off a later read on a silent stream.
        tcp_layer.expires_never();
        return ec ? ec.message() : std::string();
    }

    bool write_text(const std::string& text) override {
        // The write's handler holds this copy, which keeps the buffer alive until the write has
        // completed.
        auto payload = std::make_shared<std::string>(text);
        return run_write([this, payload](auto done) {
            // The frame type is stream state, so it is set in the same posted job as the write it
            // applies to.
            ws_.text(true);
            ws_.async_write(asio::buffer(*payload), [payload, done](beast::error_code ec, std::size_t) { done(ec); });
        });
    }

    bool write_binary(const std::vector<std::uint8_t>& bytes) override {
        auto payload = std::make_shared<std::vector<std::uint8_t>>(bytes);
        return run_write([this, payload](auto done) {
            ws_.binary(true);
            ws_.async_write(asio::buffer(*payload), [payload, done](beast::error_code ec, std::size_t) { done(ec); });
        });
    }

    bool write_close() override {
        std::lock_guard lock(mutex_);
        // Once reading has ended nobody runs the context, so a posted close would never execute.
        // True means only that the close was posted.
        if (io_done_) return false;
        // The close completes when the peer answers; nobody waits for that
        // here, and a peer that never answers has the connection closed.
        asio::post(ioc_, [this] {
            close_timer_.expires_after(kCloseTimeout);
            // A cancelled wait arrives with an error and does nothing; only a real expiry cuts the
            // socket.
            close_timer_.async_wait([this](beast::error_code ec) {
                if (!ec) cut();
            });
            ws_.async_close(websocket::close_reason{}, [](beast::error_code) {});
        });
        return true;
    }

    void read_until_end(const std::function<void(const std::string&)>& on_text) override {
        // Keeps run() from returning until the read handler sees an error and releases the guard.
        auto guard = asio::make_work_guard(ioc_);
        beast::flat_buffer buffer;
        // The handlers refer to the guard, the buffer and this function itself, all locals, which
        // is valid because the method does not return before run() has finished. Each completed
        // read starts the next, so at most one is pending.
        std::function<void()> read_next = [&] {
            ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
                if (ec) {
                    {
                        std::lock_guard lock(mutex_);
                        // Set before the guard is released and under the lock writers take to
                        // post. A write therefore either was posted earlier and still gets its
                        // result, or sees the flag and returns false.
                        io_done_ = true;
                    }
                    // A pending close wait counts as work and would hold run() open until it
                    // expired.
                    close_timer_.cancel();
                    // Writes posted before this point still run (and fail); then run() returns.
                    guard.reset();
                    return;
                }
                if (ws_.got_text()) {
                    // An exception from the callback must not skip the lines below, or the buffer
                    // would keep this message and no further read would start.
                    try {
                        on_text(beast::buffers_to_string(buffer.data()));
                    } catch (...) {
                    }
                }
                // async_read appends to the buffer, so without this the next message would arrive
                // glued to this one.
                buffer.consume(buffer.size());
                read_next();
            });
        };
        asio::post(ioc_, read_next);
        for (;;) {
            try {
                // After a handler has thrown, run() may be called again without a restart.
                ioc_.run();
                break;
            } catch (...) {
                // A handler failed; keep driving the remaining work.
            }
        }
        std::lock_guard lock(mutex_);
        io_done_ = true;
    }

private:
    using Done = std::function<void(beast::error_code)>;

    // Runs on the I/O thread: a write that cannot get its frame out in time
    // closes the connection, which fails it.
    template <class Start>
    bool run_write(Start start) {
        auto result = std::make_shared<std::promise<beast::error_code>>();
        auto future = result->get_future();
        {
            std::lock_guard lock(mutex_);
            // Checked and posted under one lock, so reading cannot end between the two steps and
            // leave the caller waiting for a job that nobody runs.
            if (io_done_) return false;
            asio::post(ioc_, [this, start, result] {
                // Each write has its own timer, kept alive by the completion handler. If the write
                // finishes first, the cancel makes the wait end with an error and the socket stays
                // open. If two seconds pass first, the socket is closed, the write fails and the
                // caller gets false.
                auto timer = std::make_shared<asio::steady_timer>(ioc_, kWriteTimeout);
                timer->async_wait([this](beast::error_code ec) {
                    if (!ec) cut();
                });
                start(Done([result, timer](beast::error_code ec) {
                    timer->cancel();
                    result->set_value(ec);
                }));
            });
        }
        // Blocks until the I/O thread delivers the result. It must not be reached from the on_text
        // callback, which runs on that very thread and would wait for itself.
        return !future.get();
    }

    // Closes the socket at once (I/O thread): every pending operation fails.
    void cut() {
        beast::get_lowest_layer(ws_).close();
    }

    // The declaration order matters: members are destroyed in reverse, so the stream and the timer
    // go before the context they run on, and the stream goes before the TLS context it uses.
    asio::io_context ioc_;
    std::unique_ptr<ssl::context> tls_;
    Ws ws_;
    asio::steady_timer close_timer_;
    std::mutex mutex_;
    bool io_done_ = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Gives, for example, "HTTP error: 401 Unauthorized", or just "HTTP error: 401" when the response
// has no reason phrase.
std::string http_error_text(const websocket::response_type& res) {
    std::string reason(res.reason());
    std::string text = "HTTP error: " + std::to_string(res.result_int());
    if (!reason.empty()) text += " " + reason;
    return text;
}

// Must be called before the upgrade, since the header decorator and the compression offer take
// effect in the opening handshake.
template <class Ws>
void configure(Ws& ws) {
    // Only the standard upgrade headers go out: no user agent, no extension.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
    websocket::permessage_deflate pmd;
    pmd.client_enable = false;
    pmd.server_enable = false;
    ws.set_option(pmd);
    // Switches off Beast's own handshake and idle limits and its keep-alive pings. The limits come
    // from the TCP layer's deadline while connecting and from the timers of the single operations
    // afterwards.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws.auto_fragment(false);  // one command, one frame
}

// Runs the connection's queued operations to their end on this thread.
void run_pending(asio::io_context& ioc) {
    ioc.run();
    ioc.restart();
}

// Resolves the host and opens the TCP connection. From here to the end of
// the opening handshake one deadline applies (kConnectTimeout).
template <class Conn>
bool connect_tcp(Conn& conn, const ParsedUrl& url, std::string& error) {
    beast::error_code ec;
    tcp::resolver resolver(conn.ioc());
    // This lookup is synchronous and runs before the deadline is set, so its time does not count
    // against it.
    auto endpoints = resolver.resolve(url.host, url.port, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    auto& tcp_layer = beast::get_lowest_layer(conn.ws());
    // The deadline is absolute and carries over to the later operations: if connecting takes one
    // second, four are left for TLS and the upgrade together.
    tcp_layer.expires_after(kConnectTimeout);
    tcp_layer.async_connect(endpoints, [&ec](beast::error_code e, const tcp::endpoint&) { ec = e; });
    run_pending(conn.ioc());
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

// Success also lifts the connect deadline; on failure it stays, and the caller drops the
// connection.
template <class Conn>
bool upgrade(Conn& conn, const ParsedUrl& url, std::string& error) {
    websocket::response_type res;
    beast::error_code ec;
    // The asynchronous form keeps the response of a refused upgrade.
    conn.ws().async_handshake(res, url.host_header, url.target, [&ec](beast::error_code e) { ec = e; });
    run_pending(conn.ioc());
    if (!ec) {
        // An open stream may stay silent for as long as the user listens.
        beast::get_lowest_layer(conn.ws()).expires_never();
        return true;
    }
    // A response that was read and refuses the upgrade names its status.
    if (ec == websocket::error::upgrade_declined) error = http_error_text(res);
    else
        error = ec.message();
    return false;
}

}  // namespace

std::shared_ptr<WsConnection> connect_websocket(const std::string& url, std::string& error) {
    auto parsed = parse_ws_url(url, error);
    if (!parsed) return nullptr;
    beast::error_code ec;

    if (!parsed->secure) {
        auto conn = std::make_shared<Connection<PlainWs>>(nullptr);
        if (!connect_tcp(*conn, *parsed, error)) return nullptr;
        configure(conn->ws());
        if (!upgrade(*conn, *parsed, error)) return nullptr;
        return conn;
    }

    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    tls->set_default_verify_paths(ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    tls->set_verify_mode(ssl::verify_peer);
    // Taken before the pointer is moved into the connection. The context object itself does not
    // move, so the reference stays valid and the stream can be built on it.
    ssl::context& tls_ref = *tls;
    auto conn = std::make_shared<Connection<TlsWs>>(std::move(tls), tls_ref);
    auto& tls_stream = conn->ws().next_layer();
    // The server name goes out in the first TLS message, so it has to be set before the handshake.
    // On failure OpenSSL leaves the reason in its error queue.
    if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), parsed->host.c_str())) {
        error = beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()).message();
        return nullptr;
    }
    tls_stream.set_verify_mode(ssl::verify_peer);
    // Verifying the chain alone would accept a valid certificate issued for a different host; this
    // callback also compares the name, during the handshake.
    tls_stream.set_verify_callback(ssl::host_name_verification(parsed->host));

    if (!connect_tcp(*conn, *parsed, error)) return nullptr;
    // Runs under the deadline that connect_tcp set.
    tls_stream.async_handshake(ssl::stream_base::client, [&ec](beast::error_code e) { ec = e; });
    run_pending(conn->ioc());
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    configure(conn->ws());
    if (!upgrade(*conn, *parsed, error)) return nullptr;
    return conn;
}

}  // namespace quorvel::cloud_stt
