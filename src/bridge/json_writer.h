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

// Appends `text` as a JSON string, exactly as `append_json_text` writes a
// string value.
void append_json_string(std::string& out, const std::string& text);

// Appends the escape of a byte that cannot stand as it is inside a JSON
// string (a quote, a backslash or a control character below 0x20).
void append_json_escape(std::string& out, unsigned char c);

}  // namespace quorvel
