// The segmenter against a plain reference: one sample at a time, the gate
// sample by sample, the level as one running sum in sample order. Whatever
// the segmenter does to go faster, its decisions and the samples it hands out
// must be these, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>

#include "speaker/audio_processing.h"
#include "speaker/segmenter.h"
#include "speech_fixture.h"

using namespace quorvel::speaker;
using namespace quorvel::speaker::testing;

namespace {

// Everything a listener sees, in order, with segment numbers counted from the
// first one seen (the process-wide counter moves on between runs).
struct Trace {
    // Entry i here belongs to audio[i]: note() adds to both together, with an empty vector for an
    // event that carries no samples.
    std::vector<std::string> lines;
    std::vector<std::vector<float>> audio;  // loud chunks and utterances, in the order they came
};

// Compares bytes because == on floats is wrong here twice over: a NaN would differ from itself,
// and -0.0 would equal 0.0. The empty check comes first so that memcmp is not handed the data
// pointer of an empty vector.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

class TraceListener : public SegmenterListener {
public:
    Trace trace;
    // The event that reaches this count is itself answered with false: 1 stops at the first event,
    // and the default does not stop in practice.
    std::size_t stop_after = std::numeric_limits<std::size_t>::max();  // events before asking to stop

    bool speech_start(std::uint64_t segment, std::uint64_t start) override {
        return note("start " + seg(segment) + " at " + std::to_string(start));
    }
    bool loud_chunk(std::span<const float> gated) override { return note("loud", gated); }
    bool length_cap(std::uint64_t segment, std::span<const float> u) override {
        return note("cap " + seg(segment), u);
    }
    bool discarded() override { return note("discard"); }
    bool endpoint(std::uint64_t segment, std::span<const float> u, std::uint64_t start, std::uint64_t end) override {
        return note("endpoint " + seg(segment) + " " + std::to_string(start) + "-" + std::to_string(end), u);
    }

private:
    // Zero means no segment seen yet. If the first number is 5, then 5 is written as "0" and 6 as
    // "1", so two runs in one process give equal lines.
    std::uint64_t first_ = 0;
    std::string seg(std::uint64_t s) {
        if (first_ == 0) first_ = s;
        return std::to_string(s - first_);
    }
    bool note(std::string line, std::span<const float> audio = {}) {
        // Takes a copy, because the span points into the caller's buffer; Reference, for one,
        // clears its own right after the callback.
        trace.audio.emplace_back(audio.begin(), audio.end());
        trace.lines.push_back(std::move(line));
        return trace.lines.size() < stop_after;
    }
};

// The segmentation as plainly as it can be written.
class Reference {
public:
    // The config is copied but the listener is held by reference, so it must outlive this object.
    Reference(const VadConfig& c, std::uint32_t rate, SegmenterListener& l) : c_(c), rate_(rate), l_(l) {}

    // Collects hop_size samples, then lets chunk() judge them, and passes on the listener's wish
    // to continue. A tail shorter than a hop is not judged: with a hop of 1024, 5000 samples give
    // 4 chunks and leave 904 waiting.
    bool push(float x) {
        chunk_.push_back(x);
        if (chunk_.size() < c_.hop_size) return true;
        bool go_on = chunk();
        chunk_.clear();
        return go_on;
    }

private:
    bool chunk() {
        // The gate rewrites the chunk in place, so the level, the callbacks, the utterance and the
        // pre-roll all see gated samples. A threshold of zero, below zero or NaN fails this
        // comparison and leaves the chunk as it came.
        if (c_.noise_gate_threshold > 0.0f)
            for (float& x : chunk_) x = soft_gate_sample(x, c_.noise_gate_threshold);
        // Float addition rounds at each step, so another order of summing can change the last bits
        // and flip a chunk that lies at the threshold. This order is the one that counts.
        float sum = 0.0f, peak = 0.0f;
        for (float x : chunk_) {
            sum += x * x;
            if (std::fabs(x) > peak) peak = std::fabs(x);
        }
        // Both comparisons are strict. A NaN sample makes the sum NaN and the level test false,
        // and it is passed over by the peak, so such a chunk is loud only if another sample
        // exceeds the peak threshold. A sum that overflows to infinity is loud for any finite
        // sensitivity.
        const bool loud = std::sqrt(sum / static_cast<float>(chunk_.size())) > c_.sensitivity_rms ||
                          peak > c_.peak_threshold;
        // Positions count samples from the start of the stream. This one is the chunk's first
        // sample, taken before position_ moves to its end.
        const std::uint64_t start = position_;
        position_ += chunk_.size();
        if (loud) {
            if (!in_speech_) {
                in_speech_ = true;
                loud_chunks_ = 0;
                // The pre-roll opens the utterance and the loud chunk follows below. speech_start_
                // still points at the loud chunk, so the audio begins earlier than the reported
                // start.
                speech_.assign(ring_.begin(), ring_.end());
                ring_.clear();
                // The number is drawn when speech opens, so a segment that is later discarded uses
                // one up too.
                segment_ = next_segment_number();
                speech_start_ = start;
                if (!l_.speech_start(segment_, start)) return false;
            }
            ++loud_chunks_;
            speech_.insert(speech_.end(), chunk_.begin(), chunk_.end());
            // A loud chunk resets the run of quiet ones, whereas quiet chunks leave loud_chunks_
            // alone. Loud chunks therefore add up across short pauses.
            quiet_chunks_ = 0;
            last_loud_end_ = position_;
            if (!l_.loud_chunk(chunk_)) return false;
            // Tested on loud chunks only, after the chunk was added and reported. At 16 kHz the
            // limit is 480,000 samples, so without pre-roll the 469th chunk of 1024 (480,256
            // samples) sets it off.
            if (speech_.size() > static_cast<std::size_t>(rate_) * 30) {
                bool go_on = l_.length_cap(segment_, speech_);
                speech_.clear();
                // The next loud chunk opens a new segment. It gets no pre-roll if it follows at
                // once, since the ring was emptied when this segment opened.
                in_speech_ = false;
                loud_chunks_ = 0;
                return go_on;
            }
            return true;
        }
        if (in_speech_) {
            // Quiet chunks inside speech go to the utterance and not to the ring, so the silence
            // that closes one segment cannot turn up as pre-roll of the next.
            speech_.insert(speech_.end(), chunk_.begin(), chunk_.end());
            if (++quiet_chunks_ < c_.silence_chunks) return true;
            bool go_on;
            if (loud_chunks_ < c_.min_speech_chunks || speech_.empty()) {
                go_on = l_.discarded();
            } else {
                // Keeps 150 ms of the closing silence. At 48 kHz that is 7,200 samples; after 14
                // quiet chunks of 1024 (14,336 samples) the last 7,136 are cut. When the whole
                // silence is shorter than 150 ms, nothing is cut.
                const std::uint64_t keep = static_cast<std::uint64_t>(rate_) * 15 / 100;
                const std::uint64_t quiet = quiet_chunks_ * c_.hop_size;
                const std::uint64_t excess = quiet > keep ? quiet - keep : 0;
                if (speech_.size() > excess) speech_.resize(speech_.size() - excess);
                go_on = l_.endpoint(segment_, speech_, speech_start_, last_loud_end_);
            }
            in_speech_ = false;
            speech_.clear();
            quiet_chunks_ = 0;
            loud_chunks_ = 0;
            return go_on;
        }
        // Outside speech the ring holds the latest pre_speech_chunks chunks; 12 chunks of 1024
        // make 12,288 samples. With zero pre-roll it is emptied again at once.
        for (float x : chunk_) ring_.push_back(x);
        while (ring_.size() > c_.hop_size * c_.pre_speech_chunks) ring_.pop_front();
        return true;
    }

    VadConfig c_;
    std::uint32_t rate_;
    SegmenterListener& l_;
    std::vector<float> chunk_, speech_;
    std::deque<float> ring_;
    bool in_speech_ = false;
    std::uint64_t loud_chunks_ = 0, quiet_chunks_ = 0, segment_ = 0, position_ = 0, speech_start_ = 0,
                  last_loud_end_ = 0;
};

// How the input arrives: all at once, sample by sample, or in uneven packets.
enum class Feed { Whole, Samples, Packets };

// Runs the segmenter over the input in one of the feeds. Whole is a single push, so a stop has to
// take effect inside that call, or later events would show up as extra lines in the trace.
Trace segmenter_trace(const VadConfig& c, std::uint32_t rate, const std::vector<float>& in, Feed feed,
                      std::size_t stop_after) {
    TraceListener l;
    l.stop_after = stop_after;
    Segmenter s(c, rate, l);
    if (feed == Feed::Whole) {
        s.push(std::span<const float>(in));
    } else if (feed == Feed::Samples) {
        for (float x : in)
            if (!s.push(x)) break;
    } else {
        // Sizes below and above the usual hop of 1024. One round adds up to 16,394 samples, which
        // is 16 hops and 10 samples, so packet edges move against the chunk grid from round to
        // round.
        static constexpr std::size_t kSizes[] = {1, 7, 480, 3, 1023, 4096, 2, 777, 10000, 5};
        std::span<const float> rest(in);
        for (std::size_t i = 0; !rest.empty(); ++i) {
            const std::size_t n = std::min(rest.size(), kSizes[i % std::size(kSizes)]);
            if (!s.push(rest.first(n))) break;
            rest = rest.subspan(n);
        }
    }
    return l.trace;
}

Trace reference_trace(const VadConfig& c, std::uint32_t rate, const std::vector<float>& in, std::size_t stop_after) {
    TraceListener l;
    l.stop_after = stop_after;
    Reference r(c, rate, l);
    for (float x : in)
        if (!r.push(x)) break;
    return l.trace;
}

// A failed ASSERT returns from this function alone: the remaining feeds of the case are skipped,
// but the caller goes on to its next case.
void expect_same_as_reference(const std::string& name, const VadConfig& c, std::uint32_t rate,
                              const std::vector<float>& in,
                              std::size_t stop_after = std::numeric_limits<std::size_t>::max()) {
    const Trace want = reference_trace(c, rate, in, stop_after);
    for (Feed feed : {Feed::Whole, Feed::Samples, Feed::Packets}) {
        const Trace got = segmenter_trace(c, rate, in, feed, stop_after);
        const std::string where = name + " (feed " + std::to_string(static_cast<int>(feed)) + ")";
        ASSERT_EQ(got.lines, want.lines) << where;
        // Has to hold before the loop, which uses one index for both traces.
        ASSERT_EQ(got.audio.size(), want.audio.size()) << where;
        for (std::size_t i = 0; i < want.audio.size(); ++i)
            ASSERT_TRUE(same_bits(got.audio[i], want.audio[i])) << where << ": samples of " << want.lines[i];
    }
}

struct Noise {
    std::uint32_t state = 2463534242u;
    float operator()() {  // uniform in [-1, 1)
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence on
        // each run. The top 24 bits used below fit a float exactly.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Phrases of noise at `level` between hissing gaps, like the benchmark's call.
std::vector<float> phrases(std::uint32_t rate, double seconds, float level, float hiss) {
    Noise n;
    std::vector<float> out;
    while (out.size() < rate * seconds) {
        // n() + 1 lies in [0, 2), so a phrase lasts 0.5 to 3.5 s and the gap after it 0.2 to 1.4
        // s. Some gaps are thus short pauses and others long silences.
        const auto phrase = static_cast<std::size_t>(rate * (0.5 + 1.5 * (n() + 1)));
        const auto gap = static_cast<std::size_t>(rate * (0.2 + 0.6 * (n() + 1)));
        for (std::size_t i = 0; i < phrase; ++i) out.push_back(level * n());
        for (std::size_t i = 0; i < gap; ++i) out.push_back(hiss * n());
    }
    // The loop overshoots by part of a phrase and gap. The cut may fall inside a phrase, which
    // then stays open at the end of the input.
    out.resize(static_cast<std::size_t>(rate * seconds));
    return out;
}

// A sine whose peak is `amplitude` and whose RMS is amplitude / sqrt(2), which is why one case
// multiplies the sensitivity by 1.4142135.
std::vector<float> tone(std::uint32_t rate, double seconds, float amplitude, float hz) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * std::sin(6.2831853f * hz * static_cast<float>(i) / static_cast<float>(rate));
    return out;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(SegmenterReference, SyntheticEdgeSignals) {
    const std::uint32_t rate = 16000;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const VadConfig defaults;
    // A level right at the threshold: chunks of a constant whose RMS is the
    // sensitivity, just above and just below it, then noise around it.
    const float at = defaults.sensitivity_rms;
    std::vector<float> near;
    // Each value fills three blocks of 8 whole chunks with signs +, -, +. The sign changes neither
    // squares nor peaks, so at a hop of 1024 the level within each chunk is constant, and rounding
    // in the sum can decide the verdict.
    for (float v : {at, std::nextafter(at, 1.0f), std::nextafter(at, 0.0f), at * 1.0005f, at * 0.9995f})
        for (int k = 0; k < 3; ++k) near.insert(near.end(), 1024 * 8, (k % 2 ? -v : v));
    {
        Noise n;
        // Uniform noise in [-a, a) has an RMS of a / sqrt(3), so the factor sqrt(3) brings it back
        // to `at`.
        for (int i = 0; i < 200000; ++i) near.push_back(at * 1.7320508f * n());  // uniform noise of RMS ~at
    }
    // Clipping: full scale, past full scale, and squares that overflow.
    std::vector<float> clipped = phrases(rate, 6, 0.3f, 0.001f);
    for (std::size_t i = 0; i < clipped.size(); ++i)
        if (i % 5 == 0) clipped[i] = std::clamp(clipped[i] * 40.0f, -1.0f, 1.0f);
    for (std::size_t i = 20000; i < 30000; ++i) clipped[i] = (i % 2 ? 1.5f : -3.0f);
    // These 100 samples all fall into one chunk of 1024, the one from 49,152 to 50,175.
    for (std::size_t i = 50000; i < 50100; ++i) clipped[i] = 3.4e38f;
    // Not-a-number and infinite samples, alone and in runs, in quiet and loud parts.
    std::vector<float> odd = phrases(rate, 8, 0.2f, 0.0005f);
    // The steps 9973 and 15013 are not multiples of the hop, so the odd samples land at changing
    // places within their chunks. As 15013 is odd, the infinities also alternate in sign.
    for (std::size_t i = 0; i < odd.size(); i += 9973) odd[i] = nan;
    for (std::size_t i = 4000; i < odd.size(); i += 15013) odd[i] = (i % 2 ? inf : -inf);
    // Long enough to fill one whole chunk of 1024 (40,960 to 41,983) with nothing but NaN.
    std::fill(odd.begin() + 40000, odd.begin() + 42000, nan);
    std::fill(odd.begin() + 70000, odd.begin() + 70003, -inf);

    struct Case {
        const char* name;
        std::vector<float> audio;
        std::function<void(VadConfig&)> change;
    };
    // Each case pairs a signal with the settings that put it at an edge. In the last one, 65 s of
    // a constant 0.2 is 1,040,000 samples, enough to pass the cap of 480,000 twice.
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(rate * 5, 0.0f), nullptr},
        {"signed zeros and the smallest floats",
         concat({std::vector<float>(5000, -0.0f), std::vector<float>(5000, 1e-45f), std::vector<float>(5000, -1e-38f)}),
         [](VadConfig& c) { c.sensitivity_rms = 0.0f; }},
        {"phrases", phrases(rate, 20, 0.15f, 0.001f), nullptr},
        {"phrases, odd hop and no pre-roll", phrases(rate, 20, 0.15f, 0.001f),
         [](VadConfig& c) {
             // 1021 leaves a remainder for any block size that is a power of two above 1; in
             // blocks of 16 it is 63 blocks and 13 samples.
             c.hop_size = 1021;
             c.pre_speech_chunks = 0;
         }},
        {"phrases, tiny hop", phrases(rate, 3, 0.15f, 0.001f),
         [](VadConfig& c) {
             // 500 chunks of 3 are 1,500 samples, less than the 2,400 that make 150 ms at 16 kHz,
             // so this case ends utterances without trimming them.
             c.hop_size = 3;
             c.silence_chunks = 500;
             c.min_speech_chunks = 100;
             c.pre_speech_chunks = 5;
         }},
        {"phrases, gate off", phrases(rate, 10, 0.15f, 0.001f), [](VadConfig& c) { c.noise_gate_threshold = 0.0f; }},
        {"phrases, gate not a number", phrases(rate, 10, 0.15f, 0.001f),
         [nan](VadConfig& c) { c.noise_gate_threshold = nan; }},
        {"phrases, gate above everything", phrases(rate, 10, 0.15f, 0.001f),
         [](VadConfig& c) { c.noise_gate_threshold = 1.0f; }},
        {"tone at the gate", tone(rate, 5, defaults.noise_gate_threshold, 440.0f),
         [](VadConfig& c) { c.sensitivity_rms = 0.0015f; }},
        {"tone at the sensitivity", tone(rate, 5, defaults.sensitivity_rms * 1.4142135f, 300.0f), nullptr},
        {"constants and noise at the threshold", near,
         [](VadConfig& c) {
             c.noise_gate_threshold = 0.0f;
             c.peak_threshold = 1.0f;
         }},
        {"noise at the threshold, gated", near, [](VadConfig& c) { c.peak_threshold = 1.0f; }},
        {"clipping", clipped, nullptr},
        {"not a number and infinities", odd, nullptr},
        {"not a number thresholds", odd,
         [nan](VadConfig& c) {
             // Comparisons with NaN are false, so the peak can't make a chunk loud and the RMS
             // decides alone.
             c.peak_threshold = nan;
             c.silence_chunks = 3;
         }},
        {"speech past the length cap", concat({phrases(rate, 1, 0.001f, 0.001f), std::vector<float>(rate * 65, 0.2f)}),
         nullptr},
    };
    for (const auto& k : cases) {
        VadConfig c;
        if (k.change) k.change(c);
        expect_same_as_reference(k.name, c, rate, k.audio);
    }
}

TEST(SegmenterReference, AStopAskedForAtAnyEventStopsAtTheSamePlace) {
    const auto audio = phrases(16000, 12, 0.15f, 0.001f);
    // The first event is a speech start and the second the loud chunk that caused it, so 1 and 2
    // stop between the steps of opening a segment; the larger counts stop further on.
    for (std::size_t stop_after : {1, 2, 3, 10, 40})
        expect_same_as_reference("stop after " + std::to_string(stop_after), VadConfig{}, 16000, audio, stop_after);
}

TEST(SegmenterReference, SpokenQuestions) {
    for (std::uint32_t rate : {16000u, 48000u}) {
        auto a = spoken("Tell me about a time you handled a difficult deadline.", rate, "deadline");
        auto b = spoken("What are your main strengths", rate, "strengths");
        auto y = spoken("Yes", rate, "yes");
        if (a.empty() || b.empty() || y.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
        for (float noise : {0.0f, 0.002f, 0.01f}) {
            // A new timeline restarts its noise from the same seed, so the three runs differ in
            // amplitude but not in pattern.
            Timeline t(rate);
            t.noise_amplitude = noise;
            // The 0.4 s pause is about 6 chunks of 1024 at 16 kHz but nearly 19 at 48 kHz. With a
            // silence wait counted in chunks, the same speech can therefore be split differently
            // at the two rates. Clip B is played at a twentieth of its level.
            t.silence(1.0).clip("A", a).silence(0.4).clip("B", b, 0.05f).silence(1.5).clip("Y", y).silence(1.5);
            expect_same_as_reference("spoken at " + std::to_string(rate) + " Hz, noise " + std::to_string(noise),
                                     VadConfig{}, rate, t.samples);
        }
    }
}
