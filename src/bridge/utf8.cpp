#include "bridge/utf8.h"

namespace quorvel {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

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

// What may follow the lead byte `b` of a multi-byte character: `need`
// continuation bytes, the first within [lo, hi], the others within 80..BF.
// False when `b` starts no well-formed character.
bool lead_byte_rule(unsigned char b, unsigned& need, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else return false;
    return true;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (p[0] < 0x80) return 1;
    unsigned need;
    unsigned char lo, hi;
    if (!lead_byte_rule(p[0], need, lo, hi) || bytes.size() <= need) return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        if (p[i] < lo || p[i] > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
    while (true) {
        bytes.remove_prefix(ascii_run_length(bytes));
        if (bytes.empty()) return true;
        std::size_t n = utf8_sequence_length(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
}

void Utf8StreamDecoder::start(unsigned char b, std::string& out) {
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        return;
    }
    if (!lead_byte_rule(b, need_, lo_, hi_)) {
        need_ = 0;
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
        // after one check; only a character cut at the end (or a fault
        // somewhere) takes the byte-wise way below.
        const unsigned char* whole = whole_characters_end(p, end);
        const std::string_view head(reinterpret_cast<const char*>(p), static_cast<std::size_t>(whole - p));
        if (head.size() >= 64 && is_valid_utf8(head)) {
            out.append(head);
            p = whole;
        }
    }
    while (p < end) {
        if (need_ == 0) {
            std::size_t run = ascii_run_length({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)});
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

}  // namespace quorvel
