#pragma once
// UTF-8 helpers of the "/v1" client: validation (the core's check, named here
// too), lossy decoding that can be fed chunk by chunk, Unicode white-space
// trimming and character prefixes.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/utf8.h"

namespace quorvel::managed_api {

using quorvel::is_valid_utf8;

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

// The first `count` characters of valid UTF-8 text (the whole text when it is
// shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace quorvel::managed_api
