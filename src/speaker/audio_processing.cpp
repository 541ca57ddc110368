#include "speaker/audio_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "speaker/log.h"

namespace quorvel::speaker {

namespace {

#if defined(__SSE2__)
// soft_gate_sample on four lanes: the same operations lane by lane, so each
// result is bit for bit the one-sample result.
class Gate4 {
public:
    explicit Gate4(float gate) : gate_(_mm_set1_ps(gate)) {}

    __m128 operator()(__m128 x) const {
        const __m128 a = _mm_and_ps(x, abs_mask());
        const __m128 below = _mm_cmplt_ps(a, gate_);
        // Four samples at or above the gate (most of loud speech) stay as they are.
        if (_mm_movemask_ps(below) == 0) return x;
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128i third = _mm_set1_epi32(static_cast<int>(0xAAAAAAABu));  // u / 3 == (u * third) >> 33
        // max returns its second operand when the first is not a number, as fmax does here.
        const __m128 r = _mm_max_ps(_mm_div_ps(a, gate_), _mm_set1_ps(1.17549435e-38f));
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
        return _mm_or_ps(_mm_and_ps(below, _mm_mul_ps(x, y)), _mm_andnot_ps(below, x));
    }

    static __m128 abs_mask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)); }

private:
    __m128 gate_;
};
#endif

template <bool Gated>
BlockLevel gate_and_measure_with(const float* in, float* out, std::size_t count, float gate) {
    std::size_t i = 0;
    float energy = 0.0f;
    float peak = 0.0f;
#if defined(__SSE2__)
    const Gate4 gate4(gate);
    // Two sets of four sums, so the additions of one step need not wait for
    // the other's; the peak is the same in any order (max keeps its second
    // operand, the peak so far, when the sample is not a number).
    __m128 e0 = _mm_setzero_ps();
    __m128 e1 = _mm_setzero_ps();
    __m128 p = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8) {
        __m128 x0 = _mm_loadu_ps(in + i);
        __m128 x1 = _mm_loadu_ps(in + i + 4);
        if constexpr (Gated) {
            x0 = gate4(x0);
            x1 = gate4(x1);
        }
        _mm_storeu_ps(out + i, x0);
        _mm_storeu_ps(out + i + 4, x1);
        e0 = _mm_add_ps(e0, _mm_mul_ps(x0, x0));
        e1 = _mm_add_ps(e1, _mm_mul_ps(x1, x1));
        p = _mm_max_ps(_mm_and_ps(x0, Gate4::abs_mask()), p);
        p = _mm_max_ps(_mm_and_ps(x1, Gate4::abs_mask()), p);
    }
    float lanes[4], peaks[4];
    _mm_storeu_ps(lanes, _mm_add_ps(e0, e1));
    _mm_storeu_ps(peaks, p);
    energy = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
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

}  // namespace

void soft_gate_block(float* samples, std::size_t count, float gate) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const Gate4 gate4(gate);
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(samples + i, gate4(_mm_loadu_ps(samples + i)));
#endif
    for (; i < count; ++i) samples[i] = soft_gate_sample(samples[i], gate);
}

BlockLevel gate_and_measure(const float* in, float* out, std::size_t count, float gate) {
    return gate > 0.0f ? gate_and_measure_with<true>(in, out, count, gate)
                       : gate_and_measure_with<false>(in, out, count, gate);
}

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
