#pragma once
// The text of a response body, decoded by the character set that its
// "Content-Type" names (through the C library's converter; the Latin-1 and
// ASCII labels mean windows-1252, as in browsers): UTF-8 when it names none
// or one not known here; a byte-order mark at the start decides the encoding
// and is dropped; bytes that do not decode become U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::api {

std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type);

}  // namespace quorvel::api
