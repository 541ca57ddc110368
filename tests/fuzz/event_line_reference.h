/*
 * Reads one stream line into a LineResult in narrowing steps: trim, strip the field name, test for
 * the end mark, then scan the JSON object's members. An error member decides the result before
 * choices is considered. Otherwise delta_content walks to the first choice's delta.content and
 * decodes it, handing back the surrogate edges through its second parameter. A line that fits none
 * of these yields a default LineResult, and no state is kept between lines.
 */
#pragma once
// The answer stream's line rules as the core's own JSON scanner reads them,
// value by value: the reference the simdjson reader is held to. A line the
// two read differently is a finding. (An error value's compact text is
// written by the same helper in both.)
#include <optional>
#include <string>
#include <string_view>

#include "managed_api/event_stream.h"
#include "managed_api/json_scan.h"
#include "managed_api/text_util.h"

namespace quorvel::fuzz {

namespace reference_detail {

namespace scan = managed_api::json_scan;

inline std::optional<std::string> delta_content(std::string_view choices, scan::StringEdges& edges) {
    std::string_view s = scan::skip_ws(choices);
    if (s.empty() || s.front() != '[') return std::nullopt;
    // Just the first array element is examined; an empty array leaves "]" here and so gives no
    // content.
    s = scan::skip_ws(s.substr(1));
    if (s.empty() || s.front() != '{') return std::nullopt;
    std::string_view delta;
    bool has_delta = false;
    scan::for_each_member(s, [&](std::string_view key, std::string_view value) {
        if (key == "delta") {
            delta = value;
            has_delta = true;
        }
        return true;
    });
    if (!has_delta || delta.empty() || delta.front() != '{') return std::nullopt;
    std::string_view content;
    bool has_content = false;
    scan::for_each_member(delta, [&](std::string_view key, std::string_view value) {
        if (key == "content") {
            content = value;
            has_content = true;
        }
        return true;
    });
    // An empty string still counts as content: "" passes this test and becomes a Piece with empty
    // text, unlike null or a missing member.
    if (!has_content || content.empty() || content.front() != '"') return std::nullopt;
    std::string out;
    if (!scan::decode_string(content, out, &edges)) return std::nullopt;
    return out;
}

}  // namespace reference_detail

inline managed_api::EventStreamReader::LineResult reference_line(std::string_view raw) {
    namespace scan = managed_api::json_scan;
    using LineResult = managed_api::EventStreamReader::LineResult;
    std::string_view line = managed_api::trim_unicode(raw);
    constexpr std::string_view kField = "data:";
    if (line.substr(0, kField.size()) != kField) return {};
    std::string_view value = line.substr(kField.size());
    // At most one space is dropped, so "data:  [DONE]" with two keeps a leading space, misses the
    // exact comparison below and ends as a default result.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.empty()) return {};
    if (value == "[DONE]") return {LineResult::Done, {}};
    std::string_view payload = scan::skip_ws(value);
    if (payload.empty() || payload.front() != '{') return {};
    std::string_view error, choices, rest;
    bool has_error = false, has_choices = false;
    bool ok = scan::scan_members(
        payload,
        [&](std::string_view key, std::string_view v) {
            if (key == "error") {
                error = v;
                has_error = true;
            } else if (key == "choices") {
                choices = v;
                has_choices = true;
            }
            return true;
        },
        rest);
    // Trailing text voids the whole line, even when an error or choices member was already found.
    if (!ok || !scan::skip_ws(rest).empty()) return {};
    // Presence of the key decides, not its value: {"error":null} is an Error too, even beside
    // usable choices.
    if (has_error) {
        std::string text = "Server error: ";
        if (!error.empty() && error.front() == '"') scan::decode_string(error, text);
        else text += scan::compact_value(error);
        return {LineResult::Error, std::move(text)};
    }
    if (!has_choices) return {};
    scan::StringEdges edges;
    if (auto content = reference_detail::delta_content(choices, edges))
        return {LineResult::Piece, std::move(*content), edges.leading_low, edges.trailing_high};
    return {};
}

}  // namespace quorvel::fuzz
