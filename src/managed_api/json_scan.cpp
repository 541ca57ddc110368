/*
 * Walks JSON text with raw pointers: a low-level scanner takes a position and the end of the text
 * and returns the position after what it matched, or nullptr when the text is malformed or cut
 * short. skip_value chains these scanners and tracks open containers on its own stack instead of
 * recursing. Checking and decoding are separate passes: scan_string finds where a token ends and
 * leaves its escapes untouched, then decode_string turns that token into UTF-8. nesting_depth and
 * the fallback in compact_value follow only quotes and brackets, so they rely on a value that was
 * validated before. No state is kept between calls.
 */
#include "managed_api/json_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bridge/json_text.h"

namespace quorvel::managed_api::json_scan {

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shifts in four bits per digit, so "00e9" goes 0, 0, 0xE, 0xE9. On failure `out` may hold a
// partial value and must not be used.
bool read_hex4(const char* p, const char* end, unsigned& out) {
    if (end - p < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int v = hex_value(p[i]);
        if (v < 0) return false;
        out = (out << 4) | static_cast<unsigned>(v);
    }
    return true;
}

// Scans a string starting at p (on the quote); returns the position after the
// closing quote or nullptr. Escapes are checked (a surrogate escape without
// its partner is well-formed JSON); raw control characters are refused.
const char* scan_string_at(const char* p, const char* end) {
    ++p;  // opening quote
    while (p < end) {
        // Fast run of ordinary bytes, eight at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            // memcpy reads the eight bytes at any alignment.
            std::memcpy(&w, p, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
            std::uint64_t quote = w ^ (ones * '"');
            std::uint64_t slash = w ^ (ones * '\\');
            // XOR turns a matching byte into zero, and subtracting one from a zero byte sets its
            // high bit; the last term does the same for bytes below 0x20. The `& ~` parts drop
            // bytes whose own high bit was set, so UTF-8 bytes do not stop the run. A borrow can
            // also mark a byte above a real match, so the result tells only that the word holds a
            // special byte, not which one.
            std::uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
            if (special & high) break;
            p += 8;
        }
        // Finds the exact stopping byte in the word that broke the fast run, or walks the last
        // bytes when fewer than eight are left.
        while (p < end) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++p;
        }
        if (p == end) return nullptr;
        char c = *p;
        if (c == '"') return p + 1;
        if (c != '\\') return nullptr;  // control character
        if (++p == end) return nullptr;
        switch (*p) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++p; break;
            case 'u': {
                unsigned cp;
                // The decoded value is dropped; only the four digits matter here. `p` is on the
                // 'u', so the step of 5 passes it and the digits.
                if (!read_hex4(p + 1, end, cp)) return nullptr;
                p += 5;
                break;
            }
            default: return nullptr;
        }
    }
    return nullptr;
}

// Takes the longest number at `p` and leaves what follows to the caller: "12,3" stops at the
// comma. A '.' or an exponent sign without a digit after it fails the whole number instead of
// ending it early.
const char* scan_number_at(const char* p, const char* end) {
    if (p < end && *p == '-') ++p;
    if (p == end) return nullptr;
    // A leading zero stands alone, so "01" stops at the '1', which the caller then meets as stray
    // text.
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && is_digit(*p)) ++p;
    } else {
        return nullptr;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    return p;
}

// Looks at nothing beyond the word: "nullx" matches and leaves "x" for the caller to refuse.
const char* scan_literal_at(const char* p, const char* end, std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size()) return nullptr;
    if (std::string_view(p, word.size()) != word) return nullptr;
    return p + word.size();
}

inline const char* skip_ws_at(const char* p, const char* end) {
    while (p < end && is_ws(*p)) ++p;
    return p;
}

inline bool is_high_surrogate(unsigned cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
inline bool is_low_surrogate(unsigned cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

constexpr unsigned kReplacementCharacter = 0xFFFD;

}  // namespace

// The lead byte carries the top bits and each following byte six more: 0x20AC gives E2 82 AC.
// Surrogates are not filtered here; decode_string replaces or reports lone ones before it calls
// this.
void append_utf8(unsigned cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// A stack of bracket characters that allocates only past 32 entries. Up to that size the inline
// array is the valid copy; beyond it the heap vector holds the entire stack, the first 32
// included. back and pop_back need a non-empty stack.
class SmallStack {
public:
    bool empty() const { return size_ == 0; }
    char back() const { return size_ <= kInline ? inline_[size_ - 1] : heap_.back(); }
    void push_back(char c) {
        if (size_ < kInline) {
            inline_[size_] = c;
        } else {
            // Copied afresh at every crossing from 32 to 33, because the inline entries may have
            // changed since the heap was last used.
            if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
            heap_.push_back(c);
        }
        ++size_;
    }
    void pop_back() {
        if (size_ > kInline) heap_.pop_back();
        --size_;
    }

private:
    static constexpr std::size_t kInline = 32;
    char inline_[kInline];
    std::size_t size_ = 0;
    std::vector<char> heap_;
};

}  // namespace

std::string_view skip_ws(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_ws(s[i])) ++i;
    return s.substr(i);
}

// `token` and `rest` are views into `s`, set only on success.
bool scan_string(std::string_view s, std::string_view& token, std::string_view& rest) {
    if (s.empty() || s.front() != '"') return false;
    const char* end = s.data() + s.size();
    const char* after = scan_string_at(s.data(), end);
    if (after == nullptr) return false;
    token = s.substr(0, static_cast<std::size_t>(after - s.data()));
    rest = s.substr(token.size());
    return true;
}

// Alternates between two states: the outer loop reads a value, the inner one handles what may
// follow it. For `{"a":[1]}` it pushes '{', passes the name and colon, pushes '[', reads 1, then
// pops on ']' and on '}'; the empty stack ends the value. `rest` is set only on success and keeps
// any white space after the value.
bool skip_value(std::string_view s, std::string_view& rest) {
    const char* p = s.data();
    const char* end = p + s.size();
    // Open containers, innermost last: '{' or '['. Shallow values stay in a
    // small inline buffer; deeper ones move to the heap, so a deeply nested
    // line cannot exhaust the stack.
    SmallStack stack;
    for (;;) {
        // A value is expected at p.
        p = skip_ws_at(p, end);
        if (p == end) return false;
        switch (*p) {
            case '{':
                p = skip_ws_at(p + 1, end);
                // An empty container is a complete value and is never pushed. Closers are
                // otherwise accepted only after a value, so `[1,]` fails when ']' is read as a
                // number.
                if (p < end && *p == '}') {
                    ++p;
                    break;
                }
                stack.push_back('{');
                if (p == end || *p != '"') return false;
                p = scan_string_at(p, end);
                if (p == nullptr) return false;
                p = skip_ws_at(p, end);
                if (p == end || *p != ':') return false;
                ++p;
                continue;  // the member's value
            case '[':
                p = skip_ws_at(p + 1, end);
                if (p < end && *p == ']') {
                    ++p;
                    break;
                }
                stack.push_back('[');
                continue;
            case '"': p = scan_string_at(p, end); break;
            case 't': p = scan_literal_at(p, end, "true"); break;
            case 'f': p = scan_literal_at(p, end, "false"); break;
            case 'n': p = scan_literal_at(p, end, "null"); break;
            default: p = scan_number_at(p, end); break;
        }
        if (p == nullptr) return false;
        // After a complete value: close containers or move to the next element.
        for (;;) {
            // Tested before white space is skipped or the end is checked, so a top-level value may
            // finish exactly at the end of the text.
            if (stack.empty()) {
                rest = std::string_view(p, static_cast<std::size_t>(end - p));
                return true;
            }
            p = skip_ws_at(p, end);
            if (p == end) return false;
            char top = stack.back();
            if (*p == ',') {
                p = skip_ws_at(p + 1, end);
                // In an object a comma must be followed by a name and a colon; in an array the
                // next value follows directly.
                if (top == '{') {
                    if (p == end || *p != '"') return false;
                    p = scan_string_at(p, end);
                    if (p == nullptr) return false;
                    p = skip_ws_at(p, end);
                    if (p == end || *p != ':') return false;
                    ++p;
                }
                break;  // next value
            }
            // The closer must match the innermost opener, so `[1}` is refused. The closed
            // container is itself a complete value, hence another round of this loop.
            if ((top == '{' && *p == '}') || (top == '[' && *p == ']')) {
                stack.pop_back();
                ++p;
                continue;
            }
            return false;
        }
    }
}

bool is_json(std::string_view s) {
    s = skip_ws(s);
    std::string_view rest;
    if (!skip_value(s, rest)) return false;
    return skip_ws(rest).empty();
}

bool is_number(std::string_view token) {
    const char* end = token.data() + token.size();
    // Comparing with `end` refuses a valid number followed by more text, such as "1x" or "01".
    return !token.empty() && scan_number_at(token.data(), end) == end;
}

// Appends to `out` without clearing it, and on failure leaves there what was decoded so far. The
// fields of `edges` are written only when a lone surrogate is found, so the caller has to start
// them at zero.
bool decode_string(std::string_view token, std::string& out, StringEdges* edges) {
    // The size test matters for a lone quote, which would otherwise count as both the opening and
    // the closing one.
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    const char* const first = token.data() + 1;
    const char* p = first;
    const char* end = token.data() + token.size() - 1;
    while (p < end) {
        const char* run = p;
        // Copies the run up to the next backslash in one append.
        const void* bs = std::memchr(p, '\\', static_cast<std::size_t>(end - p));
        p = bs ? static_cast<const char*>(bs) : end;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        ++p;
        // The backslash stood right before the final quote, so that quote was escaped and the
        // token has no real end.
        if (p == end) return false;
        switch (*p) {
            case '"': out.push_back('"'); ++p; break;
            case '\\': out.push_back('\\'); ++p; break;
            case '/': out.push_back('/'); ++p; break;
            case 'b': out.push_back('\b'); ++p; break;
            case 'f': out.push_back('\f'); ++p; break;
            case 'n': out.push_back('\n'); ++p; break;
            case 'r': out.push_back('\r'); ++p; break;
            case 't': out.push_back('\t'); ++p; break;
            case 'u': {
                const char* escape = p - 1;
                unsigned cp;
                if (!read_hex4(p + 1, end, cp)) return false;
                p += 5;
                if (is_high_surrogate(cp)) {
                    unsigned low;
                    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && read_hex4(p + 2, end, low) &&
                        is_low_surrogate(low)) {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        p += 6;
                    } else if (edges != nullptr && p == end) {
                        edges->trailing_high = cp;
                        // Leaves the switch before append_utf8, so the reported half adds nothing
                        // to `out`.
                        break;
                    } else {
                        cp = kReplacementCharacter;
                    }
                } else if (is_low_surrogate(cp)) {
                    if (edges != nullptr && escape == first) {
                        edges->leading_low = cp;
                        break;
                    }
                    cp = kReplacementCharacter;
                }
                append_utf8(cp, out);
                break;
            }
            default: return false;
        }
    }
    return true;
}

std::string compact_value(std::string_view value) {
    try {
        // Indent -1 writes everything on one line, `false` keeps non-ASCII text unescaped, and
        // `replace` substitutes invalid UTF-8 instead of throwing.
        return parse_json_text(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
    }
    std::string out;
    out.reserve(value.size());
    bool in_string = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (in_string) {
            out.push_back(c);
            // Copies an escape as a pair, so that `\"` does not end the string and expose its
            // spaces to stripping.
            if (c == '\\' && i + 1 < value.size()) out.push_back(value[++i]);
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out.push_back(c);
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// A scalar has depth 0 and `[1,{"a":2}]` has 2. Brackets inside strings do not count. The unsigned
// counter relies on balanced brackets to stay at or above zero.
std::size_t nesting_depth(std::string_view value) {
    std::size_t depth = 0, max_depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (in_string) {
            // Steps over the escaped character, so an escaped quote does not close the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') max_depth = std::max(max_depth, ++depth);
        else if (c == '}' || c == ']') --depth;
    }
    return max_depth;
}

}  // namespace quorvel::managed_api::json_scan
