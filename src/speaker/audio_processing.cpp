#include "speaker/audio_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 warns about its own AVX-512 header (the "undefined" vectors it
// starts some intrinsics from).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define QUORVEL_GATE_AVX512 1
#else
#define QUORVEL_GATE_AVX512 0
#endif

#include "speaker/log.h"

namespace quorvel::speaker {

namespace {

// Which samples the gate changes: those below it, except zeros (x * y keeps a
// zero as it is for any finite y, so a silent stream costs no cube roots).
// Samples that are not a number are never below the gate.

#if defined(__SSE2__)
__m128 abs4(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// soft_gate_sample for four samples below the gate: the same operations lane
// by lane, so each result is bit for bit the one-sample result.
__m128 gate_below4(__m128 x, __m128 gate) {
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128i third = _mm_set1_epi32(static_cast<int>(0xAAAAAAABu));  // u / 3 == (u * third) >> 33
    // max returns its second operand when the first is not a number, as fmax does here.
    const __m128 r = _mm_max_ps(_mm_div_ps(abs4(x), gate), _mm_set1_ps(1.17549435e-38f));
    const __m128i bits = _mm_castps_si128(r);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(bits, third), 33);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(bits, 32), third), 33);
    const __m128i quotient = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    __m128 y = _mm_castsi128_ps(_mm_add_epi32(quotient, _mm_set1_epi32(709921077)));
    __m128 y3 = _mm_mul_ps(_mm_mul_ps(y, y), y);
    const __m128 r2 = _mm_mul_ps(two, r);
    y = _mm_div_ps(_mm_mul_ps(y, _mm_add_ps(y3, r2)), _mm_add_ps(_mm_mul_ps(two, y3), r));
    y3 = _mm_mul_ps(_mm_mul_ps(y, y), y);
    y = _mm_div_ps(_mm_mul_ps(y, _mm_add_ps(y3, r2)), _mm_add_ps(_mm_mul_ps(two, y3), r));
    return _mm_mul_ps(x, y);
}
#endif

template <bool Gated>
BlockLevel four_lanes(const float* in, float* out, std::size_t count, float gate) {
    std::size_t i = 0;
    float energy = 0.0f;
    float peak = 0.0f;
#if defined(__SSE2__)
    const __m128 gate4 = _mm_set1_ps(gate);
    // Sums of squares in two sets of four, so that neither waits on the other;
    // the peak is the same in any order (max keeps its second operand, the
    // peak so far, when the sample is not a number).
    __m128 e0 = _mm_setzero_ps();
    __m128 e1 = _mm_setzero_ps();
    __m128 p = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8) {
        __m128 x[2] = {_mm_loadu_ps(in + i), _mm_loadu_ps(in + i + 4)};
        if constexpr (Gated) {
            for (__m128& v : x) {
                const __m128 a = abs4(v);
                const __m128 change = _mm_and_ps(_mm_cmplt_ps(a, gate4), _mm_cmpneq_ps(a, _mm_setzero_ps()));
                // Four samples the gate leaves alone (most of loud speech) cost no cube root.
                if (_mm_movemask_ps(change) != 0)
                    v = _mm_or_ps(_mm_and_ps(change, gate_below4(v, gate4)), _mm_andnot_ps(change, v));
            }
        }
        _mm_storeu_ps(out + i, x[0]);
        _mm_storeu_ps(out + i + 4, x[1]);
        e0 = _mm_add_ps(e0, _mm_mul_ps(x[0], x[0]));
        e1 = _mm_add_ps(e1, _mm_mul_ps(x[1], x[1]));
        p = _mm_max_ps(abs4(x[0]), p);
        p = _mm_max_ps(abs4(x[1]), p);
    }
    alignas(16) float sums[4], peaks[4];
    _mm_store_ps(sums, _mm_add_ps(e0, e1));
    _mm_store_ps(peaks, p);
    energy = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
#endif
    for (; i < count; ++i) {
        const float x = Gated ? soft_gate_sample(in[i], gate) : in[i];
        out[i] = x;
        energy += x * x;
        const float a = std::fabs(x);
        if (a > peak) peak = a;
    }
    return {energy, peak};
}

BlockLevel measure_four_lanes(const float* in, float* out, std::size_t count, float gate) {
    return gate > 0.0f ? four_lanes<true>(in, out, count, gate)
                       : four_lanes<false>(in, out, count, gate);
}

#if QUORVEL_GATE_AVX512
// Samples looked at before the quiet ones among them are gated.
constexpr std::size_t kStrayBlock = 256;

// The same sixteen lanes at a time where the processor has AVX-512 (the
// divisions of the cube root go about four times as fast).
[[gnu::target("avx512f")]] __m512 gate_below16(__m512 x, __m512 gate) {
    const __m512 two = _mm512_set1_ps(2.0f);
    const __m512i third = _mm512_set1_epi32(static_cast<int>(0xAAAAAAABu));
    const __m512 r = _mm512_max_ps(_mm512_div_ps(_mm512_abs_ps(x), gate), _mm512_set1_ps(1.17549435e-38f));
    const __m512i bits = _mm512_castps_si512(r);
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(bits, third), 33);
    const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(bits, 32), third), 33);
    const __m512i quotient = _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
    __m512 y = _mm512_castsi512_ps(_mm512_add_epi32(quotient, _mm512_set1_epi32(709921077)));
    __m512 y3 = _mm512_mul_ps(_mm512_mul_ps(y, y), y);
    const __m512 r2 = _mm512_mul_ps(two, r);
    y = _mm512_div_ps(_mm512_mul_ps(y, _mm512_add_ps(y3, r2)), _mm512_add_ps(_mm512_mul_ps(two, y3), r));
    y3 = _mm512_mul_ps(_mm512_mul_ps(y, y), y);
    y = _mm512_div_ps(_mm512_mul_ps(y, _mm512_add_ps(y3, r2)), _mm512_add_ps(_mm512_mul_ps(two, y3), r));
    return _mm512_mul_ps(x, y);
}

[[gnu::target("avx512f")]] __mmask16 changed_by_gate16(__m512 x, __m512 gate) {
    const __m512 a = _mm512_abs_ps(x);
    return _mm512_cmp_ps_mask(a, gate, _CMP_LT_OQ) & _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_NEQ_UQ);
}

// soft_gate_sample for any sixteen samples.
[[gnu::target("avx512f")]] __m512 gate16(__m512 x, __m512 gate) {
    const __mmask16 change = changed_by_gate16(x, gate);
    // Sixteen samples the gate leaves alone cost no cube root.
    return change == 0 ? x : _mm512_mask_mov_ps(x, change, gate_below16(x, gate));
}

template <bool Gated>
[[gnu::target("avx512f")]] BlockLevel sixteen_lanes(const float* in, float* out, std::size_t count, float gate) {
    const __m512 gate16v = _mm512_set1_ps(gate);
    __m512 e = _mm512_setzero_ps();
    __m512 p = _mm512_setzero_ps();
    std::size_t i = 0;
    if constexpr (Gated) {
        // Sixteen quiet samples are gated at once. Quiet samples among loud
        // ones (a few in a hundred in speech) are set aside with their
        // positions and gated sixteen to a cube root once their block is
        // through, so loud speech neither pays a cube root per stray nor
        // guesses at a branch for each sixteen samples.
        alignas(64) float stray[kStrayBlock + 16];
        alignas(64) std::int32_t stray_at[kStrayBlock + 16];
        const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        while (i + 16 <= count) {
            const std::size_t block_end = i + std::min(kStrayBlock, (count - i) & ~std::size_t{15});
            std::size_t strays = 0;
            for (; i < block_end; i += 16) {
                __m512 x = _mm512_loadu_ps(in + i);
                const __mmask16 change = changed_by_gate16(x, gate16v);
                __m512 counted = x;
                if (change == 0xFFFF) {
                    x = gate_below16(x, gate16v);
                    counted = x;
                } else {
                    const __m512i at = _mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(i)));
                    _mm512_storeu_ps(stray + strays, _mm512_maskz_compress_ps(change, x));
                    _mm512_storeu_si512(stray_at + strays, _mm512_maskz_compress_epi32(change, at));
                    strays += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(change)));
                    counted = _mm512_maskz_mov_ps(static_cast<__mmask16>(~change), x);  // strays count once gated
                }
                _mm512_storeu_ps(out + i, x);
                e = _mm512_add_ps(e, _mm512_mul_ps(counted, counted));
                p = _mm512_max_ps(_mm512_abs_ps(counted), p);
            }
            for (std::size_t j = 0; j < strays; j += 16) {
                const __mmask16 live =
                    strays - j >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (strays - j)) - 1);
                // Lanes past the last stray take the gate itself, harmless to work on, and are dropped.
                const __m512 quiet = _mm512_mask_loadu_ps(gate16v, live, stray + j);
                const __m512 g = _mm512_maskz_mov_ps(live, gate_below16(quiet, gate16v));
                _mm512_mask_i32scatter_ps(out, live, _mm512_maskz_loadu_epi32(live, stray_at + j), g, 4);
                e = _mm512_add_ps(e, _mm512_mul_ps(g, g));
                p = _mm512_max_ps(_mm512_abs_ps(g), p);
            }
        }
    }
    for (; i + 16 <= count; i += 16) {
        const __m512 x = _mm512_loadu_ps(in + i);
        _mm512_storeu_ps(out + i, x);
        e = _mm512_add_ps(e, _mm512_mul_ps(x, x));
        p = _mm512_max_ps(_mm512_abs_ps(x), p);
    }
    if (i < count) {
        // The rest, read and written alone (the lanes past it are zeros, which add nothing).
        const auto live = static_cast<__mmask16>((1u << (count - i)) - 1);
        __m512 x = _mm512_maskz_loadu_ps(live, in + i);
        if constexpr (Gated) x = gate16(x, gate16v);
        _mm512_mask_storeu_ps(out + i, live, x);
        e = _mm512_add_ps(e, _mm512_mul_ps(x, x));
        p = _mm512_max_ps(_mm512_abs_ps(x), p);
    }
    return {_mm512_reduce_add_ps(e), _mm512_reduce_max_ps(p)};
}

[[gnu::target("avx512f")]] BlockLevel measure_sixteen_lanes(const float* in, float* out, std::size_t count,
                                                           float gate) {
    return gate > 0.0f ? sixteen_lanes<true>(in, out, count, gate)
                       : sixteen_lanes<false>(in, out, count, gate);
}
#endif

std::vector<GateKernel> kernels_here() {
    std::vector<GateKernel> out;
#if QUORVEL_GATE_AVX512
    if (__builtin_cpu_supports("avx512f")) out.push_back({"avx512", &measure_sixteen_lanes});
#endif
    out.push_back({"sse2", &measure_four_lanes});
    return out;
}

}  // namespace

std::span<const GateKernel> gate_kernels() {
    static const std::vector<GateKernel> kernels = kernels_here();
    return kernels;
}

BlockLevel gate_and_measure(const float* in, float* out, std::size_t count, float gate) {
    static const auto best = gate_kernels().front().run;
    return best(in, out, count, gate);
}

void soft_gate_block(float* samples, std::size_t count, float gate) { gate_and_measure(samples, samples, count, gate); }

void apply_soft_gate_in_place(std::span<float> samples, float gate) {
    if (!(gate > 0.0f)) return;
    soft_gate_block(samples.data(), samples.size(), gate);
}

std::vector<float> apply_soft_gate(std::span<const float> samples, float gate) {
    std::vector<float> out(samples.begin(), samples.end());
    apply_soft_gate_in_place(out, gate);
    return out;
}

void normalize_rms_in_place(std::span<float> samples, float target) {
    if (samples.empty()) return;
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    float level = std::sqrt(sum / static_cast<float>(samples.size()));
    if (level < 0.001f) return;
    float gain = target / level;
    if (!(gain <= 10.0f)) gain = 10.0f;  // also when the level is not a number
    for (float& x : samples) {
        float y = x * gain;
        float a = std::fabs(y);
        x = a > 1.0f ? std::copysign(1.0f - std::exp(-a), y) : y;
    }
}

std::vector<float> normalize_rms(std::span<const float> samples, float target) {
    std::vector<float> out(samples.begin(), samples.end());
    normalize_rms_in_place(out, target);
    return out;
}

namespace {
std::uint8_t* put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    return p + 2;
}
std::uint8_t* put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return p + 4;
}
std::uint8_t* put_tag(std::uint8_t* p, const char* tag) {
    std::memcpy(p, tag, 4);
    return p + 4;
}
}  // namespace

std::vector<std::uint8_t> encode_wav(std::uint32_t rate, std::span<const float> samples) {
    const auto data_size = static_cast<std::uint32_t>(2ull * samples.size());
    std::vector<std::uint8_t> b(44 + 2 * samples.size());
    std::uint8_t* p = b.data();
    p = put_tag(p, "RIFF");
    p = put_u32(p, 36 + data_size);
    p = put_tag(p, "WAVE");
    p = put_tag(p, "fmt ");
    p = put_u32(p, 16);
    p = put_u16(p, 1);
    p = put_u16(p, 1);
    p = put_u32(p, rate);
    p = put_u32(p, rate * 2);
    p = put_u16(p, 2);
    p = put_u16(p, 16);
    p = put_tag(p, "data");
    p = put_u32(p, data_size);
    for (float x : samples) {
        std::int16_t v = 0;
        if (!std::isnan(x)) v = static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
        p = put_u16(p, static_cast<std::uint16_t>(v));
    }
    return b;
}

std::string base64_encode(std::span<const std::uint8_t> in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((in.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    const std::uint8_t* p = in.data();
    const std::size_t whole = in.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, o += 4) {
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    if (std::size_t rest = in.size() - whole; rest > 0) {
        std::uint32_t v = std::uint32_t{p[whole]} << 16;
        if (rest == 2) v |= std::uint32_t{p[whole + 1]} << 8;
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

WavResult encode_wav_base64(std::uint32_t rate, std::span<const float> samples) {
    if (rate < 8000 || rate > 96000) {
        log_error("Invalid sample rate: " + std::to_string(rate));
        return {false, "Invalid sample rate: " + std::to_string(rate) + ". Expected 8000-96000 Hz"};
    }
    if (samples.empty()) return {false, "Empty audio buffer"};
    auto bytes = encode_wav(rate, samples);
    return {true, base64_encode(bytes)};
}

}  // namespace quorvel::speaker
