#pragma once
// A small validating JSON scanner for the answer stream's data lines. It
// checks a value's syntax without building a document and finds the spans
// of object members, so the hot path of streaming never allocates a tree.
#include <string>
#include <string_view>

namespace quorvel::managed_api::json_scan {

// Skips JSON white space (space, tab, line feed, carriage return).
std::string_view skip_ws(std::string_view s);

// Validates one JSON value at the start of `s` (no leading white space).
// On success returns true and sets `rest` to the text after the value.
bool skip_value(std::string_view s, std::string_view& rest);

// True when `s` is exactly one JSON value with optional white space around.
bool is_json(std::string_view s);

// True when `token` is exactly one JSON number, nothing around it.
bool is_number(std::string_view token);

// For a span holding exactly one JSON object (already validated or not):
// visits each member in order with the decoded key and the value's span.
// Returns false when the span is not a well-formed object. The visitor
// returns false to stop early (the result is then true).
template <class Visitor>
bool for_each_member(std::string_view object, Visitor&& visit);

// Like for_each_member, validating every member, and sets `rest` to the
// text after the closing brace (only when the visitor never stopped early).
template <class Visitor>
bool scan_members(std::string_view object, Visitor&& visit, std::string_view& rest);

// Lone surrogate escapes at the very edges of a string, which a stream of
// strings may complete across two of them (0: none there).
struct StringEdges {
    unsigned leading_low = 0;    // a low surrogate escape that starts the string
    unsigned trailing_high = 0;  // a high surrogate escape that ends the string
};

// Decodes a JSON string token (quotes included) into UTF-8. A surrogate
// escape without its partner becomes U+FFFD, except, when `edges` is given,
// one at the string's start or end, which is reported there and left out of
// `out`.
bool decode_string(std::string_view token, std::string& out, StringEdges* edges = nullptr);

// Appends the UTF-8 form of a code point.
void append_utf8(unsigned code_point, std::string& out);

// A validated value as compact JSON text (the document reader's form); one
// the document reader refuses (nested deeper than it takes, so a hostile
// value cannot exhaust the stack) is written by stripping white space.
std::string compact_value(std::string_view value);

// The greatest nesting depth of a validated value.
std::size_t nesting_depth(std::string_view value);

// Parses a string token at the start of `s`: sets `token` (with quotes) and
// `rest`.
bool scan_string(std::string_view s, std::string_view& token, std::string_view& rest);

// ---------------------------------------------------------------- inline

template <class Visitor>
bool for_each_member(std::string_view object, Visitor&& visit) {
    std::string_view rest;
    return scan_members(object, visit, rest);
}

template <class Visitor>
bool scan_members(std::string_view object, Visitor&& visit, std::string_view& rest_out) {
    std::string_view s = skip_ws(object);
    if (s.empty() || s.front() != '{') return false;
    s = skip_ws(s.substr(1));
    if (!s.empty() && s.front() == '}') {
        rest_out = s.substr(1);
        return true;
    }
    std::string key;
    for (;;) {
        std::string_view token, rest;
        if (!scan_string(s, token, rest)) return false;
        key.clear();
        if (!decode_string(token, key)) return false;
        s = skip_ws(rest);
        if (s.empty() || s.front() != ':') return false;
        s = skip_ws(s.substr(1));
        std::string_view after;
        if (!skip_value(s, after)) return false;
        std::string_view value = s.substr(0, s.size() - after.size());
        if (!visit(std::string_view(key), value)) return true;
        s = skip_ws(after);
        if (s.empty()) return false;
        if (s.front() == '}') {
            rest_out = s.substr(1);
            return true;
        }
        if (s.front() != ',') return false;
        s = skip_ws(s.substr(1));
    }
}

}  // namespace quorvel::managed_api::json_scan
