/*
 * Feeds the segmenter chunks of known level and checks the events and sample counts that come out
 * against numbers worked out by hand. A recording listener keeps the events in order and lets the
 * segmenter run on, while a helper pushes whole chunks so that each one is purely loud or purely
 * quiet. The expected counts rest on the default settings: a hop of 1024, 12 chunks of pre-roll,
 * at least 7 loud chunks, and 14 quiet ones to close. Segment numbers are compared with each
 * other, not with fixed values.
 */
#include <gtest/gtest.h>

#include "speaker/segmenter.h"

using namespace quorvel::speaker;

namespace {

// One event; fields that its kind does not carry stay zero or empty. Audio is kept for endpoints,
// while a cap records just its length.
struct Recorded {
    std::string kind;  // start, cap, discard, endpoint
    std::uint64_t segment = 0;
    std::size_t samples = 0;
    std::uint64_t speech_start = 0;
    std::uint64_t last_loud_end = 0;
    std::vector<float> audio;
};

class RecordingListener : public SegmenterListener {
public:
    std::vector<Recorded> events;
    // Loud chunks are counted apart from the events, so kinds() shows the segment's course without
    // one entry per chunk.
    std::size_t loud_chunks = 0;

    bool speech_start(std::uint64_t segment, std::uint64_t start) override {
        events.push_back({"start", segment, 0, start, 0, {}});
        return true;
    }
    bool loud_chunk(std::span<const float>) override {
        ++loud_chunks;
        return true;
    }
    bool length_cap(std::uint64_t segment, std::span<const float> u) override {
        events.push_back({"cap", segment, u.size(), 0, 0, {}});
        return true;
    }
    bool discarded() override {
        events.push_back({"discard", 0, 0, 0, 0, {}});
        return true;
    }
    bool endpoint(std::uint64_t segment, std::span<const float> u, std::uint64_t start, std::uint64_t end) override {
        events.push_back({"endpoint", segment, u.size(), start, end, {u.begin(), u.end()}});
        return true;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const auto& e : events) k.push_back(e.kind);
        return k;
    }
};

// Chunks of a constant level: loud 0.2, quiet 0.
void chunks(Segmenter& s, int count, float value, std::size_t hop = 1024) {
    // The hop here must equal the config's hop_size. Otherwise a chunk could mix both levels and
    // the counts in the tests would no longer hold.
    std::vector<float> c(hop, value);
    for (int i = 0; i < count; ++i) s.push(c);
}

}  // namespace

TEST(Segmenter, MinimumSpeechDecidesBetweenDiscardAndEndpoint) {
    // The two sides of the minimum: 6 loud chunks are dropped and 7 are kept, with the same
    // silence before and after.
    for (int loud : {6, 7}) {
        RecordingListener l;
        Segmenter s(VadConfig{}, 48000, l);
        chunks(s, 20, 0.0f);
        chunks(s, loud, 0.2f);
        chunks(s, 14, 0.0f);
        if (loud == 6) EXPECT_EQ(l.kinds(), (std::vector<std::string>{"start", "discard"}));
        else EXPECT_EQ(l.kinds(), (std::vector<std::string>{"start", "endpoint"}));
        EXPECT_EQ(l.loud_chunks, static_cast<std::size_t>(loud));
    }
}

TEST(Segmenter, PreRollTrimAndInnerSilence) {
    struct Case {
        int quiet_before;
        std::size_t pre_roll;
    };
    // 20 quiet chunks are more than the pre-roll holds, so 12 remain (12,288 samples); 3 quiet
    // chunks are all kept (3,072).
    for (auto c : {Case{20, 12288}, Case{3, 3072}}) {
        RecordingListener l;
        Segmenter s(VadConfig{}, 48000, l);
        chunks(s, c.quiet_before, 0.0f);
        chunks(s, 6, 0.2f);
        chunks(s, 2, 0.0f);  // inner quiet chunks do not reset the loud count
        chunks(s, 1, 0.2f);
        chunks(s, 14, 0.0f);
        ASSERT_EQ(l.kinds(), (std::vector<std::string>{"start", "endpoint"})) << c.quiet_before;
        const auto& e = l.events[1];
        // pre-roll + 9 chunks + 150 ms of the closing silence (7,200 at 48 kHz)
        EXPECT_EQ(e.samples, c.pre_roll + 9 * 1024 + 7200);
        // The reported start is the first loud sample and leaves the pre-roll out. The end below
        // lies 9 chunks later: 6 loud, 2 quiet and 1 loud.
        EXPECT_EQ(e.speech_start, static_cast<std::uint64_t>(c.quiet_before) * 1024);
        EXPECT_EQ(e.last_loud_end, static_cast<std::uint64_t>(c.quiet_before + 9) * 1024);
        EXPECT_FLOAT_EQ(e.audio[c.pre_roll], 0.2f);  // the first loud sample follows the pre-roll
    }
}

TEST(Segmenter, QuietChunksThatCloseAnUtteranceNeverBecomePreRoll) {
    RecordingListener l;
    Segmenter s(VadConfig{}, 48000, l);
    chunks(s, 7, 0.2f);
    chunks(s, 14, 0.0f);
    chunks(s, 7, 0.2f);
    chunks(s, 14, 0.0f);
    ASSERT_EQ(l.kinds(), (std::vector<std::string>{"start", "endpoint", "start", "endpoint"}));
    // The ring is empty at both starts: nothing came before the first phrase, and the 14 quiet
    // chunks before the second belong to the first utterance.
    EXPECT_EQ(l.events[3].samples, 7u * 1024 + 7200);  // no pre-roll at all
    EXPECT_EQ(l.events[2].segment, l.events[0].segment + 1);
}

TEST(Segmenter, ThresholdsAreStrict) {
    VadConfig c;
    c.noise_gate_threshold = 0.0f;
    // 0.25 squares to 0.0625 and 1024 of those sum to 64, all exact in float, so the level comes
    // out as exactly 0.25 and equality is really tested.
    c.sensitivity_rms = 0.25f;
    c.peak_threshold = 0.25f;
    RecordingListener l;
    Segmenter s(c, 48000, l);
    chunks(s, 30, 0.25f);  // level and peak equal the thresholds: quiet
    EXPECT_TRUE(l.events.empty());
    chunks(s, 1, 0.2501f);
    EXPECT_EQ(l.kinds(), (std::vector<std::string>{"start"}));
}

TEST(Segmenter, ThirtySecondCapFlushesAndOpensANewSegment) {
    const std::uint32_t rate = 8000;
    RecordingListener l;
    Segmenter s(VadConfig{}, rate, l);
    // 240,000 / 1024 is 234.4, so 234 chunks stay below the cap and the 235th reaches 240,640.
    // Starting with loud chunks keeps pre-roll out of the count.
    const int needed = static_cast<int>(rate * 30 / 1024) + 1;  // first chunk past 240,000 samples
    chunks(s, needed, 0.2f);
    ASSERT_EQ(l.kinds(), (std::vector<std::string>{"start", "cap"}));
    EXPECT_EQ(l.events[1].samples, static_cast<std::size_t>(needed) * 1024);
    EXPECT_GT(l.events[1].samples, rate * 30);
    chunks(s, 1, 0.2f);
    ASSERT_EQ(l.kinds(), (std::vector<std::string>{"start", "cap", "start"}));
    EXPECT_EQ(l.events[2].segment, l.events[0].segment + 1);
}

TEST(Segmenter, NoiseGateDecidesWhetherAHissCountsAsSpeech) {
    // A hiss of 0.002 full scale: RMS 0.002 without the gate, about 0.0017
    // gated at 0.003 and far less gated at 0.01.
    for (float gate : {0.0f, 0.01f}) {
        VadConfig c;
        c.noise_gate_threshold = gate;
        c.sensitivity_rms = 0.0018f;
        c.peak_threshold = 1.0f;
        RecordingListener l;
        Segmenter s(c, 16000, l);
        std::vector<float> hiss(1024);
        // Alternating signs give each sample the same magnitude, so RMS and peak are both 0.002.
        // The sensitivity of 0.0018 lies just below that, and the peak threshold of 1 leaves the
        // decision to the level.
        for (std::size_t i = 0; i < hiss.size(); ++i) hiss[i] = (i % 2 ? 0.002f : -0.002f);
        for (int i = 0; i < 30; ++i) s.push(hiss);
        EXPECT_EQ(l.events.empty(), gate > 0.0f) << gate;
    }
}
