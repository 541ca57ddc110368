#pragma once
// A checking walk over one JSON object with simdjson's On-Demand parser, for
// the answer stream's data lines: simdjson finds the structure (brackets,
// commas, colons, strings, UTF-8, control characters) and every value of
// the object is visited in document order, so nothing the caller skips goes
// unchecked. Each scalar is held to the same rules as everywhere else in the
// core (json_scan): any number the JSON grammar allows, a string whose
// escapes are well-formed (a surrogate escape without its partner included),
// exactly "true", "false" or "null". Nesting depth has no limit unless the
// caller sets one; the walk keeps its own stack, never the call stack.
//
// Each thread keeps one parser; the room a long text needed is given back
// once the walk is done.
#include <cstddef>
#include <limits>
#include <string_view>

namespace quorvel::managed_api::json_walk {

// The number of readable bytes the walked text must have after its end (the
// parser reads ahead in blocks). Their content does not matter.
inline constexpr std::size_t kPadding = 64;

// The role of a container whose values the visitor does not need.
inline constexpr int kSkipped = 0;

// Where a value sits in its parent.
struct Key {
    bool in_object = false;
    std::string_view name;  // in an object: the member's decoded name
    std::size_t index = 0;  // in an array: the element's position
};

class Visitor {
public:
    // A value of the container whose role is `parent`. `token` is the
    // scalar's text (checked already), or for an array or object the text
    // from its first byte to the end of the walked text. Returns the role of
    // a container (passed to its own values); ignored for a scalar. A
    // container of role `kSkipped` is not walked: nothing in it is visited,
    // its text is checked whole by the core's scanner (json_scan) instead.
    virtual int value(int parent, const Key& key, std::string_view token) = 0;

protected:
    ~Visitor() = default;
};

// Walks `text`, which must be exactly one JSON object with optional white
// space around it; the object itself has `root_role`. False, part way
// through, when the text is not such an object or nests deeper than
// `max_depth` (the outermost object is level 1).
bool walk_object(std::string_view text, Visitor& visitor, int root_role,
                 std::size_t max_depth = std::numeric_limits<std::size_t>::max());

}  // namespace quorvel::managed_api::json_walk
