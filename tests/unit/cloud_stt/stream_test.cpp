// The speech stream against the stand-in service on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/app_context.h"
#include "cloud_stt/stream_slot.h"
#include "cloud_stt/stream_tasks.h"
#include "standin/standin.h"
#include "standin/stt_stream.h"
#include "support/fake_window_host.h"

using namespace quorvel;
using namespace quorvel::cloud_stt;
using namespace quorvel::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDisconnected = "Cloud STT stream disconnected";

// One application for the whole binary: stream tasks outlive single tests.
struct App {
    TaskRuntime runtime;
    FakeWindowHost host;
    // Members are built in declaration order: the context takes the runtime and host above it, and
    // the recorder below needs the context's event bus.
    AppContext ctx{runtime, host, AppPaths::under(std::filesystem::temp_directory_path() / "quorvel-cloud-stt-test")};
    EventRecorder events{ctx.events};
    App() { register_commands(ctx); }
};

// The application is allocated once and never deleted, so no static destructor pulls it away from
// a stream task that is still running at exit.
App& app() {
    static App* a = new App();
    return *a;
}

// Keeps the recorded order, so a test can check how events of different kinds interleave.
std::vector<std::string> names(const std::vector<EventRecorder::Entry>& all) {
    std::vector<std::string> out;
    for (const auto& e : all) out.push_back(e.event);
    return out;
}

// Service errors travel under the same event name, so only payloads equal to the disconnect text
// are counted.
std::size_t disconnects() {
    std::size_t n = 0;
    for (const auto& p : app().events.payloads("cloud-stt-error"))
        if (p == kDisconnected) ++n;
    return n;
}

// Polls every 5 ms. The extra call after the deadline catches a condition that became true during
// the last sleep, and still checks once when the timeout is zero.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

class StreamTest : public ::testing::Test {
protected:
    // Declared before the service, which is constructed on top of it and therefore also destroyed
    // first.
    Standin standin;
    SttStreamService service{standin};
    std::size_t other_streams = 0;  // streams a test opened elsewhere than the stand-in

    void SetUp() override {
        app();
        ::setenv("APP_ENDPOINT", standin.base_url().c_str(), 1);
        ::setenv("API_ACCESS_KEY", "test-key-7f3", 1);
        // The previous TearDown has waited for its streams to report their end, so clearing here
        // leaves a clean count for this test.
        app().events.clear();
    }

    void TearDown() override {
        // The answer is ignored on purpose: the test may have stopped its stream already, or the
        // stream may have died, in which case stop reports an error.
        app().ctx.commands.call("stop_cloud_stt_stream", Json::object());
        // Every connection that was opened reports its end exactly once.
        for (std::size_t i = 0; i < service.session_count(); ++i) EXPECT_TRUE(service.wait_for_end(i, 5s)) << i;
        const std::size_t streams = service.session_count() + other_streams;
        // Waits for at least the expected number first, because the disconnect event may trail the
        // end of the connection as the service sees it.
        EXPECT_TRUE(wait_until([&] { return disconnects() >= streams; }));
        // Gives a surplus report time to arrive; the exact comparison after it would otherwise
        // miss a stream that reports its end twice.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(disconnects(), streams);
    }

    Answer start(Json args) { return app().ctx.commands.call("start_cloud_stt_stream", std::move(args)); }
    Answer stop() { return app().ctx.commands.call("stop_cloud_stt_stream", Json::object()); }
};

}  // namespace

TEST_F(StreamTest, FramesReachTheServiceInQueueOrder) {
    SttStreamScript script;
    // Only the commit is answered, and it is queued last, so the final event shows that the whole
    // queue has been through.
    script.on_commit = {SttAction::send(stt_final("what is a mutex"))};
    service.set_script(script);

    auto started = start({{"sampleRate", 48000}, {"sttMode", "groq_only"}});
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_TRUE(started.value.is_null());
    EXPECT_TRUE(is_cloud_stream_active());

    std::vector<float> chunk(1024);
    // A ramp from -0.5 (i = 0) through 0 (i = 512) to 0.4990234375 (i = 1023). The values are all
    // different and exact in a float, so swapped or altered samples show up in an equality check.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i) / 1024.0f - 0.5f;
    std::stop_source stop_source;
    ASSERT_TRUE(queue_reset(stop_source.get_token()));
    ASSERT_TRUE(queue_audio(chunk, stop_source.get_token()));
    // A second, much shorter chunk shows that each call becomes a frame of its own size, neither
    // padded nor merged with its neighbour.
    ASSERT_TRUE(queue_audio(std::span<const float>(chunk).first(3), stop_source.get_token()));
    ASSERT_TRUE(queue_commit(stop_source.get_token()));

    ASSERT_TRUE(app().events.wait_for("cloud-transcription-final", 1, 5000));
    EXPECT_EQ(app().events.payloads("cloud-transcription-final"), std::vector<Json>{"what is a mutex"});

    auto stopped = stop();
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_TRUE(stopped.value.is_null());
    EXPECT_FALSE(is_cloud_stream_active());
    // The sessions are read only after the connection has ended, so that the client's Close frame
    // is part of the record.
    ASSERT_TRUE(service.wait_for_end(0, 5s));
    ASSERT_TRUE(app().events.wait_for("cloud-stt-error", 1, 5000));
    EXPECT_EQ(app().events.payloads("cloud-stt-error"), std::vector<Json>{kDisconnected});

    auto session = service.sessions().at(0);
    // The upgrade carries only the standard headers and no query.
    EXPECT_EQ(session.request.target, "/v1/stt/stream");
    // Header names are case-insensitive and their order carries no meaning, so they are lowered
    // and sorted. Comparing the complete list makes one additional header fail the test.
    std::vector<std::string> header_names;
    for (const auto& h : session.request.headers) {
        std::string n = h.name;
        for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        header_names.push_back(n);
    }
    std::sort(header_names.begin(), header_names.end());
    EXPECT_EQ(header_names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                                      "sec-websocket-version", "upgrade"}));
    EXPECT_EQ(session.request.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(session.request.header("Host"), "127.0.0.1:" + std::to_string(standin.port()));

    // Config, reset, two audio frames, commit and Close. The config comes from the start command
    // itself and precedes anything queued.
    ASSERT_EQ(session.frames.size(), 6u);
    EXPECT_EQ(session.frames[0].kind, SttFrame::Kind::Text);
    EXPECT_EQ(session.frames[0].data,
              R"({"type":"config","sample_rate":48000,"api_token":"test-key-7f3","app_version":"0.1.30",)"
              R"("stt_mode":"groq_only"})");
    EXPECT_EQ(session.frames[1].kind, SttFrame::Kind::Text);
    EXPECT_EQ(session.frames[1].data, R"({"type":"reset"})");
    EXPECT_EQ(session.frames[2].kind, SttFrame::Kind::Binary);
    // 1024 samples of 4 bytes each; the short chunk further down gives 3 * 4 = 12.
    ASSERT_EQ(session.frames[2].data.size(), 4096u);
    // The bytes are compared with the encoder's output and then decoded independently, since an
    // encoding mistake shared by both sides of the first check would go unnoticed.
    EXPECT_EQ(std::memcmp(session.frames[2].data.data(), samples_to_le_bytes(chunk).data(), 4096), 0);
    float back[1024];
    std::memcpy(back, session.frames[2].data.data(), 4096);  // this host is little-endian
    EXPECT_EQ(std::vector<float>(back, back + 1024), chunk);
    EXPECT_EQ(session.frames[3].kind, SttFrame::Kind::Binary);
    EXPECT_EQ(session.frames[3].data.size(), 12u);
    EXPECT_EQ(session.frames[4].data, R"({"type":"commit"})");
    EXPECT_EQ(session.frames[5].kind, SttFrame::Kind::Close);
    EXPECT_EQ(session.frames[5].close_code, 0);  // no status, no reason
}

// Tells absent from empty: a null sttMode leaves its key out of the config just as a missing one
// does, while an empty prompt is still sent as an empty string.
TEST_F(StreamTest, OptionalConfigKeysAsGiven) {
    auto started = start({{"sampleRate", 16000}, {"language", "de"}, {"prompt", ""}, {"sttMode", nullptr}});
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(service.wait_for_frames(0, 1, 5s));
    EXPECT_EQ(service.sessions()[0].frames[0].data,
              R"({"type":"config","sample_rate":16000,"api_token":"test-key-7f3","app_version":"0.1.30",)"
              R"("language":"de","prompt":""})");
}

TEST_F(StreamTest, ServiceErrorsAndPartialsKeepTheStreamOpen) {
    SttStreamScript script;
    // Six messages lead to four events. An error without a message is reported with an empty text,
    // the empty partial is dropped, and of the two finals without words, one null and one empty,
    // just one is reported, as an empty string.
    script.after_config = {SttAction::send(R"({"type":"error"})"), SttAction::send(stt_partial("")),
                           SttAction::send(stt_partial("tell me")), SttAction::send(stt_error("rate limited")),
                           SttAction::send(R"({"type":"final","text":null})"), SttAction::send(stt_final(""))};
    script.on_commit = {SttAction::send(stt_final("tell me about yourself"))};
    service.set_script(script);
    ASSERT_TRUE(start({{"sampleRate", 44100}}).ok);
    // This first final comes after both errors, so the commit below goes to a stream that has
    // already been through them.
    ASSERT_TRUE(app().events.wait_for("cloud-transcription-final", 1, 5000));

    // Still open after the errors: a commit is answered.
    ASSERT_TRUE(queue_commit({}));
    ASSERT_TRUE(app().events.wait_for("cloud-transcription-final", 2, 5000));
    // The fifth name belongs to the answer to the commit; the four before it come from the burst
    // after the config.
    EXPECT_EQ(names(app().events.all()),
              (std::vector<std::string>{"cloud-stt-error", "cloud-transcription-partial", "cloud-stt-error",
                                        "cloud-transcription-final", "cloud-transcription-final"}));
    EXPECT_EQ(app().events.payloads("cloud-stt-error"), (std::vector<Json>{"", "rate limited"}));
    EXPECT_EQ(app().events.payloads("cloud-transcription-partial"), std::vector<Json>{"tell me"});
    EXPECT_EQ(app().events.payloads("cloud-transcription-final"), (std::vector<Json>{"", "tell me about yourself"}));
    EXPECT_TRUE(is_cloud_stream_active());
}

TEST_F(StreamTest, DroppedConnectionCountsAsClosed) {
    SttStreamScript script;
    // The connection is cut with no Close frame, and the client is expected to report the same
    // text as for an orderly end.
    script.on_commit = {SttAction::drop()};
    service.set_script(script);
    ASSERT_TRUE(start({{"sampleRate", 48000}}).ok);
    ASSERT_TRUE(queue_reset({}));
    ASSERT_TRUE(queue_commit({}));
    ASSERT_TRUE(app().events.wait_for("cloud-stt-error", 1, 5000));
    // Leaves time for a duplicate report before the exact comparison.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app().events.payloads("cloud-stt-error"), std::vector<Json>{kDisconnected});

    // The next utterance takes the upload route instead of vanishing into a dead stream.
    EXPECT_FALSE(is_cloud_stream_active());
    EXPECT_FALSE(queue_reset({}));
    // The first stop still finds the ended stream and reports it as closed. That also clears it
    // away, so the second stop succeeds like one without any stream.
    auto first = stop();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, "cloud STT stream closed");
    auto second = stop();
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(disconnects(), 1u);
}

TEST_F(StreamTest, ServiceClosingTheStreamEndsItOnce) {
    SttStreamScript script;
    // The partial sent just before the Close must still be delivered; the end of the stream may
    // not overtake it.
    script.after_config = {SttAction::send(stt_partial("bye")), SttAction::close(1000)};
    service.set_script(script);
    ASSERT_TRUE(start({{"sampleRate", 48000}}).ok);
    ASSERT_TRUE(app().events.wait_for("cloud-stt-error", 1, 5000));
    EXPECT_EQ(app().events.payloads("cloud-transcription-partial"), std::vector<Json>{"bye"});
    // Polled because the disconnect event and the change of the active state need not become
    // visible at the same moment. That the end is reported only once is checked by TearDown.
    EXPECT_TRUE(wait_until([] { return !is_cloud_stream_active(); }));
}

TEST_F(StreamTest, SecondStartReplacesTheFirst) {
    ASSERT_TRUE(start({{"sampleRate", 48000}}).ok);
    ASSERT_TRUE(queue_reset({}));
    // Config and reset have to arrive before the replacement starts; this fixes the old session at
    // two frames, so its third can only be the Close.
    ASSERT_TRUE(service.wait_for_frames(0, 2, 5s));
    ASSERT_TRUE(start({{"sampleRate", 16000}}).ok);

    // The old stream is closed and reports its end; the new one takes the audio.
    ASSERT_TRUE(service.wait_for_end(0, 5s));
    ASSERT_TRUE(app().events.wait_for("cloud-stt-error", 1, 5000));
    ASSERT_TRUE(queue_commit({}));
    // Two frames on the second session are its own config and the commit, which shows that queued
    // commands now go to the new stream.
    ASSERT_TRUE(service.wait_for_frames(1, 2, 5s));
    auto sessions = service.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    ASSERT_EQ(sessions[0].frames.size(), 3u);
    EXPECT_EQ(sessions[0].frames[2].kind, SttFrame::Kind::Close);
    EXPECT_NE(sessions[1].frames[0].data.find("\"sample_rate\":16000"), std::string::npos);
    EXPECT_EQ(sessions[1].frames[1].data, R"({"type":"commit"})");
    EXPECT_TRUE(is_cloud_stream_active());
}

// Three opens fail in different ways while a stream is running. The running stream may be replaced
// only by one that really opened.
TEST_F(StreamTest, FailedOpenLeavesTheRunningStreamAlone) {
    ASSERT_TRUE(start({{"sampleRate", 48000}}).ok);

    // Nothing listens on this port.
    boost::asio::io_context ioc;
    // Port 0 lets the system pick a free port. Closing the acceptor again leaves a port number at
    // which a connection is refused.
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto closed_port = probe.local_endpoint().port();
    probe.close();
    ::setenv("APP_ENDPOINT", ("http://127.0.0.1:" + std::to_string(closed_port)).c_str(), 1);
    auto refused = start({{"sampleRate", 48000}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.starts_with("STT stream connect failed: ")) << refused.error;

    // A handshake the service answers with an HTTP status names it.
    ::setenv("APP_ENDPOINT", (standin.base_url() + "/elsewhere").c_str(), 1);
    auto declined = start({{"sampleRate", 48000}});
    EXPECT_FALSE(declined.ok);
    EXPECT_TRUE(declined.error.starts_with("STT stream connect failed: ")) << declined.error;
    EXPECT_NE(declined.error.find("404"), std::string::npos) << declined.error;

    // No host at all.
    ::setenv("APP_ENDPOINT", "", 1);
    auto hostless = start({{"sampleRate", 48000}});
    EXPECT_FALSE(hostless.ok);
    EXPECT_TRUE(hostless.error.starts_with("STT stream connect failed: ")) << hostless.error;

    // The first stream is still in the slot and takes the reset as its second frame after the
    // config. The session count stays at 1 because no failed open became a session.
    EXPECT_TRUE(is_cloud_stream_active());
    ASSERT_TRUE(queue_reset({}));
    ASSERT_TRUE(service.wait_for_frames(0, 2, 5s));
    EXPECT_EQ(service.session_count(), 1u);
}

// Arguments are checked before a connection is attempted: a missing key, a negative rate and a
// mode of the wrong type each name the offending argument and leave the service without a session.
TEST_F(StreamTest, BadArgumentsOpenNothing) {
    auto missing = start(Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error,
              "invalid args `sampleRate` for command `start_cloud_stt_stream`: command start_cloud_stt_stream missing "
              "required key sampleRate");
    auto negative = start({{"sampleRate", -1}});
    EXPECT_FALSE(negative.ok);
    EXPECT_TRUE(negative.error.starts_with("invalid args `sampleRate`")) << negative.error;
    auto bad_mode = start({{"sampleRate", 48000}, {"sttMode", 3}});
    EXPECT_FALSE(bad_mode.ok);
    EXPECT_TRUE(bad_mode.error.starts_with("invalid args `sttMode`")) << bad_mode.error;
    EXPECT_EQ(service.session_count(), 0u);
}

TEST_F(StreamTest, StopWithoutStreamIsQuiet) {
    auto a = stop();
    auto b = stop();
    EXPECT_TRUE(a.ok && a.value.is_null());
    EXPECT_TRUE(b.ok && b.value.is_null());
    // An event from a background task would come late, so the check for silence waits a little.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(app().events.all().empty());
}

TEST_F(StreamTest, SimultaneousStartsLeaveOneStream) {
    auto a = std::async(std::launch::async, [&] { return start({{"sampleRate", 48000}}); });
    auto b = std::async(std::launch::async, [&] { return start({{"sampleRate", 48000}}); });
    // Both calls succeed, including the one whose stream is replaced by the other; being replaced
    // is not a failed start.
    ASSERT_TRUE(a.get().ok);
    ASSERT_TRUE(b.get().ok);
    ASSERT_TRUE(service.wait_for_sessions(2, 5s));
    // Exactly one of the two was closed; the other is the one in the slot.
    ASSERT_TRUE(app().events.wait_for("cloud-stt-error", 1, 5000));
    // Indexes two sessions without a check, which holds because the test has already waited for
    // both. Either start may win, so it counts ended sessions and does not ask which one ended.
    auto ended = [&] {
        auto sessions = service.sessions();
        return (sessions[0].ended ? 1 : 0) + (sessions[1].ended ? 1 : 0);
    };
    EXPECT_TRUE(wait_until([&] { return ended() >= 1; }));
    // Reaching one ended session is not enough: if the starts closed each other's streams, the
    // second end would follow shortly, and this pause lets it show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ended(), 1);
    EXPECT_EQ(disconnects(), 1u);
    EXPECT_TRUE(is_cloud_stream_active());
}

namespace {

// A websocket endpoint whose opening handshake waits until released, so a
// test can act while a start is still opening its stream.
class SlowHandshakeServer {
public:
    // The acceptor listens once constructed, so base_url() is usable at once. The thread starts in
    // the body because serve() uses the promises, which are declared after thread_ and would not
    // exist yet in the initializer list.
    SlowHandshakeServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    // A handshake still being held is let go first; joining a thread that waits for the release
    // would never return.
    ~SlowHandshakeServer() {
        release();
        if (thread_.joinable()) thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    // Called by the test and again by the destructor. The flag keeps the second call from setting
    // the promise twice, which would throw.
    void release() {
        std::lock_guard lock(mutex_);
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }
    // Can be called only once per server, since a promise hands out its future a single time;
    // wait_done() uses a shared future and may be repeated.
    bool wait_connected() { return connected_.get_future().wait_for(5s) == std::future_status::ready; }
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool wait_done() { return done_future_.wait_for(5s) == std::future_status::ready; }

private:
    void serve() {
        namespace beast = boost::beast;
        boost::asio::ip::tcp::socket socket(ioc_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        // Signalled when the TCP connection is in but before the upgrade is answered, so a caller
        // that waits for it knows the client is in the middle of opening.
        connected_.set_value();
        release_.get_future().wait();
        if (!ec) {
            beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
            ws.accept(ec);
            while (!ec) {
                beast::flat_buffer buffer;
                ws.read(buffer, ec);
                // Locked only after the blocking read has returned, so frames() never has to wait
                // for the network.
                std::lock_guard lock(mutex_);
                if (!ec) frames_.push_back(beast::buffers_to_string(buffer.data()));
                else if (ec == beast::websocket::error::closed) frames_.push_back("<close>");
            }
        }
        // Set last on every path, so the frames are complete once wait_done() returns true.
        done_.set_value();
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    bool released_ = false;
    std::promise<void> release_;
    std::promise<void> connected_;
    std::promise<void> done_;
    // Must stay below done_, from which it is initialized.
    std::shared_future<void> done_future_ = done_.get_future().share();
    std::vector<std::string> frames_;
};

}  // namespace

TEST_F(StreamTest, StopDuringOpenLeavesNoStreamOpen) {
    ASSERT_TRUE(start({{"sampleRate", 48000}}).ok);  // an older stream, on the stand-in

    SlowHandshakeServer slow;
    ::setenv("APP_ENDPOINT", slow.base_url().c_str(), 1);
    auto opening = std::async(std::launch::async, [&] { return start({{"sampleRate", 22050}}); });
    ASSERT_TRUE(slow.wait_connected());

    auto stopped = stop();  // the user stops listening while the start is still opening
    EXPECT_TRUE(stopped.ok) << stopped.error;
    // Stop acts on the older stream immediately and does not wait for the pending open.
    EXPECT_TRUE(service.wait_for_end(0, 5s));

    slow.release();
    auto started = opening.get();
    // The late start still answers with success, although its stream is closed at once and never
    // reaches the slot.
    EXPECT_TRUE(started.ok) << started.error;
    EXPECT_FALSE(is_cloud_stream_active());
    {
        // The handle is shared with the commands and may only be read under the slot's lock.
        // Checking it directly shows that the slot is empty, not merely holding a dead stream.
        std::lock_guard lock(cloud_stream_slot().lock);
        EXPECT_FALSE(cloud_stream_slot().handle.has_value());
    }
    // The stream that finished opening late was closed, not left running.
    ASSERT_TRUE(slow.wait_done());
    auto frames = slow.frames();
    // The late stream gets its config and then the Close, with nothing in between.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].find("\"sample_rate\":22050"), std::string::npos);
    EXPECT_EQ(frames[1], "<close>");
    // One disconnect from the older stream and one from the late stream.
    EXPECT_TRUE(wait_until([] { return disconnects() == 2; }));
    other_streams = 1;
}

TEST_F(StreamTest, APeerThatNeverAnswersTheUpgradeFailsTheOpenInBoundedTime) {
    // The kernel accepts the TCP connection into the backlog; nobody ever
    // reads the upgrade request.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    ::setenv("APP_ENDPOINT", ("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port())).c_str(), 1);
    // Run on another thread so that the test can put a limit on the wait for an open that hangs.
    auto opened = std::async(std::launch::async, [&] { return start({{"sampleRate", 48000}}); });
    ASSERT_EQ(opened.wait_for(kConnectTimeout + 20s), std::future_status::ready) << "the open never ends";
    Answer a = opened.get();
    EXPECT_FALSE(a.ok);
    // Beast's own timeout text follows the prefix. An open that fails this way emits no disconnect
    // event, which TearDown verifies by expecting zero.
    EXPECT_EQ(a.error, "STT stream connect failed: The socket was closed due to a timeout");
    EXPECT_FALSE(is_cloud_stream_active());
}

TEST_F(StreamTest, APeerThatNeverAnswersTheCloseIsCutOff) {
    SttStreamScript script;
    script.after_config = {SttAction::stall()};
    service.set_script(script);
    ASSERT_TRUE(start({{"sampleRate", 48000}}).ok);
    // Stop is sent only once the service is known to have stalled; earlier, the Close might still
    // be answered normally.
    ASSERT_TRUE(service.wait_for_stall(0, 5s));
    auto stopped = stop();
    EXPECT_TRUE(stopped.ok) << stopped.error;
    // The close frame goes unanswered: the client gives up on the connection
    // by itself, and its end is reported once.
    EXPECT_TRUE(app().events.wait_for("cloud-stt-error", 1, static_cast<int>((kCloseTimeout + 20s) / 1ms)));
    EXPECT_EQ(app().events.payloads("cloud-stt-error"), std::vector<Json>{kDisconnected});
    // Lets the stalled session run on to its end, which TearDown waits for.
    service.release_stalls();
}

TEST_F(StreamTest, AReplacingStartClosesTheOldStreamOutsideTheSlot) {
    // The old stream cannot take its Close (its channel is full behind a
    // stalled connection): the new stream is in use meanwhile.
    struct Stalled : StreamSender {
        // Reports when send() has been entered and holds it there until released. It copes with a
        // single call only, since entering twice would set the promise again.
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        bool send(StreamCommand, std::stop_token) override {
            entered.set_value();
            released.wait();
            return false;  // the old stream ended while it waited
        }
    };
    auto old = std::make_shared<Stalled>();
    {
        std::lock_guard lock(cloud_stream_slot().lock);
        // Placed in the slot by hand with no connection behind it, so this old stream adds no
        // disconnect event to TearDown's count.
        cloud_stream_slot().handle = CloudSttHandle{old};
    }
    auto started = std::async(std::launch::async, [&] { return start({{"sampleRate", 48000}}); });
    // From here on the start is known to be inside the old stream's send(), blocked on the Close.
    old->entered.get_future().wait();
    // These checks run while that send() is still blocked. If the start held the slot's lock
    // during it, the queue calls would block too and the test would hang.
    EXPECT_TRUE(wait_until([] { return is_cloud_stream_active(); }));
    EXPECT_TRUE(queue_reset({}));
    EXPECT_TRUE(service.wait_for_frames(0, 2, 5s));
    // Has to come before started.get(), because the start returns only after the old stream's
    // send() does.
    old->release.set_value();
    EXPECT_TRUE(started.get().ok);
}
