/*
 * Checks the sample arithmetic of the speaker pipeline on fixed inputs: WAV encoding to base64,
 * RMS levelling and the soft gate. Encoded blocks are decoded again and compared field by field,
 * while levelling is compared with tables and with the formula worked out in the test. For the
 * gate, soft_gate_sample is the reference: its own values are pinned through apply_soft_gate's
 * table, and the block version and each kernel must then match it bit for bit. A change to the
 * one-sample curve therefore has to be made in all of them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "speaker/audio_processing.h"
#include "speech_fixture.h"

using namespace quorvel::speaker;
using quorvel::speaker::testing::decode_wav;

TEST(WavEncoding, HeaderFieldsAndSampleConversion) {
    struct Case {
        std::uint32_t rate;
        std::vector<float> samples;
        std::vector<std::int16_t> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Samples are clamped to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5
    // and so 16383, 0.1 gives 3276.7 and so 3276. Full scale is symmetric, so -1.5 becomes -32767
    // and not -32768. NaN becomes 0.
    std::vector<Case> cases = {
        {16000, {0.0f}, {0}},
        {8000, {1.5f, -1.5f, 1.0f, -1.0f}, {32767, -32767, 32767, -32767}},
        {96000, {0.5f, -0.5f, nan, 0.25f}, {16383, -16383, 0, 8191}},
        {44100, std::vector<float>(1001, 0.1f), std::vector<std::int16_t>(1001, 3276)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto res = encode_wav_base64(c.rate, c.samples);
        ASSERT_TRUE(res.ok) << res.text;
        // A 44 byte header plus two bytes per sample. Base64 turns each started group of three
        // bytes into four characters: 1001 samples make 2046 bytes, 682 groups and 2728
        // characters.
        const std::size_t bytes = 44 + 2 * c.samples.size();
        EXPECT_EQ(res.text.size(), 4 * ((bytes + 2) / 3));
        EXPECT_EQ(res.text.find('\n'), std::string::npos);
        auto w = decode_wav(res.text);
        EXPECT_EQ(w.byte_count, bytes);
        EXPECT_EQ(w.riff, "RIFF");
        // The RIFF size leaves out the first 8 bytes, the tag and the size field itself, hence 36
        // and not 44.
        EXPECT_EQ(w.riff_size, 36 + 2 * c.samples.size());
        EXPECT_EQ(w.wave, "WAVE");
        EXPECT_EQ(w.fmt, "fmt ");
        EXPECT_EQ(w.fmt_size, 16u);
        EXPECT_EQ(w.format, 1);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.byte_rate, c.rate * 2);
        EXPECT_EQ(w.block_align, 2);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.data, "data");
        EXPECT_EQ(w.data_size, 2 * c.samples.size());
        EXPECT_EQ(w.samples, c.expected);
    }
}

TEST(WavEncoding, OneZeroSampleIsA46ByteFileWithTwoPaddingCharacters) {
    // 46 bytes are 15 full groups and one byte over, so 16 groups of four characters, the last one
    // padded with two.
    auto res = encode_wav_base64(16000, std::vector<float>{0.0f});
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.text.size(), 64u);
    EXPECT_EQ(res.text.substr(62), "==");
}

TEST(WavEncoding, RateBoundsAndEmptyBlock) {
    std::vector<float> one{0.1f};
    // Both bounds are inclusive: 7999 and 96001 are refused, while 8000 and 96000 pass below.
    EXPECT_EQ(encode_wav_base64(7999, one).text, "Invalid sample rate: 7999. Expected 8000-96000 Hz");
    EXPECT_EQ(encode_wav_base64(96001, one).text, "Invalid sample rate: 96001. Expected 8000-96000 Hz");
    EXPECT_TRUE(encode_wav_base64(8000, one).ok);
    EXPECT_TRUE(encode_wav_base64(96000, one).ok);
    EXPECT_EQ(encode_wav_base64(16000, {}).text, "Empty audio buffer");
    // The rate is checked first.
    EXPECT_EQ(encode_wav_base64(5, {}).text, "Invalid sample rate: 5. Expected 8000-96000 Hz");
}

TEST(Levelling, NormalizeRmsTable) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::vector<float> out;
    };
    std::vector<float> first_only(200, 0.0f);
    // The RMS is sqrt(0.25 / 200) = 0.03536, so the gain towards 0.1 is 2.828 and the sample
    // becomes 1.4142. That is over full scale and folds to 1 - e^-1.4142 = 0.75688.
    first_only[0] = 0.5f;
    std::vector<float> first_only_out(200, 0.0f);
    first_only_out[0] = 0.75688f;
    // The gain is the target over the block's RMS: 0.1 / 0.05 = 2 doubles the plain block, while
    // 0.1 / 0.005 = 20 is held at 10. A block at 0.0009 is under the floor and comes back
    // untouched, so faint noise is not raised, and silence causes no division by zero.
    std::vector<Case> cases = {
        {"empty", {}, {}},
        {"silence only", std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)},
        {"below the floor stays", {0.0009f, -0.0009f}, {0.0009f, -0.0009f}},
        {"plain gain", {0.05f, -0.05f}, {0.1f, -0.1f}},
        {"gain capped at 10", {0.005f, -0.005f}, {0.05f, -0.05f}},
        {"soft limit over full scale", first_only, first_only_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = normalize_rms(c.in, 0.1f);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-4f) << i;
    }
}

TEST(Levelling, ClippingPeaksAreSoftLimitedNeverAboveFullScale) {
    // A loud block: gain brings samples over 1; they fold to 1 - e^-|y|.
    std::vector<float> in(1000, 0.01f);
    in[10] = 1.0f;
    in[20] = -0.9f;
    auto out = normalize_rms(in, 0.1f);
    for (float y : out) EXPECT_LE(std::fabs(y), 1.0f);
    // The gain is worked out here independently: the squares sum to about 1.91, the RMS is 0.0437
    // and the gain about 2.29. The two peaks then fold to about 0.899 and -0.872, each keeping its
    // sign.
    float level = 0.0f;
    for (float x : in) level += x * x;
    float gain = 0.1f / std::sqrt(level / 1000.0f);
    float y = 1.0f * gain;
    ASSERT_GT(y, 1.0f);
    EXPECT_NEAR(out[10], 1.0f - std::exp(-y), 1e-6f);
    EXPECT_NEAR(out[20], -(1.0f - std::exp(-0.9f * gain)), 1e-6f);
    // Spot values of the curve.
    EXPECT_NEAR(1.0f - std::exp(-1.01f), 0.636f, 1e-3f);
}

TEST(Levelling, NotANumberLevelUsesTheGainCap) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN makes the RMS of the whole block NaN. The gain must then fall back to the cap of 10,
    // giving 0.05 * 10 = 0.5, instead of spreading NaN to the good samples.
    auto out = normalize_rms(std::vector<float>{nan, 0.05f}, 0.1f);
    EXPECT_NEAR(out[1], 0.5f, 1e-6f);
}

TEST(SoftGate, Table) {
    struct Case {
        float in, gate, out;
    };
    // Below the gate the results follow x times the cube root of |x| / gate: 0.0015 at gate 0.003
    // is 0.0015 * 0.7937 = 0.0011906. At or above the gate a sample is unchanged, and a gate of
    // zero or less switches the gating off.
    std::vector<Case> cases = {
        {0.003f, 0.003f, 0.003f},  {0.0029f, 0.003f, 0.0028674f}, {0.0015f, 0.003f, 0.0011906f},
        {-0.001f, 0.003f, -0.00069336f}, {0.5f, 0.003f, 0.5f},        {0.001f, 0.0f, 0.001f},
        {0.001f, -1.0f, 0.001f},   {0.0f, 0.003f, 0.0f},
    };
    for (const auto& c : cases) {
        auto out = apply_soft_gate(std::vector<float>{c.in}, c.gate);
        EXPECT_NEAR(out[0], c.out, 1e-7f) << c.in << " gate " << c.gate;
    }
}

TEST(SoftGate, BlocksGiveTheOneSampleResultBitForBit) {
    // Every kind of float (signs, zeros, the smallest and largest, values at
    // and around the gate, infinities, NaN) and a sweep, at every offset of
    // the four-lane blocks, for a few gates.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 1e-30f, 0.003f, -0.003f,
                                  std::nextafter(0.003f, 0.0f), std::nextafter(0.003f, 1.0f), 1.0f, -1.0f,
                                  3.4e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    // The sweep spans about -0.00274 to 0.00274, inside the 0.003 gate, where the curve is at
    // work.
    for (int i = -2000; i <= 2000; ++i) samples.push_back(static_cast<float>(i) * 1.37e-6f);
    for (float gate : {0.003f, 0.5f, 1e-38f, inf}) {
        // Shifting the start puts a sample in a different lane each time. The 4017 samples also
        // leave tails of 1, 0, 3 and 2 after the full blocks.
        for (std::size_t offset = 0; offset < 4; ++offset) {
            std::vector<float> block(samples.begin() + static_cast<std::ptrdiff_t>(offset), samples.end());
            soft_gate_block(block.data(), block.size(), gate);
            for (std::size_t i = 0; i < block.size(); ++i) {
                const float one = soft_gate_sample(samples[offset + i], gate);
                // Bits are compared because == would treat 0.0 and -0.0 as equal and NaN as
                // unequal to itself.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(block[i]), std::bit_cast<std::uint32_t>(one))
                    << "sample " << samples[offset + i] << " gate " << gate;
            }
        }
    }
}

TEST(GateKernels, EveryKernelGatesBitForBitAndMeasuresWhatItWrote) {
    // Loud samples with quiet ones among them at several densities (none, a
    // few, most, all), zeros, and every kind of float, over lengths around
    // the kernels' steps; gated apart and in place.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> samples;
    std::uint32_t s = 7;
    auto rnd = [&s] {
        // A fixed seed and unsigned wrap-around give the same samples on each run. The top 24 bits
        // fit a float exactly, so the result never rounds up to 1.
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;  // [0, 1)
    };
    for (float quiet_share : {0.0f, 0.03f, 0.5f, 1.0f})
        for (int i = 0; i < 700; ++i)
            samples.push_back((rnd() < quiet_share ? 0.003f : 0.3f) * (rnd() * 2 - 1));
    for (float x : {0.0f, -0.0f, 1e-45f, -1e-39f, 0.003f, std::nextafter(0.003f, 0.0f), 1.0f, 3.4e38f, inf, -inf, nan})
        samples.insert(samples.end(), 20, x);
    std::vector<float> odd(samples.begin(), samples.begin() + 600);  // a few specials among speech
    // Every 37th sample is replaced, starting with -inf at 0, then NaN at 37, -inf at 74 and so
    // on.
    for (std::size_t i = 0; i < odd.size(); i += 37) odd[i] = (i % 2 ? nan : -inf);

    for (const GateKernel& kernel : gate_kernels()) {
        for (const auto* input : {&samples, &odd}) {
            for (float gate : {0.003f, 0.0f, 1e-38f, inf, nan}) {
                for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 257u, 1021u, 2800u}) {
                    // The mixed input has 600 samples, so for it the two largest counts both
                    // become 600.
                    count = std::min(count, input->size());
                    const std::string where = std::string(kernel.name) + " gate " + std::to_string(gate) + " count " +
                                              std::to_string(count);
                    // The extra element holds a marker that must survive. A kernel that rounds the
                    // count up to its step would overwrite it.
                    std::vector<float> apart(count + 1, 42.0f);
                    const BlockLevel level = kernel.run(input->data(), apart.data(), count, gate);
                    std::vector<float> in_place(input->begin(), input->begin() + static_cast<std::ptrdiff_t>(count));
                    kernel.run(in_place.data(), in_place.data(), count, gate);
                    ASSERT_EQ(apart[count], 42.0f) << where << ": wrote past the block";

                    float sum = 0.0f, peak = 0.0f;
                    for (std::size_t i = 0; i < count; ++i) {
                        const float want = soft_gate_sample((*input)[i], gate);
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(apart[i]), std::bit_cast<std::uint32_t>(want))
                            << where << " sample " << (*input)[i];
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(in_place[i]), std::bit_cast<std::uint32_t>(want))
                            << where << " in place, sample " << (*input)[i];
                        sum += want * want;
                        // A NaN fails this comparison, so the peak is the largest of the other
                        // samples, and the kernels must skip NaN in the same way.
                        if (std::fabs(want) > peak) peak = std::fabs(want);
                    }
                    EXPECT_EQ(level.peak, peak) << where;
                    // Adding in a different order rounds differently, so the energy gets a
                    // relative tolerance; for a sum of 0 it must be exactly 0. Once the sum is
                    // infinite or NaN, only whether both are NaN is compared.
                    if (std::isfinite(sum)) EXPECT_NEAR(level.energy, sum, sum * 1e-5f) << where;
                    else EXPECT_EQ(std::isnan(level.energy), std::isnan(sum)) << where;
                }
            }
        }
    }
}
