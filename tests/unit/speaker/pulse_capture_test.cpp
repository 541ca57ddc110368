// Real system-audio capture against the running PulseAudio server. The
// server and a null sink as its default output are set up outside the test
// (scripts/test.sh); these tests only add and remove their own extra sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/linux/pulse_loopback.h"
#include "speaker/audio_processing.h"
#include "speaker_harness.h"

using namespace quorvel;
using namespace quorvel::speaker;
using namespace quorvel::speaker::testing;

namespace {

// Listing the outputs needs a working connection, so it doubles as the probe. Only the platform's
// own error counts as unreachable; another exception would fail the test instead of skipping it.
bool server_reachable() {
    try {
        platform::PulseLoopbackBackend().output_devices();
        return true;
    } catch (const platform::AudioPlatformError&) {
        return false;
    }
}

// Returns what the command printed, without trailing newlines and spaces, so that it can be
// compared or pasted into another command. The exit status is dropped, and a command that fails to
// start gives an empty string, so callers have to judge by the text.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Counts the server's recording streams that carry the application name, from whatever process
// they come. That is why the tests compare with a count taken beforehand and not with zero. Empty
// output counts as 0.
int our_record_streams() {
    return std::atoi(run("pactl list source-outputs 2>/dev/null | grep -c 'application.name = \"Quorvel\"'").c_str());
}

// A null sink loaded for one test and unloaded at its end.
struct ExtraSink {
    std::string module;
    ExtraSink(const std::string& name, const std::string& extra = "") {
        // On success pactl prints the index of the new module, which unload needs later. On
        // failure nothing reaches standard output, so an empty module means there is no sink.
        module = run("pactl load-module module-null-sink sink_name=" + name + " " + extra + " 2>/dev/null");
    }
    // May be called more than once: clearing the index turns a later call, such as the one from
    // the destructor, into a no-op.
    void unload() {
        if (!module.empty()) run("pactl unload-module " + module);
        module.clear();
    }
    ~ExtraSink() { unload(); }
};

// The real PulseAudio backend behind the commands.
struct PulseHarness {
    // The order of the members matters: ctx is built from runtime and host, and recorder from
    // ctx.events, so each must exist before the next and outlive it.
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(fixture_dir() / "pulse-app")};
    EventRecorder recorder{ctx.events};
    PulseHarness() {
        // Capture goes to the real server, but the opener is a fake.
        ctx.state.manage<SpeakerPlatform>(
            SpeakerPlatform{std::make_shared<platform::PulseLoopbackBackend>(), std::make_shared<platform::fake::FakeOpener>()});
        register_state(ctx);
        register_commands(ctx);
    }
    // A test that stops early can leave a capture running. It is aborted and joined here, before
    // the members it works with are destroyed.
    ~PulseHarness() {
        if (auto handle = ctx.state.get<AudioState>().take_task()) {
            handle->abort();
            handle->join(10000);
        }
    }
    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }
};

// Best normalised correlation of `needle` inside `haystack` over all lags.
double best_match(const std::vector<float>& haystack, const std::vector<float>& needle) {
    double best = 0.0;
    double nn = 0.0;
    for (float x : needle) nn += double(x) * x;
    for (std::size_t lag = 0; lag + needle.size() <= haystack.size(); lag += 1) {
        double dot = 0.0, hh = 0.0;
        for (std::size_t i = 0; i < needle.size(); ++i) {
            dot += double(haystack[lag + i]) * needle[i];
            hh += double(haystack[lag + i]) * haystack[lag + i];
        }
        // A silent window has no energy and would divide zero by zero.
        if (hh > 0) best = std::max(best, dot / std::sqrt(hh * nn));
    }
    return best;
}

}  // namespace

TEST(PulseCapture, SpokenAudioPlayedToTheDefaultOutputArrivesAsSpeechDetected) {
    if (!server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
    PulseHarness h;
    // The phrase is rendered at the rate the capture will report, so sample counts and the
    // correlation can be compared without resampling.
    const auto rate = h.call("get_audio_sample_rate").value.get<std::uint32_t>();
    auto phrase = spoken("Tell me about a time you handled a difficult deadline.", rate, "pulse-deadline");
    ASSERT_FALSE(phrase.empty()) << "espeak-ng or sox missing";
    Timeline t(rate);
    // The silence after the phrase lets the detector see the speech end; the utterance is only
    // reported after that.
    t.silence(0.3).clip("Q", phrase).silence(1.2);
    auto file = fixture_dir() / "pulse-question.wav";
    ASSERT_TRUE(write_wav_file(file, t.samples, rate));

    const int streams_before = our_record_streams();
    ASSERT_TRUE(h.call("start_system_audio_capture", {{"deviceId", "default"}}).ok);
    // Comparing the whole list also proves that the event was sent exactly once.
    EXPECT_EQ(h.recorder.payloads("capture-started"), std::vector<Json>{rate});
    EXPECT_EQ(our_record_streams(), streams_before + 1);

    // paplay returns when playback is over, so the wait below only has to cover the end of the
    // detection.
    ASSERT_EQ(std::system(("paplay " + shell_quote(file.string())).c_str()), 0);
    ASSERT_TRUE(h.recorder.wait_for("speech-detected", 1, 10000));
    auto wav = decode_wav(h.recorder.payloads("speech-detected")[0].get<std::string>());
    EXPECT_EQ(wav.rate, rate);
    // The utterance holds the whole phrase (plus pre-roll and 150 ms of tail).
    EXPECT_GE(wav.samples.size(), phrase.size());
    // The upper bound allows 12288 samples plus one second: at 48000 Hz that is 60288 samples
    // beyond the phrase.
    EXPECT_LE(wav.samples.size(), phrase.size() + 12 * 1024 + rate);
    // What came back is what was played: find a quarter second from the
    // middle of the phrase in the utterance (both halved in rate to keep the
    // search short).
    auto halve = [](const std::vector<float>& in) {
        std::vector<float> out(in.size() / 2);
        // Averaging neighbours halves both lengths, which cuts the search to about a quarter. An
        // odd last sample is left out.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * (in[2 * i] + in[2 * i + 1]);
        return out;
    };
    std::vector<float> got(wav.samples.begin(), wav.samples.end());
    for (float& x : got) x /= 32767.0f;
    const std::size_t mid = phrase.size() / 2;
    // An eighth of a second on either side of the middle: at 48000 Hz 12000 samples, or 6000 after
    // halving. The phrase must be at least a quarter of a second long, or the range would leave
    // it.
    std::vector<float> needle(phrase.begin() + mid - rate / 8, phrase.begin() + mid + rate / 8);
    EXPECT_GT(best_match(halve(got), halve(needle)), 0.9);

    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    EXPECT_EQ(h.recorder.payloads("capture-stopped").size(), 1u);
    EXPECT_EQ(h.call("get_capture_status").value, false);
    // Back to the earlier count, so the stop has closed the recording stream on the server as
    // well.
    EXPECT_EQ(our_record_streams(), streams_before);
}

TEST(PulseCapture, DeviceListsNameTheDefaultSink) {
    if (!server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
    PulseHarness h;
    const std::string default_sink = run("pactl get-default-sink");
    auto outs = h.call("get_output_devices");
    ASSERT_TRUE(outs.ok) << outs.error;
    int defaults = 0;
    for (const auto& d : outs.value) {
        EXPECT_TRUE(d["id"].is_string() && d["name"].is_string());
        if (d["is_default"].get<bool>()) {
            ++defaults;
            EXPECT_EQ(d["id"], default_sink);
        }
    }
    EXPECT_EQ(defaults, 1);
    auto ins = h.call("get_input_devices");
    ASSERT_TRUE(ins.ok) << ins.error;
    // PulseAudio offers each sink's output as a source named after it with ".monitor". Those are
    // not microphones and must not be listed as inputs.
    for (const auto& d : ins.value) EXPECT_EQ(d["id"].get<std::string>().find(".monitor"), std::string::npos);
}

TEST(PulseCapture, ASinkThatDisappearsEndsTheCaptureInOrder) {
    if (!server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
    // Declared before the harness, so it is destroyed after it: if the test ends early, the
    // capture is closed before its sink is unloaded.
    ExtraSink sink("quorvel_test_gone");
    ASSERT_FALSE(sink.module.empty());
    PulseHarness h;
    const int streams_before = our_record_streams();
    ASSERT_TRUE(h.call("start_system_audio_capture", {{"deviceId", "quorvel_test_gone"}}).ok);
    auto& state = h.ctx.state.get<AudioState>();
    EXPECT_TRUE(state.has_task());
    sink.unload();
    // Waits up to 500 * 10 ms = 5 seconds for the loop to notice that its sink is gone.
    for (int i = 0; i < 500 && state.has_task(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(state.has_task());                           // the loop ended by itself
    EXPECT_EQ(h.call("get_capture_status").value, true);     // until the front end stops it
    EXPECT_EQ(our_record_streams(), streams_before);
    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    // The loop ending by itself and the later stop together produce one stopped event, not two.
    EXPECT_EQ(h.recorder.payloads("capture-stopped").size(), 1u);
}

TEST(PulseCapture, ASinkRateOutsideTheSupportedRangeIsRefused) {
    if (!server_reachable()) GTEST_SKIP() << "no PulseAudio server reachable";
    // 192000 Hz is twice the highest accepted rate, so the start has to fail after the device's
    // rate is known.
    ExtraSink sink("quorvel_test_fast", "rate=192000");
    ASSERT_FALSE(sink.module.empty());
    PulseHarness h;
    const int streams_before = our_record_streams();
    auto a = h.call("start_system_audio_capture", {{"deviceId", "quorvel_test_fast"}});
    EXPECT_EQ(a.error, "Invalid sample rate: 192000. Expected 8000-96000 Hz");
    // A refused start must leave no trace: no event, no active status and no recording stream on
    // the server.
    EXPECT_TRUE(h.recorder.all().empty());
    EXPECT_EQ(h.call("get_capture_status").value, false);
    EXPECT_EQ(our_record_streams(), streams_before);
}

TEST(PulseCapture, WithoutAnAudioServerEveryCommandSaysSo) {
    const char* old = std::getenv("PULSE_SERVER");
    // Copied at once, because the setenv below may invalidate the pointer. After that, old only
    // tells whether the variable was set at all, since unset and empty are restored differently.
    std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", ("unix:" + (fixture_dir() / "no-such-socket").string()).c_str(), 1);
    {
        // Lives in its own block, so the harness is gone before the variable is restored. No
        // running server is needed here, hence no skip.
        PulseHarness h;
        auto a = h.call("start_system_audio_capture");
        EXPECT_EQ(a.error, "Failed to access system audio: Connection refused");
        EXPECT_TRUE(h.recorder.all().empty());
        EXPECT_EQ(h.call("get_output_devices").error, "Failed to get output devices: Connection refused");
        EXPECT_EQ(h.call("get_input_devices").error, "Failed to get input devices: Connection refused");
        // The rate query reports no error; it falls back to 44100.
        EXPECT_EQ(h.call("get_audio_sample_rate").value, 44100);
        EXPECT_EQ(h.call("get_capture_status").value, false);
    }
    if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}
