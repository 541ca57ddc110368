#pragma once
// Strict reading of the AI service's answers into records, on the core's
// validating JSON scanner: the text must be valid UTF-8 and exactly one JSON
// value (white space around it allowed) nested less than 128 levels deep;
// record keys match exactly, keys a record does not name are skipped with
// their values, one of its own keys given twice, a missing required key or a
// value of the wrong JSON type fails the whole read. Every fault throws
// managed_api::ResponseDecodeError ("error decoding response body"), which
// says nothing of the fault's place.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "managed_api/prep_records.h"

namespace quorvel::api {

using managed_api::ResponseDecodeError;

// Deeper values are refused (the outermost array or object is level 1).
inline constexpr std::size_t kMaxJsonDepth = 127;

// The span of the one JSON value that `text` holds. Throws.
std::string_view whole_value(std::string_view text);

struct FieldSpec {
    const char* key;
    bool optional = false;  // absent or null: none
};

// Whether a record may also be given as an array of its values in field
// order (exactly one per field, null for an absent optional one).
enum class RecordForm { ObjectOnly, ObjectOrArray };

// The value spans of a record's fields in field order; none for an absent
// field, or for an optional one holding null. Throws.
std::vector<std::optional<std::string_view>> record_fields(std::string_view value,
                                                           std::initializer_list<FieldSpec> fields, RecordForm form);

// Typed values. Each throws when the span holds another JSON type.
std::string text_value(std::string_view value);
bool bool_value(std::string_view value);
// An integer without fraction or exponent in the signed 32-bit range.
std::int32_t i32_value(std::string_view value);
// The element spans of an array.
std::vector<std::string_view> array_elements(std::string_view value);

inline std::optional<std::string> optional_text(const std::optional<std::string_view>& value) {
    if (!value) return std::nullopt;
    return text_value(*value);
}

// A free-form JSON value (history, extra body members, usage, answers passed
// on unchanged) under the same limits, as a document whose objects keep
// their keys in ascending byte order; of keys given twice the last counts.
// None when `text` is not such a value.
std::optional<nlohmann::json> parse_json_value(std::string_view text);

// The string held by `key` at the top level of a JSON object text; none when
// the text is not JSON, not an object, or the key holds no string.
std::optional<std::string> top_level_string(std::string_view text, std::string_view key);

}  // namespace quorvel::api
