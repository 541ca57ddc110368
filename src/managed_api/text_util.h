#pragma once
// UTF-8 helpers of the "/v1" client: character prefixes, and (named here
// too) the core's validation, lossy decoding and white-space trimming.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/utf8.h"

namespace quorvel::managed_api {

using quorvel::is_valid_utf8;
using quorvel::to_utf8_lossy;
using quorvel::trim_unicode;
using quorvel::Utf8StreamDecoder;

// The first `count` characters of valid UTF-8 text (the whole text when it is
// shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace quorvel::managed_api
