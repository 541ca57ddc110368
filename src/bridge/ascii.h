#pragma once
// Whether a byte run is plain ASCII, eight bytes at a time: the common case
// of text that needs no UTF-8 checking.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

inline bool is_ascii(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < n; ++i)
        if (s[i] >= 0x80) return false;
    return true;
}

}  // namespace quorvel
