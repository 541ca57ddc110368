#pragma once
// JSON text from outside the process (pages, files, servers) is read with
// its explicit length and must hold exactly one value, with white space
// around it allowed. nlohmann's reader takes a NUL byte for the end of the
// input, so the text after it would go unread: here a NUL byte is a parse
// error like any other text after the value. Nesting deeper than a limit is
// refused too, since documents are copied and written out recursively and
// a hostile one would exhaust the stack.
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/json.h"

namespace quorvel {

// Deeper than any document the app or its services exchange.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The checks nlohmann's reader does not make: throws Json::parse_error when
// `text` holds a NUL byte outside a string or nests deeper than `max_depth`.
// A text that passes is read by nlohmann's reader (strictly, with explicit
// iterators) for everything else.
void check_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Reads `text` as exactly one JSON value; throws Json::parse_error.
Json parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
Json parse_json_text(std::string_view text, const Json::parser_callback_t& callback,
                     std::size_t max_depth = kMaxJsonDepth);

// A reader's error text without nlohmann's "[json.exception.<kind>.<id>] " prefix.
std::string json_error_text(const std::exception& e);

}  // namespace quorvel
