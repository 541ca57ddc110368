#pragma once
// Writes a value as compact JSON text, byte for byte what nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes (UTF-8 left as it is,
// malformed UTF-8 replaced), several times faster on large answers: runs of
// text that need no escape are copied whole instead of byte by byte.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bridge/json.h"

namespace quorvel {

std::string json_text_of(const Json& value);

// Appends the text of `value` to `out`.
void append_json_text(std::string& out, const Json& value);

// Appends `text` as a JSON string, exactly as `append_json_text` writes a
// string value.
void append_json_string(std::string& out, const std::string& text);

// Appends the escape of a byte that cannot stand as it is inside a JSON
// string (a quote, a backslash or a control character below 0x20).
void append_json_escape(std::string& out, unsigned char c);

// Length of the run at the start of [s, s + n) of bytes that stand as they are
// inside a JSON string and need no UTF-8 check: printable ASCII other than the
// quote and the backslash (0x7F included). Every byte it stops at is a quote,
// a backslash, below 0x20 or at 0x80 and above. Sixteen bytes at a time where
// SSE2 is there (every x86-64), eight at a time elsewhere on little-endian
// machines.
inline std::size_t json_plain_run(const char* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // As signed bytes, 0x80 and above are negative: below the space with the controls.
        const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(special)); hits != 0)
            return i + static_cast<std::size_t>(std::countr_zero(hits));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Each term marks its first special byte exactly (a borrow only runs
        // upwards, to later bytes), so the lowest mark of all is the first.
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        for (; n - i >= 8; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            const std::uint64_t q = w ^ (ones * '"');
            const std::uint64_t b = w ^ (ones * '\\');
            const std::uint64_t marks = (w & highs) | ((w - ones * 0x20) & ~w & highs) | ((q - ones) & ~q & highs) |
                                        ((b - ones) & ~b & highs);
            if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
        }
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    }
    return i;
}

}  // namespace quorvel
