/*
 * Plays a scripted conversation on each speech websocket connection and logs what the client
 * sends, so that tests can wait for a certain point in it. The registered handler runs serve() on
 * the connection's thread: it opens a session entry, runs the opening steps, then alternates
 * between reading a frame and running the steps that frame calls for. Connection threads and tests
 * meet in one State, where changes to sessions and to the stall flag are made under the mutex and
 * followed by a notify, which wakes the wait functions.
 */
#include "standin/stt_stream.h"

#include <thread>

namespace quorvel::testing {

std::string stt_partial(const std::string& text) { return StandinJson{{"type", "partial"}, {"text", text}}.dump(); }
std::string stt_final(const std::string& text) { return StandinJson{{"type", "final"}, {"text", text}}.dump(); }
std::string stt_error(const std::string& message) {
    return StandinJson{{"type", "error"}, {"message", message}}.dump();
}

struct SttStreamService::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    SttStreamScript script;
    std::vector<SttSession> sessions;
    bool stalls_released = false;

    // Sessions are addressed by index, not by reference, because another connection's push_back
    // can reallocate the vector. Entries are never removed, so an index stays valid.
    template <class F>
    void update(std::size_t index, F change) {
        {
            std::lock_guard lock(mutex);
            change(sessions[index]);
        }
        cv.notify_all();
    }

    // `done` is evaluated with the mutex held, so it must not lock it again. On timeout the result
    // is its last value.
    template <class P>
    bool wait(std::chrono::milliseconds timeout, P done) const {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return done(); });
    }

    // Runs the steps; false when the connection is finished by one of them.
    bool run(WebSocketSession& ws, std::size_t index, const std::vector<SttAction>& steps) {
        for (const auto& step : steps) {
            switch (step.kind) {
                case SttAction::Kind::Send: ws.send_text(step.text); break;
                case SttAction::Kind::Pause: std::this_thread::sleep_for(step.delay); break;
                case SttAction::Kind::Close:
                    ws.close(step.code);
                    // Set after the close call, so wait_for_end returns only once that call is
                    // done. Returning false makes serve() stop reading, so the client's answering
                    // close frame is not recorded.
                    update(index, [](SttSession& s) { s.ended = true; });
                    return false;
                case SttAction::Kind::Drop:
                    ws.drop();
                    update(index, [](SttSession& s) {
                        s.ended = true;
                        s.dropped = true;
                    });
                    return false;
                case SttAction::Kind::Stall: {
                    update(index, [](SttSession& s) { s.stalled = true; });
                    {
                        std::unique_lock lock(mutex);
                        // The flag is never set back, so after one release later Stall steps cut
                        // their connection without waiting.
                        cv.wait(lock, [&] { return stalls_released; });
                    }
                    ws.drop();
                    update(index, [](SttSession& s) {
                        s.ended = true;
                        s.dropped = true;
                    });
                    return false;
                }
            }
        }
        return true;
    }

    void serve(WebSocketSession& ws) {
        std::size_t index;
        SttStreamScript steps;
        {
            std::lock_guard lock(mutex);
            index = sessions.size();
            sessions.push_back(SttSession{ws.request(), {}, false, false, false});
            // The copy lets the steps run without the lock and means set_script only affects
            // connections served later.
            steps = script;
        }
        cv.notify_all();
        if (!run(ws, index, steps.on_open)) return;
        bool first = true;
        for (;;) {
            auto message = ws.read();
            // Taken before update() locks the mutex, so contention does not shift the recorded
            // time.
            const auto received = std::chrono::steady_clock::now();
            if (!message) {
                auto code = ws.close_code();
                update(index, [&](SttSession& s) {
                    if (code) s.frames.push_back(SttFrame{SttFrame::Kind::Close, {}, *code, received});
                    s.ended = true;
                });
                return;
            }
            SttFrame frame{message->binary ? SttFrame::Kind::Binary : SttFrame::Kind::Text, message->data, 0, received};
            // Recorded before the reply runs, so a client that has seen the reply can rely on its
            // frame being listed.
            update(index, [&](SttSession& s) { s.frames.push_back(frame); });
            const std::vector<SttAction>* reply = nullptr;
            // The first frame gets after_config whatever it holds: a "reset" sent first does not
            // run on_reset. Later commands are compared byte for byte, so {"type": "reset"} with a
            // space is recorded but gets no reply.
            if (first) reply = &steps.after_config;
            else if (!message->binary && message->data == R"({"type":"reset"})") reply = &steps.on_reset;
            else if (!message->binary && message->data == R"({"type":"commit"})") reply = &steps.on_commit;
            first = false;
            if (reply && !run(ws, index, *reply)) return;
        }
    }
};

SttStreamService::SttStreamService(Standin& standin) : state_(std::make_shared<State>()) { attach(standin); }

// A thread blocked in a Stall step would otherwise keep waiting, and Standin::stop() joins every
// thread.
SttStreamService::~SttStreamService() { release_stalls(); }

void SttStreamService::release_stalls() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stalls_released = true;
    }
    state_->cv.notify_all();
}

bool SttStreamService::wait_for_stall(std::size_t index, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] { return state_->sessions.size() > index && state_->sessions[index].stalled; });
}

void SttStreamService::attach(Standin& standin) {
    // The handler owns a share of the state and does not capture `this`, so connections can
    // outlive the service object.
    auto state = state_;
    standin.on_websocket("/v1/stt/stream", [state](WebSocketSession& ws) { state->serve(ws); });
}

void SttStreamService::set_script(SttStreamScript script) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(script);
}

std::vector<SttSession> SttStreamService::sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions;
}

std::size_t SttStreamService::session_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions.size();
}

bool SttStreamService::wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] { return state_->sessions.size() >= count; });
}

bool SttStreamService::wait_for_frames(std::size_t index, std::size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] {
        return state_->sessions.size() > index && state_->sessions[index].frames.size() >= count;
    });
}

bool SttStreamService::wait_for_end(std::size_t index, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] { return state_->sessions.size() > index && state_->sessions[index].ended; });
}

}  // namespace quorvel::testing
