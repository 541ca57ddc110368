#pragma once
// The members that matter in one data line's object of a streamed chat
// completion, found in one checking walk over the whole object (json_walk):
// the top-level "error" and "usage" values and the string "content" of the
// first choice's delta. Of keys given twice the last counts, at every level.
#include <cstddef>
#include <limits>
#include <string_view>

namespace quorvel::managed_api {

struct ChunkFields {
    // Each value as a token: a scalar's text, or for an array or object the
    // text from its first byte to the end of the line (see `value_text`).
    bool has_error = false;
    std::string_view error;
    bool has_usage = false;
    std::string_view usage;
    bool has_choices = false;
    // The last "choices" value's first element's last "delta" object's last
    // "content" value when that is a string (its token, quotes included);
    // empty otherwise.
    std::string_view content;
};

// Reads `text`, exactly one JSON object with white space around it allowed
// and followed in memory by json_walk::kPadding readable bytes. False when
// it is not such an object or nests deeper than `max_depth`.
bool read_chunk_fields(std::string_view text, ChunkFields& out,
                       std::size_t max_depth = std::numeric_limits<std::size_t>::max());

// The text of the value a token of ChunkFields starts (already checked).
std::string_view value_text(std::string_view token);

}  // namespace quorvel::managed_api
