#pragma once
// The members that matter in one data line's object of a streamed chat
// completion, found in one checking pass over the whole object: the
// top-level "error" and "usage" values and the string "content" of the
// first choice's delta. Of keys given twice the last counts, at every level.
//
// Every value is checked, read or not, by the same rules as everywhere else
// in the core (json_scan): the grammar, any number the JSON grammar allows,
// a string whose escapes are well-formed (a surrogate escape without its
// partner included), exactly "true", "false" or "null"; and, as a JSON text
// must be, valid UTF-8 without raw control characters in strings. Nesting
// depth has no limit unless the caller sets one; the pass keeps its own
// stack, never the call stack.
#include <cstddef>
#include <cstdint>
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

// The number of readable bytes the text given to `read_chunk_fields` must
// have after its end (the structural index reads ahead in blocks).
inline constexpr std::size_t kChunkPadding = 64;

// Reads `text`, exactly one JSON object with white space around it allowed
// and followed in memory by `kChunkPadding` readable bytes. False when it is
// not such an object or nests deeper than `max_depth` (the outermost object
// is level 1).
bool read_chunk_fields(std::string_view text, ChunkFields& out,
                       std::size_t max_depth = std::numeric_limits<std::size_t>::max());

// Reads `text` as above from structural positions already found (see
// StructuralIndex) in a text that holds it, at `base`: `positions` are the
// `count` offsets from `base` that fall in `text`, and the one after them
// is overwritten for the time of the call. `text` is valid UTF-8 and its
// strings are closed and free of raw control characters (the index checked
// that); it needs no padding.
bool read_chunk_fields(const char* base, std::string_view text, std::uint32_t* positions, std::size_t count,
                       ChunkFields& out, std::size_t max_depth = std::numeric_limits<std::size_t>::max());

// The text of the value a token of ChunkFields starts (already checked).
std::string_view value_text(std::string_view token);

}  // namespace quorvel::managed_api
