#include "managed_api/text_util.h"

namespace quorvel::managed_api {

namespace {

// Byte length of a white-space character at the start of `s`, or 0.
std::size_t ws_prefix(std::string_view s) {
    if (s.empty()) return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (s.size() >= 2 && b0 == 0xC2) {
        auto b1 = static_cast<unsigned char>(s[1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
    }
    if (s.size() >= 3) {
        auto b1 = static_cast<unsigned char>(s[1]);
        auto b2 = static_cast<unsigned char>(s[2]);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
        if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;  // U+2000..200A, U+2028, U+2029, U+202F
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Byte length of a white-space character at the end of `s`, or 0.
std::size_t ws_suffix(std::string_view s) {
    if (s.empty()) return 0;
    auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) return (last == ' ' || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
    if (s.size() >= 2 && ws_prefix(s.substr(s.size() - 2)) == 2) return 2;
    if (s.size() >= 3 && ws_prefix(s.substr(s.size() - 3)) == 3) return 3;
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    while (std::size_t n = ws_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = ws_suffix(text)) text.remove_suffix(n);
    return text;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    std::size_t chars = 0;
    while (i < text.size() && chars < count) {
        auto b = static_cast<unsigned char>(text[i]);
        i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        ++chars;
    }
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace quorvel::managed_api
