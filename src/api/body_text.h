#pragma once
// The text of a response body, decoded by the character set that its
// "Content-Type" names: UTF-8 when it names none or one not known here
// (known: UTF-8, UTF-16LE/BE, and windows-1252 under its Latin-1 and ASCII
// labels too); a byte-order mark at the start decides the encoding and is
// dropped; bytes that do not decode become U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::api {

std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type);

}  // namespace quorvel::api
