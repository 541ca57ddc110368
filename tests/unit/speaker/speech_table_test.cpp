/*
 * Runs a synthetic interview with known clip positions through the segmenter under different
 * settings and checks which clips end up in which utterance. Each table row is tested twice: on
 * the segmenter alone for exact boundaries, then through the capture command on the fake input,
 * where the emitted events must agree with the first result. Two more tests measure the pre-roll
 * and the fixed-length recording mode. All of them skip when the speech tools are missing, which
 * shows as a timeline without clips.
 */
#include <gtest/gtest.h>

#include <functional>

#include "speaker/segmenter.h"
#include "speaker_harness.h"

using namespace quorvel;
using namespace quorvel::speaker;
using namespace quorvel::speaker::testing;
using Fake = platform::fake::FakeLoopbackBackend;

namespace {

constexpr std::uint32_t kRate = 16000;

// One interview-like stretch of system audio with known silences.
Timeline interview(float noise = 0.0f) {
    auto a = spoken("Tell me about a time you handled a difficult deadline.", kRate, "deadline");
    auto b = spoken("What are your main strengths", kRate, "strengths");
    auto c = spoken("and your weaknesses", kRate, "weaknesses");
    auto y = spoken("Yes", kRate, "yes");
    auto q = spoken("Why do you want this job", kRate, "job");
    Timeline t(kRate);
    t.noise_amplitude = noise;
    // The timeline goes back without clips if any part is missing; the tests take that as the sign
    // to skip.
    if (a.empty() || b.empty() || c.empty() || y.empty() || q.empty()) return t;
    // The pauses are set against a hop of 1024 at 16 kHz: 1.5 s is 23 chunks, beyond the default
    // wait of 14, while 0.35 s is about 5.5. B and C therefore merge by default but split when the
    // wait is 4.
    t.silence(1.0).clip("A", a).silence(1.5).clip("B", b).silence(0.35).clip("C", c).silence(1.5);
    t.clip("Y", y).silence(1.5).clip("Q", q, 0.03f).silence(1.5);
    return t;
}

struct Found {
    std::uint64_t speech_start, last_loud_end;
    std::size_t samples;
};

class Collect : public SegmenterListener {
public:
    std::vector<Found> utterances;
    // The comma operator in the callbacks below counts the event and then returns true, so this
    // listener lets the segmenter run to the end of the input.
    int discards = 0, starts = 0;
    bool speech_start(std::uint64_t, std::uint64_t) override { return ++starts, true; }
    bool loud_chunk(std::span<const float>) override { return true; }
    bool length_cap(std::uint64_t, std::span<const float>) override { return true; }
    bool discarded() override { return ++discards, true; }
    bool endpoint(std::uint64_t, std::span<const float> u, std::uint64_t s, std::uint64_t e) override {
        utterances.push_back({s, e, u.size()});
        return true;
    }
};

struct Row {
    const char* name;
    std::function<void(VadConfig&)> change;
    float noise;
    // A pair names the clips where the utterance starts and ends; {"B", "C"} means both phrases
    // came out as one.
    std::vector<std::pair<std::string, std::string>> utterances;  // first and last clip of each
    int discards;
};

}  // namespace

TEST(SpeechSegmentationTable, FindsTheSpokenQuestionsOnTheFakeInput) {
    if (interview().clips.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    std::vector<Row> rows = {
        {"defaults: close phrases merge, the short yes and the quiet question are dropped", [](VadConfig&) {}, 0.0f,
         {{"A", "A"}, {"B", "C"}}, 1},
        {"short silence wait splits close phrases", [](VadConfig& c) { c.silence_chunks = 4; }, 0.0f,
         {{"A", "A"}, {"B", "B"}, {"C", "C"}}, 1},
        {"low minimum keeps the yes", [](VadConfig& c) { c.min_speech_chunks = 2; }, 0.0f,
         {{"A", "A"}, {"B", "C"}, {"Y", "Y"}}, 0},
        {"high sensitivity finds the quiet question",
         [](VadConfig& c) {
             // Q is played at 0.03 of its level, so both thresholds have to come down for it to
             // count as speech.
             c.sensitivity_rms = 0.0015f;
             c.peak_threshold = 0.01f;
         },
         0.0f, {{"A", "A"}, {"B", "C"}, {"Q", "Q"}}, 1},
        {"no pre-roll", [](VadConfig& c) { c.pre_speech_chunks = 0; }, 0.0f, {{"A", "A"}, {"B", "C"}}, 1},
        {"noise gate keeps a hiss out",
         [](VadConfig& c) {
             // The hiss stays within 0.002, well below this gate, while its ungated RMS of about
             // 0.0012 would exceed the sensitivity of 0.0008.
             c.noise_gate_threshold = 0.01f;
             c.sensitivity_rms = 0.0008f;
             c.peak_threshold = 1.0f;
         },
         0.002f, {{"A", "A"}, {"B", "C"}, {"Q", "Q"}}, 1},
        {"without the gate the hiss holds the utterance open",
         [](VadConfig& c) {
             // Without the gate that same hiss keeps chunks loud, so no silence ever closes the
             // segment: it yields neither an utterance nor a discard.
             c.noise_gate_threshold = 0.0f;
             c.sensitivity_rms = 0.0008f;
             c.peak_threshold = 1.0f;
         },
         0.002f, {}, 0},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Timeline t = interview(row.noise);
        VadConfig config;
        row.change(config);
        const std::uint64_t hop = config.hop_size;

        // Boundaries, straight from the segmenter.
        Collect found;
        Segmenter segmenter(config, kRate, found);
        segmenter.push(t.samples);
        // An ASSERT, since the loop below indexes both lists together.
        ASSERT_EQ(found.utterances.size(), row.utterances.size());
        EXPECT_EQ(found.discards, row.discards);
        for (std::size_t i = 0; i < row.utterances.size(); ++i) {
            const auto& first = t.at(row.utterances[i].first);
            const auto& last = t.at(row.utterances[i].second);
            const auto& u = found.utterances[i];
            // The segmenter works in whole chunks, so a boundary may lie up to one hop from the
            // real one. The casts to signed keep a small negative difference from wrapping to a
            // huge number.
            EXPECT_LE(std::abs(static_cast<long long>(u.speech_start) - static_cast<long long>(first.begin)),
                      static_cast<long long>(hop))
                << "start of utterance " << i;
            EXPECT_LE(std::abs(static_cast<long long>(u.last_loud_end) - static_cast<long long>(last.end)),
                      static_cast<long long>(hop))
                << "end of utterance " << i;
        }

        // The whole capture path on the fake input gives the same utterances.
        Fake::Config fake;
        fake.sample_rate = kRate;
        fake.samples = t.samples;
        SpeakerHarness h(fake);
        ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", vad_config_to_json(config)}}).ok);
        // The events are counted after the task has ended by itself, when the whole input has gone
        // through.
        ASSERT_TRUE(h.wait_task_gone(20000));
        auto detected = h.recorder.payloads("speech-detected");
        ASSERT_EQ(detected.size(), found.utterances.size());
        for (std::size_t i = 0; i < detected.size(); ++i) {
            auto wav = decode_wav(detected[i].get<std::string>());
            EXPECT_EQ(wav.rate, kRate);
            // Each float sample becomes one 16-bit sample, so the lengths must match exactly even
            // though the values are converted.
            EXPECT_EQ(wav.samples.size(), found.utterances[i].samples);
        }
        EXPECT_EQ(h.recorder.payloads("speech-discarded").size(), static_cast<std::size_t>(row.discards));
        EXPECT_EQ(h.recorder.payloads("speech-start").size(), static_cast<std::size_t>(found.starts));
    }
}

TEST(SpeechSegmentationTable, PreRollAddsExactlyItsChunks) {
    Timeline t = interview();
    if (t.clips.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    std::vector<std::size_t> lengths;
    // The leading second of silence is 15.6 chunks, enough to fill a pre-roll of 12; with less,
    // the difference below would fall short of 12 * 1024.
    for (std::uint64_t pre : {0u, 12u}) {
        VadConfig c;
        c.pre_speech_chunks = pre;
        Collect found;
        Segmenter s(c, kRate, found);
        s.push(t.samples);
        ASSERT_FALSE(found.utterances.empty());
        lengths.push_back(found.utterances[0].samples);
    }
    EXPECT_EQ(lengths[1] - lengths[0], 12u * 1024);
}

TEST(SpeechSegmentationTable, ContinuousModeCutsAtTheMaximumDuration) {
    Timeline t = interview();
    if (t.clips.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    Fake::Config fake;
    fake.sample_rate = kRate;
    fake.samples = t.samples;
    SpeakerHarness h(fake);
    VadConfig c;
    // Switching detection off selects the continuous mode, which records up to the maximum
    // duration whatever the level.
    c.enabled = false;
    c.max_recording_duration_secs = 5;
    ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", vad_config_to_json(c)}}).ok);
    ASSERT_TRUE(h.recorder.wait_for("continuous-recording-stopped", 1, 20000));
    auto wav = decode_wav(h.recorder.payloads("speech-detected").at(0).get<std::string>());
    // 5 s at 16 kHz are 80,000 samples. The silences of the interview alone last 7.35 s, so the
    // duration limit ends the recording and not the end of the input.
    EXPECT_EQ(wav.samples.size(), 5u * kRate);
    EXPECT_EQ(h.recorder.payloads("recording-progress").size(), 5u);
}
