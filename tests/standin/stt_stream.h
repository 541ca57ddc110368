#pragma once
// The stand-in's speech websocket "/v1/stt/stream": records every frame a
// client sends (text, binary and close, in order, per connection) and answers
// with scripted frames at fixed points of the conversation: when the
// connection opens, after the first frame, after every "reset" and "commit".
// A script step can also pause, close the connection with a status, cut it
// without a close frame, or stall: stop reading (so the client's writes back
// up) until the test releases it, then cut the connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin.h"

namespace quorvel::testing {

struct SttFrame {
    enum class Kind { Text, Binary, Close };
    Kind kind = Kind::Text;
    std::string data;  // the payload of a text or binary frame
    // Close only: the status the client sent (0 when the frame had none).
    std::uint16_t close_code = 0;
    // When the stand-in had read the frame (steady clock, which is the
    // system's monotonic clock, so other processes can compare).
    std::chrono::steady_clock::time_point received{};
};

struct SttAction {
    enum class Kind { Send, Pause, Close, Drop, Stall };
    Kind kind = Kind::Send;
    std::string text;                      // Send: a text frame
    std::uint16_t code = 1000;             // Close: the status sent
    std::chrono::milliseconds delay{0};    // Pause

    static SttAction send(std::string text) { return {Kind::Send, std::move(text), 1000, {}}; }
    static SttAction pause(std::chrono::milliseconds d) { return {Kind::Pause, {}, 1000, d}; }
    static SttAction close(std::uint16_t code = 1000) { return {Kind::Close, {}, code, {}}; }
    static SttAction drop() { return {Kind::Drop, {}, 1000, {}}; }
    static SttAction stall() { return {Kind::Stall, {}, 1000, {}}; }
};

// {"type":"partial","text":...} and friends.
std::string stt_partial(const std::string& text);
std::string stt_final(const std::string& text);
std::string stt_error(const std::string& message);

struct SttStreamScript {
    std::vector<SttAction> on_open;       // right after the upgrade
    std::vector<SttAction> after_config;  // after the connection's first frame
    std::vector<SttAction> on_reset;      // after every {"type":"reset"}
    std::vector<SttAction> on_commit;     // after every {"type":"commit"}
};

struct SttSession {
    RecordedRequest request;  // the upgrade request
    std::vector<SttFrame> frames;
    bool ended = false;     // the service's side of the connection is finished
    bool dropped = false;   // it was cut by a Drop or Stall step
    bool stalled = false;   // a Stall step has stopped reading
};

class SttStreamService {
public:
    // Serves "/v1/stt/stream" on `standin` (register again after Standin::reset).
    explicit SttStreamService(Standin& standin);
    // Releases every stalled connection.
    ~SttStreamService();
    SttStreamService(const SttStreamService&) = delete;
    SttStreamService& operator=(const SttStreamService&) = delete;

    void set_script(SttStreamScript script);
    void attach(Standin& standin);

    std::vector<SttSession> sessions() const;
    std::size_t session_count() const;
    bool wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout) const;
    // Until session `index` has at least `count` frames.
    bool wait_for_frames(std::size_t index, std::size_t count, std::chrono::milliseconds timeout) const;
    // Until the service's side of session `index` is finished.
    bool wait_for_end(std::size_t index, std::chrono::milliseconds timeout) const;
    // Until session `index` has stopped reading at a Stall step.
    bool wait_for_stall(std::size_t index, std::chrono::milliseconds timeout) const;
    // Ends every Stall, now and later: those connections are cut.
    void release_stalls();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::testing
