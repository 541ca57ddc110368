#pragma once
// Checks on text from outside the process (files, servers, the window system,
// the database): whether bytes are well-formed UTF-8, under the strict rules
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

// Length of the run of ASCII bytes at the start of `bytes`, eight at a time.
inline std::size_t ascii_run_length(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const unsigned char* s = p;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return static_cast<std::size_t>(p - s);
}

// Byte length of the well-formed character at the start of `bytes`, or 0 when
// `bytes` is empty or does not start with one.
std::size_t utf8_sequence_length(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace quorvel
