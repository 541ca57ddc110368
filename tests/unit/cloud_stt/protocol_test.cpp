/*
 * Checks the speech-to-text stream from the texts on the wire to the threads that queue commands
 * for it. The first tests compare the URL, the outgoing frames and the reading of server frames
 * with exact results. The rest follow a command on its way: the queue functions take the handle
 * from one process-wide slot, the handle passes the command to its StreamSender, and ChannelSender
 * puts it into a bounded CommandChannel. Two test senders, one that records and one that blocks,
 * are put into the slot to show what is sent and which locks are held meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "bridge/event_bus.h"
#include "cloud_stt/command_channel.h"
#include "cloud_stt/stream.h"
#include "cloud_stt/stream_slot.h"
#include "cloud_stt/stream_tasks.h"

using namespace quorvel;
using namespace quorvel::cloud_stt;
using namespace std::chrono_literals;

TEST(CloudSttUrl, DerivedFromTheBaseUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://api.example.com///", "wss://api.example.com/v1/stt/stream"},
        {"https://api.example.com", "wss://api.example.com/v1/stt/stream"},
        {"http://localhost:8080/api/", "ws://localhost:8080/api/v1/stt/stream"},
        {"api.example.com", "wss://api.example.com/v1/stt/stream"},
        {"HTTPS://api.example.com", "wss://HTTPS://api.example.com/v1/stt/stream"},
        {"", "wss:///v1/stt/stream"},
        {"https://", "wss://https:/v1/stt/stream"},
        {"ftp://host", "wss://ftp://host/v1/stt/stream"},
    };
    for (const auto& [base, url] : cases) EXPECT_EQ(cloud_stt_url(base), url) << base;
}

TEST(ClientConfig, KeysInOrderAndOptionalKeysLeftOut) {
    ClientConfigMessage c;
    c.sample_rate = 48000;
    c.api_token = "key";
    c.app_version = "0.1.30";
    c.stt_mode = "groq_only";
    EXPECT_EQ(client_config_json(c),
              R"({"type":"config","sample_rate":48000,"api_token":"key","app_version":"0.1.30","stt_mode":"groq_only"})");

    c.language = "en";
    // A prompt that is set but empty is still written: whether the value is present decides, not
    // whether it has text. Both new keys go before stt_mode, so the order does not depend on when
    // they were set.
    c.prompt = "";
    EXPECT_EQ(client_config_json(c),
              R"({"type":"config","sample_rate":48000,"api_token":"key","app_version":"0.1.30","language":"en",)"
              R"("prompt":"","stt_mode":"groq_only"})");

    ClientConfigMessage bare;
    // The largest 32-bit unsigned value must come out as it is, not as a negative number. The
    // token below checks the escaping of a quote, a backslash and a newline, and app_version is
    // written even when empty.
    bare.sample_rate = 4294967295u;
    bare.api_token = "a\"b\\c\n";
    EXPECT_EQ(client_config_json(bare),
              R"({"type":"config","sample_rate":4294967295,"api_token":"a\"b\\c\n","app_version":""})");
}

TEST(ControlFrames, ExactTexts) {
    EXPECT_EQ(kResetFrame, R"({"type":"reset"})");
    // The size is checked apart from the text because it must not count a closing NUL, which would
    // make it 17.
    EXPECT_EQ(kResetFrame.size(), 16u);
    EXPECT_EQ(kCommitFrame, R"({"type":"commit"})");
    EXPECT_EQ(kCommitFrame.size(), 17u);
}

TEST(ServerMessage, ReadOrIgnored) {
    struct Case {
        const char* frame;
        bool ok;
        const char* type = "";
        const char* text = "";
        const char* message = "";
    };
    // A missing text or message reads as empty, but one that is present with null or a number
    // rejects the whole frame. A repeated type or text rejects it too, while repeats inside an
    // unknown key do no harm. The type's value is not checked here, so "Final" is read like any
    // other.
    const Case cases[] = {
        {R"({"type":"final"})", true, "final", "", ""},
        {R"(  {"type":"final","text":"hi"}  )", true, "final", "hi", ""},
        {R"({"type":"final","text":null})", false},
        {R"({"type":"partial","text":"so far","confidence":0.5})", true, "partial", "so far", ""},
        {R"({"type":"error","message":"quota"})", true, "error", "", "quota"},
        {R"({"type":"error","message":3})", false},
        {R"({"text":"no type"})", false},
        {R"({"type":null})", false},
        {R"({"type":"final","type":"partial"})", false},
        {R"({"type":"final","text":"a","text":"b"})", false},
        {R"({"type":"final","nested":{"a":1,"a":2}})", true, "final", "", ""},
        {R"({"type":"final"} x)", false},
        {R"(["type","final"])", false},
        {"not json", false},
        {"", false},
        {R"({"type":"Final"})", true, "Final", "", ""},
    };
    // Text after a NUL byte is text after the object like any other.
    EXPECT_FALSE(parse_server_message(std::string(R"({"type":"final","text":"hi"})") + '\0' + "{garbage"));
    // These frames are built as std::string because the table's C strings would end at the NUL and
    // hide what follows it.
    EXPECT_FALSE(parse_server_message(std::string(R"({"type":"final"})") + '\0'));
    // The 200 brackets are balanced, so the JSON is well formed and is refused for its depth
    // alone.
    EXPECT_FALSE(parse_server_message("{\"type\":\"final\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}"));
    for (const auto& c : cases) {
        auto m = parse_server_message(c.frame);
        // This has to be an ASSERT: the lines below use the message, which a frame wrongly refused
        // would not have.
        ASSERT_EQ(m.has_value(), c.ok) << c.frame;
        if (!m) continue;
        EXPECT_EQ(m->type, c.type) << c.frame;
        EXPECT_EQ(m->text, c.text) << c.frame;
        EXPECT_EQ(m->message, c.message) << c.frame;
    }
}

TEST(ServerMessage, EventsForTheWindows) {
    EventBus bus;
    EventRecorder rec(bus);
    // Nine frames give five events. An empty partial is dropped, while an empty final and an error
    // without a message are still published with an empty payload. "Final" can be parsed but
    // matches no event, and the frames with null text or no JSON publish nothing.
    for (const char* frame : {R"({"type":"partial","text":""})", R"({"type":"partial","text":"hel"})",
                              R"({"type":"final","text":""})", R"({"type":"error"})", R"({"type":"Final","text":"x"})",
                              R"({"type":"final","text":null})", R"({"type":"error","message":"busy"})",
                              R"({"type":"final","text":"hello there"})", "garbage"})
        handle_server_frame(bus, frame);
    auto all = rec.all();
    std::vector<std::pair<std::string, Json>> got;
    for (auto& e : all) got.emplace_back(e.event, e.payload);
    std::vector<std::pair<std::string, Json>> want = {
        {"cloud-transcription-partial", "hel"}, {"cloud-transcription-final", ""}, {"cloud-stt-error", ""},
        {"cloud-stt-error", "busy"},            {"cloud-transcription-final", "hello there"},
    };
    EXPECT_EQ(got, want);
}

TEST(CommandChannel, FullChannelMakesTheSenderWaitWithoutLosingCommands) {
    auto channel = std::make_shared<CommandChannel>();
    // The 256 sends fill the channel with nobody receiving. Each carries its own number as its one
    // byte, 0 to 255, so a lost or swapped command would show. The empty braces are a stop token
    // that never asks to stop.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(channel->send(StreamCommand::make_audio({std::uint8_t(i)}), {}));
    std::atomic<bool> sent{false};
    std::thread late([&] {
        channel->send(StreamCommand::commit(), {});
        sent = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sent.load());  // the 257th waits for room
    // Taking one command out frees one place, which lets the waiting thread finish; without this
    // the join below would hang.
    auto first = channel->receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->audio, std::vector<std::uint8_t>{0});
    late.join();
    EXPECT_TRUE(sent.load());
    for (int i = 1; i < 256; ++i) {
        auto c = channel->receive();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->audio, std::vector<std::uint8_t>{std::uint8_t(i)});
    }
    // The commit comes out last, behind everything that was queued before it had to wait.
    auto last = channel->receive();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, StreamCommand::Kind::Commit);
}

TEST(CommandChannel, EndsOfTheChannel) {
    // Dropping the sending end: what is queued still comes out, then the end.
    auto channel = std::make_shared<CommandChannel>();
    {
        // The handle owns the only ChannelSender, so the end of this block closes the sending side
        // although the channel object lives on. That is why the third receive below returns
        // nothing instead of waiting.
        CloudSttHandle handle{std::make_shared<ChannelSender>(channel)};
        EXPECT_TRUE(handle.reset());
        EXPECT_TRUE(handle.commit());
    }
    EXPECT_EQ(channel->receive()->kind, StreamCommand::Kind::Reset);
    EXPECT_EQ(channel->receive()->kind, StreamCommand::Kind::Commit);
    EXPECT_FALSE(channel->receive().has_value());

    // The receiver gone: a waiting sender gives up, later sends fail at once.
    auto full = std::make_shared<CommandChannel>(1);
    CloudSttHandle handle{std::make_shared<ChannelSender>(full)};
    ASSERT_TRUE(handle.reset());
    auto waiting = std::async(std::launch::async, [&] { return handle.commit(); });
    std::this_thread::sleep_for(50ms);
    full->close_receiver();
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(handle.is_open());
    EXPECT_FALSE(handle.send_audio({1, 2, 3}));
    // close returns an error text when its command cannot be queued, instead of a plain false.
    EXPECT_EQ(CloudSttHandle::close(handle), std::optional<std::string>("cloud STT stream closed"));

    // A stop request ends a wait for room.
    auto busy = std::make_shared<CommandChannel>(1);
    ASSERT_TRUE(busy->send(StreamCommand::reset(), {}));
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return busy->send(StreamCommand::commit(), stop.get_token()); });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    EXPECT_FALSE(stopped.get());
    // Only the reset is left: the commit that gave up was not queued after all.
    EXPECT_EQ(busy->size(), 1u);
}

namespace {
// Records what the segmentation loop queues.
struct RecordingSender : StreamSender {
    std::mutex mutex;
    std::vector<StreamCommand> got;
    bool open = true;
    bool send(StreamCommand c, std::stop_token) override {
        std::lock_guard lock(mutex);
        if (!open) return false;
        got.push_back(std::move(c));
        return true;
    }
    bool is_open() const override { return open; }
};

// The slot is shared by the whole process, so a handle left behind would reach the next test. The
// destructor also runs when an ASSERT leaves a test early. Declared first, it runs after the
// test's other locals are gone.
struct SlotGuard {
    ~SlotGuard() {
        std::lock_guard lock(cloud_stream_slot().lock);
        cloud_stream_slot().handle.reset();
    }
};
}  // namespace

TEST(CloudStreamSlot, ActiveOnlyWhenUnlockedAndHoldingAnOpenStream) {
    SlotGuard guard;
    auto& slot = cloud_stream_slot();
    EXPECT_FALSE(is_cloud_stream_active());

    auto sender = std::make_shared<RecordingSender>();
    {
        // The block gives the lock back before the check below, which would answer false while the
        // slot is locked.
        std::lock_guard lock(slot.lock);
        slot.handle = CloudSttHandle{sender};
    }
    EXPECT_TRUE(is_cloud_stream_active());

    // Held by someone else (a stop closing the stream): inactive at once, no wait.
    std::promise<void> locked, release;
    std::thread holder([&] {
        std::lock_guard lock(slot.lock);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_FALSE(is_cloud_stream_active());
    release.set_value();
    holder.join();
    EXPECT_TRUE(is_cloud_stream_active());

    // The segmentation loop's calls reach the stored stream as frames' worth of commands.
    const float samples[] = {1.0f, -0.5f, 0.0f};
    std::stop_source stop;
    EXPECT_TRUE(queue_reset(stop.get_token()));
    EXPECT_TRUE(queue_audio(samples, stop.get_token()));
    EXPECT_TRUE(queue_commit(stop.get_token()));
    ASSERT_EQ(sender->got.size(), 3u);
    EXPECT_EQ(sender->got[0].kind, StreamCommand::Kind::Reset);
    EXPECT_EQ(sender->got[1].kind, StreamCommand::Kind::Audio);
    // Each sample becomes four bytes, lowest first: 1.0 is 0x3F800000 and gives 00 00 80 3F, -0.5
    // is 0xBF000000 and gives 00 00 00 BF. Three samples make 12 bytes.
    EXPECT_EQ(sender->got[1].audio,
              (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sender->got[2].kind, StreamCommand::Kind::Commit);

    // A stream whose connection has ended no longer counts: utterances go the upload route.
    sender->open = false;
    EXPECT_FALSE(is_cloud_stream_active());
    EXPECT_FALSE(queue_reset(stop.get_token()));
}

namespace {
// A stream whose channel is full behind a stalled connection: a send waits
// until the test lets it go.
struct StalledSender : StreamSender {
    std::promise<void> entered;
    std::promise<void> release;
    // Both the audio and the later Close wait on this one future, so it has to be shared. It must
    // stay declared after release, from which it is initialized.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> sends{0};
    bool send(StreamCommand, std::stop_token) override {
        // A promise can be set only once, so only the first send reports its arrival; the atomic
        // counter lets exactly one thread see 0.
        if (sends++ == 0) entered.set_value();
        released.wait();
        return true;
    }
};

// True when the slot's lock can be taken now (and gives it back).
bool slot_free() {
    std::unique_lock lock(cloud_stream_slot().lock, std::try_to_lock);
    return lock.owns_lock();
}
}  // namespace

TEST(CloudStreamSlot, AWaitOnAStalledStreamNeverHoldsTheSlot) {
    SlotGuard guard;
    auto& slot = cloud_stream_slot();

    // The segmentation loop queuing audio into the full channel.
    auto stalled = std::make_shared<StalledSender>();
    {
        std::lock_guard lock(slot.lock);
        slot.handle = CloudSttHandle{stalled};
    }
    std::stop_source stop;
    const float samples[] = {0.5f};
    auto queued = std::async(std::launch::async, [&] { return queue_audio(samples, stop.get_token()); });
    // From here on the other thread is known to be inside send(), so the next check shows that
    // queue_audio let go of the slot's lock before sending.
    stalled->entered.get_future().wait();
    EXPECT_TRUE(slot_free());
    EXPECT_TRUE(is_cloud_stream_active());

    // A stop closing that stream: the handle leaves the slot at once, the
    // wait for room in its channel happens outside it.
    auto stopped = std::async(std::launch::async, [] { return stop_cloud_stt_stream(); });
    auto emptied = [&] {
        // Trying the lock instead of waiting for it turns a stop that holds the slot into a
        // failure after 10 seconds, not a hang. The handle is read only when the lock was
        // obtained.
        std::unique_lock lock(slot.lock, std::try_to_lock);
        return lock.owns_lock() && !slot.handle.has_value();
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!emptied() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(emptied()) << "the stop holds the slot while it waits";
    EXPECT_FALSE(is_cloud_stream_active());
    EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);  // still waiting to queue its Close

    // The checks before this line are EXPECTs for a reason: leaving the test early would skip the
    // release, and the futures of std::async would wait for their threads forever.
    stalled->release.set_value();
    EXPECT_TRUE(queued.get());
    // A null value is the stop's plain success, with no error to report.
    EXPECT_TRUE(stopped.get().is_null());
    EXPECT_EQ(stalled->sends.load(), 2);  // the audio, then the Close
}
