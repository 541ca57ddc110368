#include "managed_api/text_util.h"

#include <cstring>

#include <simdjson.h>

namespace quorvel::managed_api {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the run of ASCII bytes at the start of [p, end).
inline std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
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

// The end of the whole characters of [p, end): a sequence that its lead
// byte says is longer than what is left is cut off (at most three bytes).
const unsigned char* whole_characters_end(const unsigned char* p, const unsigned char* end) {
    for (const unsigned char* q = end; q > p && end - q < 4;) {
        const unsigned char b = *--q;
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::ptrdiff_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return end - q < length ? q : end;
    }
    return end;
}

}  // namespace

void Utf8StreamDecoder::start(unsigned char b, std::string& out) {
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        return;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        lo_ = 0x80;
        hi_ = 0xBF;
    } else if (b == 0xE0) {
        need_ = 2;
        lo_ = 0xA0;
        hi_ = 0xBF;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        need_ = 2;
        lo_ = 0x80;
        hi_ = 0xBF;
    } else if (b == 0xED) {
        need_ = 2;
        lo_ = 0x80;
        hi_ = 0x9F;
    } else if (b == 0xF0) {
        need_ = 3;
        lo_ = 0x90;
        hi_ = 0xBF;
    } else if (b >= 0xF1 && b <= 0xF3) {
        need_ = 3;
        lo_ = 0x80;
        hi_ = 0xBF;
    } else if (b == 0xF4) {
        need_ = 3;
        lo_ = 0x80;
        hi_ = 0x8F;
    } else {
        out.append(kReplacement, 3);
        return;
    }
    held_[0] = b;
    held_len_ = 1;
}

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    if (need_ == 0) {
        // Text that is valid as a whole, as nearly all is, passes in one copy
        // after one vectorised check; only a character cut at the end (or a
        // fault somewhere) takes the byte-wise way below.
        const unsigned char* whole = whole_characters_end(p, end);
        if (whole - p >= 64 && simdjson::validate_utf8(reinterpret_cast<const char*>(p), static_cast<std::size_t>(whole - p))) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(whole - p));
            p = whole;
        }
    }
    while (p < end) {
        if (need_ == 0) {
            std::size_t run = ascii_run(p, end);
            if (run) {
                out.append(reinterpret_cast<const char*>(p), run);
                p += run;
                if (p == end) break;
            }
            start(*p++, out);
            continue;
        }
        unsigned char b = *p;
        if (b >= lo_ && b <= hi_) {
            held_[held_len_++] = b;
            ++p;
            lo_ = 0x80;
            hi_ = 0xBF;
            if (--need_ == 0) {
                out.append(reinterpret_cast<const char*>(held_), held_len_);
                held_len_ = 0;
            }
        } else {
            // The sequence so far is one maximal invalid part; the byte that
            // broke it is looked at again as a start.
            out.append(kReplacement, 3);
            need_ = 0;
            held_len_ = 0;
        }
    }
}

void Utf8StreamDecoder::finish(std::string& out) {
    if (need_ != 0) out.append(kReplacement, 3);
    need_ = 0;
    held_len_ = 0;
}

std::string to_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    Utf8StreamDecoder d;
    d.decode(bytes, out);
    d.finish(out);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        p += ascii_run(p, end);
        if (p == end) return true;
        unsigned char b = *p;
        unsigned need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
        else if (b == 0xED) need = 2, hi = 0x9F;
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) need = 3, hi = 0x8F;
        else return false;
        ++p;
        for (unsigned i = 0; i < need; ++i) {
            if (p == end || *p < lo || *p > hi) return false;
            lo = 0x80;
            hi = 0xBF;
            ++p;
        }
    }
    return true;
}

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
