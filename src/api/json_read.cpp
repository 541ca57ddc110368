/*
 * Turns JSON text into records without building a document: whole_value checks the text and cuts
 * out its single value, record_fields and array_elements split that into spans, and the typed
 * readers convert the spans. The spans are views into the caller's text, which must outlive them.
 * Strict readers throw on a fault, while parse_json_value and top_level_string answer none
 * instead.
 */
#include "api/json_read.h"

#include "managed_api/json_scan.h"
#include "managed_api/text_util.h"

namespace quorvel::api {

namespace scan = managed_api::json_scan;

namespace {

[[noreturn]] void fault() { throw ResponseDecodeError(); }

bool is_null(std::string_view v) { return v == "null"; }

}  // namespace

std::string_view whole_value(std::string_view text) {
    if (!managed_api::is_valid_utf8(text)) fault();
    std::string_view s = scan::skip_ws(text);
    std::string_view rest;
    // Anything but white space after the value is a fault, so "{} {}" is refused although its
    // first value is complete.
    if (!scan::skip_value(s, rest) || !scan::skip_ws(rest).empty()) fault();
    std::string_view value = s.substr(0, s.size() - rest.size());
    if (scan::nesting_depth(value) > kMaxJsonDepth) fault();
    return value;
}

// Fills one slot per field spec, by key for an object and by position for an array, then applies
// the null and missing rules to both forms in one pass. Callers index the result by the order of
// their specs, so reordering specs means reordering the indices too.
std::vector<std::optional<std::string_view>> record_fields(std::string_view value,
                                                           std::initializer_list<FieldSpec> fields, RecordForm form) {
    std::vector<std::optional<std::string_view>> slots(fields.size());
    std::vector<bool> seen(fields.size(), false);
    if (!value.empty() && value.front() == '{') {
        bool ok = scan::for_each_member(value, [&](std::string_view key, std::string_view v) {
            std::size_t i = 0;
            for (const FieldSpec& f : fields) {
                if (key == f.key) {
                    // A separate flag is kept because the slot itself is judged later; a key given
                    // twice is refused even when its first value was null.
                    if (seen[i]) fault();  // one of the record's own keys given twice
                    seen[i] = true;
                    slots[i] = v;
                }
                ++i;
            }
            return true;
        });
        if (!ok) fault();
    } else if (!value.empty() && value.front() == '[' && form == RecordForm::ObjectOrArray) {
        std::vector<std::string_view> items = array_elements(value);
        // The array form has no names to go by, so a shorter or longer array can't be matched to
        // fields; an absent optional value must be written as null.
        if (items.size() != fields.size()) fault();
        for (std::size_t i = 0; i < items.size(); ++i) {
            slots[i] = items[i];
            seen[i] = true;
        }
    } else {
        fault();
    }
    std::size_t i = 0;
    for (const FieldSpec& f : fields) {
        // Null empties the slot of an optional field only. A required field keeps its "null" span,
        // which the typed reader then refuses as the wrong type.
        if (slots[i] && is_null(*slots[i]) && f.optional) slots[i].reset();
        else if (!slots[i] && !f.optional) fault();
        ++i;
    }
    return slots;
}

std::string text_value(std::string_view value) {
    std::string out;
    if (value.empty() || value.front() != '"' || !scan::decode_string(value, out)) fault();
    return out;
}

bool bool_value(std::string_view value) {
    if (value == "true") return true;
    if (value == "false") return false;
    fault();
}

std::int32_t i32_value(std::string_view value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && value[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == value.size()) fault();
    std::int64_t n = 0;
    for (; i < value.size(); ++i) {
        char c = value[i];
        if (c < '0' || c > '9') fault();  // a fraction, an exponent or not a number
        n = n * 10 + (c - '0');
        // Checking after each digit keeps the 64-bit sum from overflowing on long input. The limit
        // is one above the positive maximum so that "-2147483648" gets through; "2147483648"
        // passes here and is refused after the sign is applied.
        if (n > 2147483648LL) fault();
    }
    if (negative) n = -n;
    if (n > 2147483647LL || n < -2147483648LL) fault();
    return static_cast<std::int32_t>(n);
}

std::vector<std::string_view> array_elements(std::string_view value) {
    if (value.empty() || value.front() != '[') fault();
    std::vector<std::string_view> items;
    std::string_view s = scan::skip_ws(value.substr(1));
    if (!s.empty() && s.front() == ']') return items;
    for (;;) {
        std::string_view rest;
        if (!scan::skip_value(s, rest)) fault();
        // The element is what skip_value consumed: with "12, 3]" left and ", 3]" as the rest, the
        // first 6 - 4 = 2 characters, "12", are kept.
        items.push_back(s.substr(0, s.size() - rest.size()));
        s = scan::skip_ws(rest);
        if (s.empty()) fault();
        if (s.front() == ']') return items;
        if (s.front() != ',') fault();
        s = scan::skip_ws(s.substr(1));
    }
}

std::optional<nlohmann::json> parse_json_value(std::string_view text) {
    std::string_view value;
    try {
        value = whole_value(text);
    } catch (const ResponseDecodeError&) {
        return std::nullopt;
    }
    nlohmann::json doc = nlohmann::json::parse(value.begin(), value.end(), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

std::optional<std::string> top_level_string(std::string_view text, std::string_view key) {
    std::string_view value;
    try {
        value = whole_value(text);
    } catch (const ResponseDecodeError&) {
        return std::nullopt;
    }
    if (value.front() != '{') return std::nullopt;
    std::optional<std::string_view> found;
    scan::for_each_member(value, [&](std::string_view k, std::string_view v) {
        if (k == key) found = v;  // of keys given twice the last counts
        return true;
    });
    if (!found || found->front() != '"') return std::nullopt;
    std::string out;
    if (!scan::decode_string(*found, out)) return std::nullopt;
    return out;
}

}  // namespace quorvel::api
