#include "bridge/json_text.h"

#include <cstring>

namespace quorvel {

namespace {

[[noreturn]] void refuse(std::size_t byte, const std::string& what) {
    throw Json::parse_error::create(101, byte, what, nullptr);
}

// The position after the closing quote of the string whose opening quote is
// just before `p`, or `end` when it is not closed (the reader reports that).
const char* skip_string(const char* p, const char* end) {
    for (;;) {
        const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (q == nullptr) return end;
        const char* quote = static_cast<const char*>(q);
        std::size_t backslashes = 0;
        for (const char* r = quote; r > p && r[-1] == '\\'; --r) ++backslashes;
        p = quote + 1;
        if (backslashes % 2 == 0) return p;
    }
}

}  // namespace

void check_json_text(std::string_view text, std::size_t max_depth) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t depth = 0;
    for (const char* p = begin; p < end;) {
        switch (*p) {
            case '"': p = skip_string(p + 1, end); continue;
            case '{':
            case '[':
                if (++depth > max_depth)
                    refuse(static_cast<std::size_t>(p - begin) + 1,
                           "nesting deeper than " + std::to_string(max_depth) + " levels");
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                break;
            case '\0': {
                // What comes before the NUL byte may already be malformed:
                // then the reader's own account of it is the error.
                const std::size_t at = static_cast<std::size_t>(p - begin);
                Json before = Json::parse(begin, p);
                (void)before;
                refuse(at + 1, "syntax error while parsing value - unexpected NUL byte; expected end of input");
            }
            default: break;
        }
        ++p;
    }
}

Json parse_json_text(std::string_view text, std::size_t max_depth) {
    check_json_text(text, max_depth);
    return Json::parse(text.begin(), text.end());
}

Json parse_json_text(std::string_view text, const Json::parser_callback_t& callback, std::size_t max_depth) {
    check_json_text(text, max_depth);
    return Json::parse(text.begin(), text.end(), callback);
}

std::string json_error_text(const std::exception& e) {
    std::string text = e.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

}  // namespace quorvel
