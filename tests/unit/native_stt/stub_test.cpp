// The bridge that ships with the application: no recogniser, no locales.
#include <gtest/gtest.h>

#include "capture_fixture.h"
#include "native_stt/locales.h"
#include "native_stt/native_bridge.h"

using namespace quorvel;
using namespace quorvel::native_stt;
using namespace native_test;

// Goes through the command, not the function, so the JSON form and the row order are checked as
// well. The exact dumps pin the member order, and row 26 shows that non-ASCII letters are sent as
// UTF-8 and not as escapes.
TEST(NativeStub, LocaleCommandAnswersWithTheFallbackTable) {
    auto& app = capture_app();
    auto answer = app.ctx.commands.call("list_native_stt_locales", Json::object());
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.value.size(), 34u);
    // The delimiter j is needed because the label ends in )" and would close a plain raw string
    // early.
    EXPECT_EQ(answer.value[0].dump(), R"j({"id":"en-US","label":"English (United States) (en-US)"})j");
    EXPECT_EQ(answer.value[26].dump(), "{\"id\":\"nb-NO\",\"label\":\"Norwegian Bokm\u00e5l (Norway) (nb-NO)\"}");
    EXPECT_EQ(answer.value[33].dump(), R"j({"id":"fil-PH","label":"Filipino (Philippines) (fil-PH)"})j");
    for (std::size_t i = 0; i < 34; ++i) {
        const auto& row = fallback_native_locales()[i];
        EXPECT_EQ(answer.value[i]["id"], row.id);
        // Every label ends with its own id in parentheses.
        EXPECT_TRUE(row.label.ends_with("(" + row.id + ")")) << row.label;
    }
}

// Creation returns either a bridge or an error text; with the shipped bridge the text is what
// comes back, even for a valid rate and locale.
TEST(NativeStub, CreatingARecogniserReportsItUnavailable) {
    EventBus bus;
    auto created = create_native_speech_bridge(bus, 48000, std::string("en-US"));
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_EQ(std::get<std::string>(created), kUnavailableMessage);
    EXPECT_TRUE(std::get<std::string>(created).starts_with("Windows Speech is unavailable on this PC."));
}

// Same shared application as in the other capture tests, so events are cleared before each test
// and the capture is stopped after it, leaving the slot free for the next start.
class StubCapture : public ::testing::Test {
protected:
    CaptureApp& app = capture_app();
    void SetUp() override { app.events.clear(); }
    void TearDown() override { app.stop_capture(); }
};

// No recogniser can be created, so no utterance opens and each loud chunk tries again. The 5 and 2
// loud chunks of the signal give 7 errors, and neither "speech-start" nor "speech-discarded"
// appears.
TEST_F(StubCapture, EverySpeechChunkReportsTheEngineUnavailable) {
    platform::fake::FakeLoopbackBackend::Config config;
    config.sample_rate = 48000;
    config.samples = Signal().quiet(20).loud(5).quiet(40).loud(2).quiet(5).samples;
    app.device->set_config(config);

    auto started = app.ctx.commands.call("start_native_stt_capture", {{"localeBcp47", "en-US"}});
    ASSERT_TRUE(started.ok) << started.error;
    // The input ends by itself: the loop empties the slot, the flag stays set.
    ASSERT_TRUE(wait_until([&] { return !app.state().has_task(); }));
    // The flag therefore does not tell whether a task is running; has_task() does, and the second
    // start at the end succeeds although the flag was left set.
    EXPECT_TRUE(app.state().capturing());

    auto errors = app.events.payloads("native-stt-error");
    ASSERT_EQ(errors.size(), 7u);
    for (const auto& e : errors) EXPECT_EQ(e, kUnavailableMessage);
    EXPECT_TRUE(app.events.payloads("speech-start").empty());
    // The event's payload is the device's sample rate.
    EXPECT_EQ(app.events.payloads("capture-started"), std::vector<Json>{48000});
    EXPECT_TRUE(app.events.payloads("speech-discarded").empty());

    // With the slot empty a new start goes through.
    auto again = app.ctx.commands.call("start_native_stt_capture", Json::object());
    EXPECT_TRUE(again.ok) << again.error;
}

// The stalled device has no samples and does not end, which keeps the first task in its slot;
// otherwise the second start might find the slot empty and succeed.
TEST_F(StubCapture, OneCaptureAtATime) {
    platform::fake::FakeLoopbackBackend::Config config;
    config.after = platform::fake::FakeLoopbackBackend::AfterData::Stall;
    config.no_data_timeout = std::chrono::seconds(30);
    app.device->set_config(config);
    ASSERT_TRUE(app.ctx.commands.call("start_native_stt_capture", {{"deviceId", "default"}}).ok);
    auto second = app.ctx.commands.call("start_native_stt_capture", Json::object());
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "Capture already running");
    EXPECT_TRUE(app.state().has_task());

    app.stop_capture();
    EXPECT_FALSE(app.state().has_task());
    EXPECT_FALSE(app.state().capturing());
    // The refused start left no event behind: there is one "capture-started", from the first call,
    // and the stop adds its own.
    EXPECT_EQ(event_names(app.events), (std::vector<std::string>{"capture-started", "capture-stopped"}));
}

// A missing or empty id, or "default" in either letter case tried here, picks the output marked as
// default; a real id picks that output. After that come two starts that must fail without leaving
// a capture behind.
TEST_F(StubCapture, DeviceChoiceAndRateLimits) {
    platform::fake::FakeLoopbackBackend::Config config;
    config.outputs = {{"speakers", "Speakers", true}, {"headset", "Headset", false}};
    app.device->set_config(config);
    // The device is shared and its list of opened outputs keeps growing across tests, so only the
    // entries after this point are compared.
    const std::size_t before = app.device->opened_devices().size();
    for (Json args : {Json::object(), Json{{"deviceId", ""}}, Json{{"deviceId", "default"}},
                      Json{{"deviceId", "Default"}}, Json{{"deviceId", "headset"}}}) {
        ASSERT_TRUE(app.ctx.commands.call("start_native_stt_capture", args).ok) << args.dump();
        // Without this stop the next round would be refused, as a capture could still be running.
        app.stop_capture();
    }
    auto opened = app.device->opened_devices();
    EXPECT_EQ(std::vector<std::string>(opened.begin() + before, opened.end()),
              (std::vector<std::string>{"speakers", "speakers", "speakers", "speakers", "headset"}));

    // Removes the starts and stops of the loop, so the empty list below shows that a refused rate
    // sends no event at all.
    app.events.clear();
    config.sample_rate = 192000;
    app.device->set_config(config);
    auto refused = app.ctx.commands.call("start_native_stt_capture", Json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Invalid sample rate: 192000. Expected 8000-96000 Hz");
    EXPECT_FALSE(app.state().capturing());
    EXPECT_FALSE(app.state().has_task());
    EXPECT_TRUE(app.events.all().empty());

    // Back to a valid rate, so that the start gets past the rate check and the failure seen is the
    // device's own, wrapped in the message below.
    config.sample_rate = 48000;
    config.init_error = "device unplugged";
    app.device->set_config(config);
    auto failed = app.ctx.commands.call("start_native_stt_capture", Json::object());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Failed to access system audio: device unplugged");
    EXPECT_FALSE(app.state().capturing());
}
