#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvel::speaker {

// What the soft gate makes of one sample: x * (|x| / gate)^(1/3) when
// |x| < gate, x otherwise. The cube root is a bit-level first guess refined by
// two Halley steps (within a few float ulps of std::cbrt), computed without
// branches so a loop over noisy samples never mispredicts; ratios below the
// smallest normal float count as that (the result is below 1e-13 of x either
// way).
inline float soft_gate_sample(float x, float gate) {
    const float a = std::fabs(x);
    const float r = std::fmax(a / gate, 1.17549435e-38f);
    float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(r) / 3u + 709921077u);
    float y3 = y * y * y;
    y = y * (y3 + 2.0f * r) / (2.0f * y3 + r);
    y3 = y * y * y;
    y = y * (y3 + 2.0f * r) / (2.0f * y3 + r);
    return a < gate ? x * y : x;
}

// soft_gate_sample over a block in place, many samples at a time (SSE2 or
// AVX-512): the same operations lane by lane, so each result is bit for bit
// the one-sample result.
void soft_gate_block(float* samples, std::size_t count, float gate);

// The energy and the peak of a block of samples.
struct BlockLevel {
    float energy = 0.0f;  // the sum of squares, added in no particular order
    float peak = 0.0f;    // the largest magnitude; samples that are not a number are left out
};

// Writes the block `in` soft-gated at `gate` (copied as it is when the gate
// is 0 or below, or not a number) to `out`, which may be `in` itself or apart
// from it, and measures what it wrote, in one pass.
BlockLevel gate_and_measure(const float* in, float* out, std::size_t count, float gate);

// The implementations of gate_and_measure this processor can run, the one
// gate_and_measure uses first; all of them write the same samples bit for bit
// (listed for tests).
struct GateKernel {
    const char* name;
    BlockLevel (*run)(const float* in, float* out, std::size_t count, float gate);
};
std::span<const GateKernel> gate_kernels();

// Softens samples quieter than `gate` instead of cutting them:
// x * (|x| / gate)^(1/3) below the gate, x unchanged at or above it. A gate
// of 0 or below leaves every sample unchanged.
std::vector<float> apply_soft_gate(std::span<const float> samples, float gate);

// Brings the block to the RMS level `target` (gain at most 10; blocks below
// 0.001 RMS are returned unchanged) with a soft limit above full scale.
std::vector<float> normalize_rms(std::span<const float> samples, float target);

// The same two operations on a block in place (for long recordings).
void apply_soft_gate_in_place(std::span<float> samples, float gate);
void normalize_rms_in_place(std::span<float> samples, float target);

// Result of encoding: the base64 text of the WAV file, or the error text.
struct WavResult {
    bool ok = false;
    std::string text;  // base64 when ok, otherwise the error text
};

// A 16-bit mono PCM WAV file of the samples, as standard padded base64.
// Fails for rates outside 8,000-96,000 Hz and for an empty block.
WavResult encode_wav_base64(std::uint32_t sample_rate, std::span<const float> samples);

// The WAV bytes alone (no rate or size checks beyond what the header holds).
std::vector<std::uint8_t> encode_wav(std::uint32_t sample_rate, std::span<const float> samples);

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::speaker
