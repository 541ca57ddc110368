#include "managed_api/chunk_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "managed_api/json_scan.h"
#include "managed_api/structural_index.h"

namespace quorvel::managed_api {

namespace {

static_assert(kChunkPadding >= StructuralIndex::kPadding);

// What an open object or array is to the reader.
enum class Role : std::uint8_t { Other, Root, Choices, FirstChoice, Delta };

// What the value about to be read is to the reader, from its parent and its
// name or place there.
enum class Slot : std::uint8_t { None, Error, Usage, Choices, FirstChoice, Delta, Content };

struct Frame {
    bool is_array;
    Role role;
};

struct Scratch {
    std::vector<Frame> frames;  // the open objects and arrays, as deep as a text goes
    std::string name;           // a member name with escapes, decoded
};

Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The token at a structural position: up to the next position, less white
// space.
inline std::string_view token_at(const char* b, const std::uint32_t* pos, std::size_t i) {
    const char* first = b + pos[i];
    const char* last = b + pos[i + 1];
    while (last > first && is_ws(last[-1])) --last;
    return {first, static_cast<std::size_t>(last - first)};
}

// Whether a name of five bytes is `word`.
inline bool equals(std::string_view name, const char (&word)[6]) { return std::memcmp(name.data(), word, 5) == 0; }

// A number, "true", "false" or "null", exactly. Small whole numbers, the
// common kind, are checked here.
inline bool scalar_ok(std::string_view t) {
    const char c = t.front();
    if (c >= '1' && c <= '9' && t.size() <= 20) {
        std::size_t k = 1;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
        if (k == t.size()) return true;
    }
    switch (c) {
        case 't': return t == "true";
        case 'f': return t == "false";
        case 'n': return t == "null";
        default: return json_scan::is_number(t);
    }
}

// What has been found so far.
struct Found {
    const char* error = nullptr;  // the "error" value's first byte
    std::size_t error_size = 0;
    const char* usage = nullptr;
    std::size_t usage_size = 0;
    bool has_choices = false;
    std::string_view content;
};

// The slot of the value of a member named `t` (a string token, checked;
// `escaped` when it has escapes) in an object of role `role`.
Slot member_slot(Role role, std::string_view t, bool escaped, std::string& buffer, Found& found) {
    std::string_view name = t.substr(1, t.size() - 2);
    if (escaped) {
        buffer.clear();
        json_scan::decode_string(t, buffer);
        name = buffer;
    }
    switch (role) {
        case Role::Root:
            if (name.size() == 5 && equals(name, "error")) return Slot::Error;
            if (name.size() == 5 && equals(name, "usage")) return Slot::Usage;
            if (name == "choices") {
                found.has_choices = true;
                found.content = {};
                return Slot::Choices;
            }
            return Slot::None;
        case Role::FirstChoice:
            if (name.size() != 5 || !equals(name, "delta")) return Slot::None;
            found.content = {};
            return Slot::Delta;
        case Role::Delta:
            if (name != "content") return Slot::None;
            found.content = {};
            return Slot::Content;
        default:
            return Slot::None;
    }
}

// The one pass over the structural positions `pos` (`n` of them, then the
// text's end) of the text [b + pos[0], end), as offsets from `b`. Between two positions lies at most one token (a
// string, number or literal) and white space; every byte of the text is in
// a token, is a structural character the grammar below places, or is white
// space, so checking each token and the order of the structural characters
// checks the whole text.
bool check_and_find(const char* const b, const char* const end, const std::uint32_t* pos, std::size_t n,
                    std::size_t max_depth, Scratch& scratch, Found& found) {
    std::vector<Frame>& store = scratch.frames;
    Frame* frames = store.data();
    std::size_t room = store.size();
    std::size_t depth = 0;
    auto push = [&](Frame f) {
        if (depth == room) {
            store.resize(std::max<std::size_t>(64, 2 * room));
            frames = store.data();
            room = store.size();
        }
        frames[depth++] = f;
    };
    auto at = [&](std::size_t k) { return b[pos[k]]; };

    // A string token: the first stage matched its quotes and checked its
    // bytes; only escapes are left, and most strings have none. One search
    // finds the next backslash for every string up to it.
    const char* next_backslash = nullptr;  // the first at or after the last string checked
    bool escaped = false;                  // the last string checked has escapes
    auto string_ok = [&](std::string_view t) {
        if (t.size() < 2 || t.back() != '"') return false;
        const char* inner = t.data() + 1;
        if (next_backslash < inner) {
            const void* hit = std::memchr(inner, '\\', static_cast<std::size_t>(end - inner));
            next_backslash = hit != nullptr ? static_cast<const char*>(hit) : end;
        }
        escaped = next_backslash < t.data() + t.size() - 1;
        if (!escaped) return true;
        std::string_view whole, rest;
        return json_scan::scan_string(t, whole, rest) && rest.empty();
    };
    auto record = [&](Slot slot, const char* first, std::size_t size) {
        if (slot == Slot::Error) found.error = first, found.error_size = size;
        else if (slot == Slot::Usage) found.usage = first, found.usage_size = size;
    };

    if (n == 0 || at(0) != '{' || max_depth == 0) return false;
    push({false, Role::Root});
    std::size_t i = 1;
    Slot slot = Slot::None;

object_start:  // after '{'
    if (i < n && at(i) == '}') {
        ++i;
        --depth;
        goto value_end;
    }
member:  // a name, a colon and a value
    if (i + 1 >= n || at(i) != '"' || at(i + 1) != ':') return false;
    {
        const std::string_view name = token_at(b, pos, i);
        if (!string_ok(name)) return false;
        const Role role = frames[depth - 1].role;
        slot = role == Role::Other ? Slot::None : member_slot(role, name, escaped, scratch.name, found);
    }
    i += 2;
    goto value;

array_start:  // after '['
    if (i < n && at(i) == ']') {
        ++i;
        --depth;
        goto value_end;
    }
    slot = frames[depth - 1].role == Role::Choices ? Slot::FirstChoice : Slot::None;

value:
    if (i >= n) return false;
    switch (const char c = at(i)) {
        case '{':
        case '[': {
            if (depth >= max_depth) return false;
            const bool is_array = c == '[';
            // An error or usage object's text runs to the end of the line.
            record(slot, b + pos[i], static_cast<std::size_t>(end - (b + pos[i])));
            Role role = Role::Other;
            if (is_array && slot == Slot::Choices) role = Role::Choices;
            else if (!is_array && slot == Slot::FirstChoice) role = Role::FirstChoice;
            else if (!is_array && slot == Slot::Delta) role = Role::Delta;
            push({is_array, role});
            ++i;
            if (is_array) goto array_start;
            goto object_start;
        }
        case '"': {
            const std::string_view t = token_at(b, pos, i);
            if (!string_ok(t)) return false;
            if (slot == Slot::Content) found.content = t;
            else record(slot, t.data(), t.size());
            break;
        }
        default: {
            const std::string_view t = token_at(b, pos, i);
            if (!scalar_ok(t)) return false;
            record(slot, t.data(), t.size());
            break;
        }
    }
    ++i;

value_end:  // after a whole value
    if (depth == 0) return i == n;
    if (i >= n) return false;
    {
        const char c = at(i);
        const bool in_array = frames[depth - 1].is_array;
        ++i;
        if (c == ',') {
            if (!in_array) goto member;
            slot = Slot::None;
            goto value;
        }
        if (c != (in_array ? ']' : '}')) return false;
    }
    --depth;
    goto value_end;
}

}  // namespace

namespace {

bool read_indexed(const char* base, std::string_view text, const std::uint32_t* positions, std::size_t count,
                  ChunkFields& out, std::size_t max_depth) {
    Scratch& scratch = thread_scratch();
    Found found;
    const bool ok =
        check_and_find(base, text.data() + text.size(), positions, count, max_depth, scratch, found);
    // Give back the room of a deeply nested line.
    if (scratch.frames.size() > 4096) std::vector<Frame>().swap(scratch.frames);
    if (!ok) return false;
    out.has_error = found.error != nullptr;
    out.error = {found.error, found.error_size};
    out.has_usage = found.usage != nullptr;
    out.usage = {found.usage, found.usage_size};
    out.has_choices = found.has_choices;
    out.content = found.content;
    return true;
}

}  // namespace

bool read_chunk_fields(std::string_view text, ChunkFields& out, std::size_t max_depth) {
    out = {};
    StructuralIndex index;
    if (!index.build(text)) return false;
    return read_indexed(text.data(), text, index.positions(), index.count(), out, max_depth);
}

bool read_chunk_fields(const char* base, std::string_view text, std::uint32_t* positions, std::size_t count,
                       ChunkFields& out, std::size_t max_depth) {
    out = {};
    const std::uint32_t after = positions[count];
    positions[count] = static_cast<std::uint32_t>(text.data() + text.size() - base);
    const bool ok = read_indexed(base, text, positions, count, out, max_depth);
    positions[count] = after;
    return ok;
}

std::string_view value_text(std::string_view token) {
    if (token.empty() || (token.front() != '{' && token.front() != '[')) return token;
    std::string_view rest;
    if (!json_scan::skip_value(token, rest)) return token;
    return token.substr(0, token.size() - rest.size());
}

}  // namespace quorvel::managed_api
