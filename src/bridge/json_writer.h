#pragma once
// Writes a value as compact JSON text, byte for byte what nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes (UTF-8 left as it is,
// malformed UTF-8 replaced), several times faster on large answers: runs of
// text that need no escape are copied whole instead of byte by byte.
#include <string>

#include "bridge/json.h"

namespace quorvel {

std::string json_text_of(const Json& value);

// Appends the text of `value` to `out`.
void append_json_text(std::string& out, const Json& value);

}  // namespace quorvel
