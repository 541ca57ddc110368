// The core side of the bridge with a recogniser present (a scripted fake).
#include <gtest/gtest.h>

#include "capture_fixture.h"
#include "fake_speech_bridge.h"
#include "native_stt/locales.h"
#include "native_stt/native_bridge.h"

using namespace quorvel;
using namespace quorvel::native_stt;
using namespace native_test;
using namespace std::chrono_literals;

namespace {
std::vector<std::string> ids(const std::vector<NativeSttLocale>& list) {
    std::vector<std::string> out;
    for (const auto& l : list) out.push_back(l.id);
    return out;
}
}  // namespace

// A list is taken as a whole or not at all: one entry with a missing or null label sends the
// caller to the fallback, as do an empty array, a non-array, broken JSON and NULL. Unknown members
// such as "engine" do no harm.
TEST(NativeLocales, BridgeListOrFallback) {
    const auto fallback = ids(fallback_native_locales());
    struct Case {
        std::optional<std::string> bridge;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {R"([{"id":"en-US","label":"English","engine":"v2"},{"id":"pl-PL","label":"Polski"}])", {"en-US", "pl-PL"}},
        {R"([{"id":"en-US","label":"English"},{"id":"de-DE"}])", fallback},
        {R"([{"id":"en-US","label":null}])", fallback},
        {R"({"id":"en-US","label":"English"})", fallback},
        {"[]", fallback},
        {"not json", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        fake_speech::configure({.locales = c.bridge});
        EXPECT_EQ(ids(list_native_stt_locales()), c.want) << c.bridge.value_or("NULL");
    }

    // The byte FF is not valid UTF-8. It is replaced by U+FFFD and the entry is kept, unlike the
    // malformed lists above.
    fake_speech::configure({.locales = std::string("[{\"id\":\"en-US\",\"label\":\"Engl\xFFish\"}]")});
    auto list = list_native_stt_locales();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].label, "Engl\uFFFDish");
}

TEST(NativeLocales, SlowBridgeGivesTheFallbackAfterTwoSeconds) {
    fake_speech::configure({.locales = std::string(R"([{"id":"en-US","label":"English"}])"), .list_delay = 3s});
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(ids(list_native_stt_locales()), ids(fallback_native_locales()));
    // The limit lies between the two-second cut-off and the three-second delay of the fake, so
    // passing means the call returned before the late answer came.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2900ms);  // did not wait for the late answer
}

// The locale is trimmed of whitespace, including the Unicode spaces U+00A0 and U+3000. If nothing
// is left, the recogniser gets NULL and not an empty string.
TEST(NativeBridge, LocaleHandedToCreate) {
    EventBus bus;
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> passed;
    };
    const Case cases[] = {
        {std::string("  en-GB \t"), std::string("en-GB")},
        {std::string("\u00a0fr-FR\u3000"), std::string("fr-FR")},
        {std::string("   "), std::nullopt},
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fake_speech::configure({});
        // Declared inside the loop so that the bridge is released before the next configure()
        // empties the fake's list; its destroy call needs to find the handle there.
        auto created = create_native_speech_bridge(bus, 44100, c.given);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<NativeSpeechBridge>>(created));
        auto r = fake_speech::recognisers().at(0);
        EXPECT_EQ(r->locale, c.passed) << c.given.value_or("<none>");
        EXPECT_EQ(r->sample_rate, 44100.0);
    }

    fake_speech::configure({});
    // The length 5 keeps the embedded NUL. A C string would be cut to "en", so the bridge refuses
    // the locale, and the zero create count shows that it does so before reaching the recogniser.
    auto nul = create_native_speech_bridge(bus, 48000, std::string("en\0US", 5));
    ASSERT_TRUE(std::holds_alternative<std::string>(nul));
    EXPECT_TRUE(std::get<std::string>(nul).starts_with("Invalid locale string: ")) << std::get<std::string>(nul);
    EXPECT_EQ(fake_speech::create_calls(), 0);

    // Released: destroyed first, no callback is expected afterwards.
    auto created = create_native_speech_bridge(bus, 48000, std::nullopt);
    auto r = fake_speech::recognisers().at(0);
    EXPECT_FALSE(r->destroyed);
    // Assigning a string to the variant destroys the bridge it held. That calls destroy but not
    // finish, so no last result is requested.
    created = std::string();
    EXPECT_TRUE(r->destroyed);
    EXPECT_FALSE(r->finished);
}

// A partial replaces the previous partial, while a final result is kept and later text follows it:
// " What" shows up after the first sentence and is then replaced by "and why". The null result
// sends no event, so eight deliveries give seven payloads.
TEST(NativeBridge, ResultsMergeIntoOneTranscript) {
    EventBus bus;
    EventRecorder rec(bus);
    fake_speech::configure({});
    auto created = create_native_speech_bridge(bus, 48000, std::nullopt);
    auto& bridge = *std::get<std::unique_ptr<NativeSpeechBridge>>(created);

    fake_speech::deliver(0, "tell me", false);
    fake_speech::deliver(0, "tell me about", false);
    fake_speech::deliver(0, "Tell me about yourself.", true);
    fake_speech::deliver(0, " What", false);
    fake_speech::deliver(0, nullptr, true);  // ignored
    // Pieces are joined as delivered, then runs of whitespace shrink to one space and the ends are
    // trimmed. The trailing " \n" here supplies the space before "now"; "now" and "bad" have none
    // between them and come out as "nowbad".
    fake_speech::deliver(0, "  and\twhy \n", true);
    fake_speech::deliver(0, "now", true);
    // C3 opens a two-byte UTF-8 sequence that "(" cannot complete, so that byte alone becomes
    // U+FFFD and the bracket survives.
    fake_speech::deliver(0, "bad \xC3(", true);
    EXPECT_EQ(rec.payloads("native-transcription-partial"),
              (std::vector<Json>{"tell me", "tell me about", "Tell me about yourself.", "Tell me about yourself. What",
                                 "Tell me about yourself. and why", "Tell me about yourself. and why now",
                                 "Tell me about yourself. and why nowbad \uFFFD("}));
    // Taking the transcript also empties it, hence the empty string from the second call.
    EXPECT_EQ(take_native_transcript(bridge.transcript()), "Tell me about yourself. and why nowbad \uFFFD(");
    EXPECT_EQ(take_native_transcript(bridge.transcript()), "");
}

// On means exactly "1", or "true" in any letter case. Nothing is trimmed, so a stray space
// switches it off, and a null pointer stands for an unset variable.
TEST(NativeBridge, DiagnosticsSwitchValues) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"true", true}, {"TRUE", true}, {"tRuE", true}, {nullptr, false}, {"", false},
        {"1 ", false}, {" 1", false}, {"yes", false}, {"true ", false}, {"0", false}, {"truth", false},
    };
    for (const auto& [value, on] : cases) EXPECT_EQ(native_debug_value_enabled(value), on) << (value ? value : "unset");
}

TEST(NativeText, HelpersForTheDiagnostics) {
    EXPECT_EQ(debug_quoted("say \"hi\"\\\n\x01"), R"("say \"hi\"\\\n\u{1}")");
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_optional(std::string("en-US")), R"(Some("en-US"))");
    // Counts characters, not bytes: the last letter takes two bytes in UTF-8, so five bytes count
    // as four.
    EXPECT_EQ(char_count("caf\u00e9"), 4u);
}

// Lengths are in chunks of 1024 samples. At 48000 Hz, 0.6 s of silence is 28.1 chunks and becomes
// 29, 0.15 s of speech 7.03 and becomes 8, 0.3 s of pre-roll 14.06 and becomes 15. The level
// interval is one second rounded down, 46.9 to 46, but at least 1, as the 1000 Hz row shows. At
// 92160 Hz, 0.6 s is exactly 54 chunks and 55 is still expected.
TEST(NativeDetector, LengthsFromTheRate) {
    struct Row {
        std::uint32_t rate, silence, min_speech, pre, levels;
    };
    const Row rows[] = {
        {8000, 5, 2, 3, 7},      {16000, 10, 3, 5, 15},   {22050, 13, 4, 7, 21},   {24000, 15, 4, 8, 23},
        {32000, 19, 5, 10, 31},  {44100, 26, 7, 13, 43},  {48000, 29, 8, 15, 46},  {88200, 52, 13, 26, 86},
        {96000, 57, 15, 29, 93}, {92160, 55, 14, 28, 90}, {1000, 1, 1, 1, 1},
    };
    for (const auto& r : rows) {
        auto l = native_loop_lengths(r.rate);
        EXPECT_EQ(l.silence_chunks, r.silence) << r.rate;
        EXPECT_EQ(l.min_speech_chunks, r.min_speech) << r.rate;
        EXPECT_EQ(l.pre_speech_chunks, r.pre) << r.rate;
        EXPECT_EQ(l.levels_interval, r.levels) << r.rate;
    }
}

// Samples as weak as 0.0029 are gated to zero before measuring, so both levels come out as exactly
// 0.
TEST(NativeDetector, ChunkLevels) {
    std::vector<float> chunk(1024, 0.0f);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = i % 2 ? 0.0029f : -0.0029f;
    auto gated = measure_chunk(chunk.data(), chunk.size());
    EXPECT_EQ(gated.rms, 0.0f);
    EXPECT_EQ(gated.peak, 0.0f);

    std::vector<float> spike(1024, 0.0f);
    // One sample of 0.036 spread over 1024 gives an rms of only 0.036 / 32, about 0.0011, so it is
    // the peak that counts as speech here. The steady 0.0125 below passes by its rms instead, and
    // 0.011 passes by neither.
    spike[500] = 0.036f;
    EXPECT_TRUE(measure_chunk(spike.data(), 1024).speech());
    std::vector<float> steady(1024, 0.0125f);
    EXPECT_TRUE(measure_chunk(steady.data(), 1024).speech());
    std::vector<float> soft(1024, 0.011f);
    EXPECT_FALSE(measure_chunk(soft.data(), 1024).speech());
}

// Runs captures against the scripted recogniser. TearDown stops the capture, because the
// application is shared and refuses a second start while a task is running.
class FakeCapture : public ::testing::Test {
protected:
    CaptureApp& app = capture_app();
    void SetUp() override { app.events.clear(); }
    void TearDown() override { app.stop_capture(); }

    // Script the recogniser with configure() before calling this, since the capture may feed it at
    // once. With `stall_after` the device stays open without data, so the end of input does not
    // finish the utterance; the 30 s timeout is far longer than the test takes.
    void play(const Signal& signal, bool stall_after = false) {
        platform::fake::FakeLoopbackBackend::Config config;
        config.sample_rate = 48000;
        config.samples = signal.samples;
        if (stall_after) {
            config.after = platform::fake::FakeLoopbackBackend::AfterData::Stall;
            config.no_data_timeout = 30s;
        }
        app.device->set_config(config);
        auto started = app.ctx.commands.call("start_native_stt_capture", {{"localeBcp47", " en-US "}});
        ASSERT_TRUE(started.ok) << started.error;
    }
};

TEST_F(FakeCapture, UtteranceBecomesAQuestion) {
    fake_speech::configure({.on_first_feed = {{"what is", false}, {"what is R", false}},
                            .on_finish = {{"What is RAII?", true}}});
    // 2 s of quiet, 10 speech chunks, then silence until the endpoint and beyond.
    play(Signal().quiet(94).loud(10).quiet(40));
    ASSERT_TRUE(app.events.wait_for("native-question-final", 1, 10000));
    EXPECT_EQ(app.events.payloads("native-question-final"), std::vector<Json>{"What is RAII?"});
    // The first two partials come before "speech-start" because the fake delivers them from inside
    // the first feed call, ahead of that event. The third comes from finish, just before the
    // question.
    EXPECT_EQ(event_names(app.events),
              (std::vector<std::string>{"capture-started", "native-transcription-partial",
                                        "native-transcription-partial", "speech-start",
                                        "native-transcription-partial", "native-question-final"}));
    EXPECT_EQ(app.events.payloads("native-transcription-partial"),
              (std::vector<Json>{"what is", "what is R", "What is RAII?"}));

    auto recognisers = fake_speech::recognisers();
    ASSERT_EQ(recognisers.size(), 1u);
    const auto& r = *recognisers[0];
    EXPECT_EQ(r.locale, "en-US");
    EXPECT_EQ(r.sample_rate, 48000.0);
    // The pre-roll (the last 0.3 s of quiet) comes first, in one call, then one
    // call per chunk up to the 29th quiet chunk that ends the utterance.
    ASSERT_FALSE(r.feeds.empty());
    // 15 pre-roll chunks at 48000 Hz times 1024 samples. The 94 quiet chunks are more than enough
    // to fill it, and the older ones are dropped.
    EXPECT_EQ(r.feeds[0], 15360u);
    EXPECT_EQ(r.feeds.size(), 1u + 10u + 29u);
    EXPECT_EQ(r.samples.size(), 15360u + 39u * 1024u);
    // The first sample after the pre-roll is the first loud one, negative because Signal starts
    // that way. This shows that no speech was lost or fed twice at the seam.
    EXPECT_FLOAT_EQ(r.samples[15360], -0.2f);
    // Polled, since the recogniser may be released shortly after the question event has gone out.
    EXPECT_TRUE(wait_until([&] { return r.destroyed; }));
    EXPECT_TRUE(r.finished);
}

// At 48000 Hz an utterance needs 8 speech chunks and ends after 29 quiet ones. The 3 loud chunks
// are therefore discarded, while the 9 that follow become a question.
TEST_F(FakeCapture, ShortOrSilentUtterancesAreDiscarded) {
    fake_speech::configure({.on_finish = {{"uh", true}}});
    play(Signal().quiet(5).loud(3).quiet(30).loud(9).quiet(30));
    ASSERT_TRUE(app.events.wait_for("speech-discarded", 1, 10000));
    ASSERT_TRUE(app.events.wait_for("native-question-final", 1, 10000));
    EXPECT_EQ(app.events.payloads("speech-discarded"), std::vector<Json>{"Audio too short or empty"});
    EXPECT_EQ(app.events.payloads("native-question-final"), std::vector<Json>{"uh"});

    app.events.clear();
    app.stop_capture();
    // Cleared again because stopping can record an event of its own, such as "capture-stopped".
    app.events.clear();
    // With 12 loud chunks the length suffices, so it is the blank transcript that gets this
    // utterance discarded.
    fake_speech::configure({.on_finish = {{"   ", true}}});
    play(Signal().loud(12).quiet(30));
    ASSERT_TRUE(app.events.wait_for("speech-discarded", 1, 10000));
    EXPECT_TRUE(app.events.payloads("native-question-final").empty());
}

// No quiet follows the speech, so the silence endpoint is not reached; the end of the input has to
// finalise the utterance instead.
TEST_F(FakeCapture, InputEndingMidUtteranceStillFinalises) {
    fake_speech::configure({.on_finish = {{"Why this company?", true}}});
    play(Signal().quiet(3).loud(10));
    ASSERT_TRUE(app.events.wait_for("native-question-final", 1, 10000));
    EXPECT_EQ(app.events.payloads("native-question-final"), std::vector<Json>{"Why this company?"});
    // The task clears its own slot when the input ends, but the capturing flag stays set until
    // someone stops the capture.
    EXPECT_TRUE(wait_until([&] { return !app.state().has_task(); }));
    EXPECT_TRUE(app.state().capturing());
}

TEST_F(FakeCapture, StopDropsTheUtteranceInProgress) {
    fake_speech::configure({.on_finish = {{"never", true}}});
    play(Signal().quiet(3).loud(10), /*stall_after=*/true);
    ASSERT_TRUE(app.events.wait_for("speech-start", 1, 10000));
    // One call for the pre-roll plus ten for the loud chunks: all the input has been fed, and the
    // utterance is still open when the stop comes.
    ASSERT_TRUE(wait_until([] { return fake_speech::feed_calls(0) >= 11; }));
    app.stop_capture();
    auto r = fake_speech::recognisers().at(0);
    EXPECT_TRUE(r->destroyed);
    // finish was not called, so the scripted "never" had no way to arrive.
    EXPECT_FALSE(r->finished);
    // Gives a wrongly surviving task time to send a late event before its absence is checked.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(app.events.payloads("native-question-final").empty());
    EXPECT_TRUE(app.events.payloads("speech-discarded").empty());
    EXPECT_EQ(app.events.payloads("capture-stopped").size(), 1u);
}
