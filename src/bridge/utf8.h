#pragma once
// Text from outside the process (files, servers, the window system, the
// database) as UTF-8: whether bytes are well-formed under the strict rules (no
// overlong forms, no surrogates, nothing above U+10FFFF), and lossy decoding
// that puts U+FFFD in place of each maximal ill-formed sequence; Unicode
// white-space trimming.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// Decodes a byte stream that arrives in pieces. Valid sequences pass through;
// each maximal invalid sub-sequence becomes U+FFFD; a sequence cut at the end
// of a piece is held back until its last byte arrives.
class Utf8StreamDecoder {
public:
    // Appends the decoded text of `bytes` to `out`.
    void decode(std::string_view bytes, std::string& out);
    // Ends the stream: a held-back partial sequence becomes U+FFFD.
    void finish(std::string& out);
    bool has_partial() const { return need_ != 0; }

private:
    void start(unsigned char b, std::string& out);
    unsigned need_ = 0;  // continuation bytes still expected
    unsigned char lo_ = 0x80, hi_ = 0xBF;
    unsigned char held_[4] = {0, 0, 0, 0};
    unsigned held_len_ = 0;
};

// The whole text decoded lossily.
std::string to_utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends of
// valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

}  // namespace quorvel
