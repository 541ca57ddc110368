#pragma once
// UTF-8 helpers of the "/v1" client: Unicode white-space trimming and
// character prefixes, and (named here too) the core's validation and lossy
// decoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/utf8.h"

namespace quorvel::managed_api {

using quorvel::is_valid_utf8;
using quorvel::to_utf8_lossy;
using quorvel::Utf8StreamDecoder;

// Removes Unicode white space (the White_Space property) from both ends of
// valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// The first `count` characters of valid UTF-8 text (the whole text when it is
// shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace quorvel::managed_api
