#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::cloud_stt {

// A peer that stops reading (or answering) must not hold the stream up: these
// bound the connection's network waits. A connection that exceeds one is
// closed, which ends its incoming frames like any other lost connection.
// Connecting: TCP, TLS and the opening handshake together (name resolution
// is bounded by the system resolver's own time-outs).
inline constexpr std::chrono::seconds kConnectTimeout{5};
// Writing one frame out.
inline constexpr std::chrono::seconds kWriteTimeout{2};
// From the close frame to the peer's answer to it.
inline constexpr std::chrono::seconds kCloseTimeout{3};

// One client websocket connection. Before `read_until_end` runs, only
// `write_first_text` may be used. Afterwards the reading thread drives all
// I/O and the write calls may be made from one other thread, one at a time.
class WsConnection {
public:
    virtual ~WsConnection() = default;

    // Writes a text frame on the caller's thread; used once, before reading
    // starts. Empty on success, else the client's description of the fault.
    virtual std::string write_first_text(const std::string& text) = 0;

    // Each writes one frame and waits until it is out; false when the
    // connection is closed or broken, or the frame could not be written out
    // within kWriteTimeout (the connection is closed then).
    virtual bool write_text(const std::string& text) = 0;
    virtual bool write_binary(const std::vector<std::uint8_t>& bytes) = 0;
    // Starts the closing handshake with a close frame without status or
    // reason; does not wait for the peer's answer. A peer that has not
    // answered within kCloseTimeout has the connection closed.
    virtual bool write_close() = 0;

    // Reads frames on the calling thread until the incoming frames end (the
    // closing handshake completed, or the connection was closed, broken or
    // failed); `on_text` gets every text frame. Pings are answered here.
    virtual void read_until_end(const std::function<void(const std::string&)>& on_text) = 0;
};

// Connects to a "ws://" or "wss://" URL directly (no proxy) and performs the
// opening handshake with only the standard upgrade headers. TLS checks the
// server certificate against the system's trusted roots and the host name.
// On failure returns null and sets `error` to a description of the fault.
std::shared_ptr<WsConnection> connect_websocket(const std::string& url, std::string& error);

}  // namespace quorvel::cloud_stt
