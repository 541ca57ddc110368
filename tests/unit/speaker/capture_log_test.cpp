// What the capture writes to the application log: the latency lines of the
// loop (stages, pair order, durations and the segment numbering shared by
// utterances and continuous recordings) and the capture commands' own lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "app_log/app_log.h"
#include "speaker_harness.h"

using namespace quorvel;
using namespace quorvel::speaker;
using namespace quorvel::speaker::testing;
using Fake = platform::fake::FakeLoopbackBackend;

namespace {

// Gives one test a fresh log directory with latency logging switched on, and undoes both at the
// end. Leftovers of an earlier run are wiped first, because the tests count lines from the start
// of the file.
class LatencyLog {
public:
    LatencyLog() : dir_(fixture_dir() / "latency-log") {
        std::filesystem::remove_all(dir_);
        setenv("QUORVEL_LATENCY_LOG", "1", 1);
        app_log::init(dir_);
    }
    ~LatencyLog() {
        // The log is shut down before its directory is removed, so it is not writing there any
        // more.
        app_log::shutdown();
        unsetenv("QUORVEL_LATENCY_LOG");
        std::filesystem::remove_all(dir_);
    }

    // The latency lines written so far, from "[latency]" to the line's end.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& line : all()) {
            auto at = line.find("[latency] stage=");
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }

    // Every line so far without its date and time: "[target][LEVEL] text".
    std::vector<std::string> all() {
        // The log is closed for the read and opened again afterwards. Reopening keeps the earlier
        // lines: the first test reads four lines, then five after one more recording. Call this
        // only when no capture is running, or lines written in between could be lost.
        app_log::shutdown();
        std::ifstream in(dir_ / "quorvel.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            // "[date][time]" comes first.
            auto at = line.find("][", line.find("][") + 2);
            out.push_back(at == std::string::npos ? line : line.substr(at + 1));
        }
        app_log::init(dir_);
        return out;
    }

private:
    std::filesystem::path dir_;
};

// Builds the signal from (count, level) pairs: {3, 0.0f} with a hop of 400 gives 1,200 zero
// samples.
std::vector<float> chunks(std::initializer_list<std::pair<int, float>> parts, int hop) {
    std::vector<float> out;
    for (auto [count, value] : parts) out.insert(out.end(), static_cast<std::size_t>(count * hop), value);
    return out;
}

// Returns 0 when the line has no segment number, which is why the first test insists on a value
// above 0.
std::uint64_t segment_of(const std::string& line) {
    std::smatch m;
    std::regex re("segment=([0-9]+)");
    if (!std::regex_search(line, m, re)) return 0;
    return std::stoull(m[1]);
}

}  // namespace

TEST(CaptureLatency, UtteranceLinesCarryDurationAndSamplesAndNumbersAreShared) {
    LatencyLog log;
    // Hop 400 without pre-roll: 14 quiet chunks (5,600 samples) stay below the
    // 150 ms kept at 48 kHz, so nothing is trimmed and the lengths are exact.
    const int hop = 400;
    Fake::Config c;
    c.sample_rate = 48000;
    // The utterances are 166 + 14 = 180 chunks, or 72,000 samples, and 111 + 14 = 125 chunks, or
    // 50,000 samples. The three quiet chunks in front are not counted, as pre-roll is off.
    c.samples = chunks({{3, 0.0f}, {166, 0.2f}, {14, 0.0f}, {111, 0.2f}, {14, 0.0f}}, hop);
    Json vad = vad_config_to_json(VadConfig{});
    vad["hop_size"] = hop;
    vad["pre_speech_chunks"] = 0;
    {
        // The inner scope destroys the harness before the log is read and reopened.
        SpeakerHarness h(c);
        ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", vad}}).ok);
        ASSERT_TRUE(h.wait_task_gone());
        ASSERT_EQ(h.recorder.payloads("speech-detected").size(), 2u);
    }
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    // The starting number is not assumed to be 1; later segments are checked relative to it.
    const std::uint64_t first = segment_of(lines[0]);
    ASSERT_GT(first, 0u);
    EXPECT_EQ(lines[0], "[latency] stage=vad_speech_start segment=" + std::to_string(first));
    // 72,000 samples at 48 kHz: 1500 ms; 50,000 samples: 1041 ms (rounded down).
    EXPECT_EQ(lines[1], "[latency] stage=vad_endpoint segment=" + std::to_string(first) +
                            " duration_ms=1500 samples=72000");
    EXPECT_EQ(lines[2], "[latency] stage=vad_speech_start segment=" + std::to_string(first + 1));
    EXPECT_EQ(lines[3], "[latency] stage=vad_endpoint segment=" + std::to_string(first + 1) +
                            " duration_ms=1041 samples=50000");

    // A continuous recording takes the next number of the same counter.
    Fake::Config tone;
    tone.sample_rate = 16000;
    tone.samples.assign(8000, 0.05f);
    Json continuous = vad_config_to_json(VadConfig{});
    // Turning detection off selects a continuous recording instead of utterances.
    continuous["enabled"] = false;
    {
        SpeakerHarness h(tone);
        ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", continuous}}).ok);
        ASSERT_TRUE(h.recorder.wait_for("continuous-recording-stopped", 1, 10000));
        ASSERT_TRUE(h.wait_task_gone());
    }
    lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[4], m,
                                 std::regex("\\[latency\\] stage=continuous_emit segment=([0-9]+) "
                                            "duration_ms=[0-9]+ samples=8000")))
        << lines[4];
    EXPECT_EQ(std::stoull(m[1]), first + 2);
}

TEST(CaptureLatency, ThirtySecondCapLineHasNoDuration) {
    LatencyLog log;
    // 8 kHz keeps the 30 s of loud audio small: 240,000 samples.
    Fake::Config c;
    c.sample_rate = 8000;
    // 234 chunks are 239,616 samples, still under 240,000; the 235th makes 240,640, and the cap
    // line reports that whole-chunk length. The 236th chunk opens a new segment that the end of
    // input leaves without an endpoint line.
    c.samples = chunks({{236, 0.2f}}, 1024);  // 241,664 samples: over the cap at the 235th chunk
    {
        SpeakerHarness h(c);
        ASSERT_TRUE(h.call("start_system_audio_capture").ok);
        ASSERT_TRUE(h.wait_task_gone());
        EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "speech-start", "speech-detected",
                                                        "speech-start"}));
    }
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::uint64_t first = segment_of(lines[0]);
    EXPECT_EQ(lines[1], "[latency] stage=vad_endpoint_cap segment=" + std::to_string(first) + " samples=240640");
    EXPECT_EQ(lines[2], "[latency] stage=vad_speech_start segment=" + std::to_string(first + 1));
}

TEST(CaptureCommandLog, RestartRefusedRateAndSettingsPageFailures) {
    LatencyLog log;
    // Compares whole lines, so target, level and text must all match.
    auto has = [&](const std::string& line) {
        auto all = log.all();
        return std::find(all.begin(), all.end(), line) != all.end();
    };
    Fake::Config running;
    // The first capture has to be still running when the second start arrives, so the source
    // stalls instead of ending and its timeout is far longer than the test.
    running.after = Fake::AfterData::Stall;
    running.no_data_timeout = std::chrono::seconds(60);
    {
        SpeakerHarness h(running);
        ASSERT_TRUE(h.call("start_system_audio_capture").ok);
        ASSERT_TRUE(h.call("start_system_audio_capture").ok);
        // The commands return the opener's text unchanged, while the log line puts its own prefix
        // before it.
        h.opener->failure = "no handler";
        EXPECT_EQ(h.call("request_microphone_access").error, "no handler");
        EXPECT_EQ(h.call("request_system_audio_access").error, "no handler");
    }
    EXPECT_TRUE(has("[quorvel_lib::speaker::commands][WARN] Capture already running \u2014 stopping before restart"));
    EXPECT_TRUE(has("[quorvel_lib::speaker::commands][ERROR] Failed to open microphone settings: no handler"));
    EXPECT_TRUE(has("[quorvel_lib::speaker::commands][ERROR] Failed to open sound settings: no handler"));

    Fake::Config fast = running;
    fast.sample_rate = 192000;
    {
        SpeakerHarness h(fast);
        EXPECT_FALSE(h.call("start_system_audio_capture").ok);
    }
    EXPECT_TRUE(has("[quorvel_lib::speaker::commands][ERROR] Invalid sample rate: 192000"));
}
