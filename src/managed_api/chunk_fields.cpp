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

// The open objects and arrays, innermost last; as deep as a text goes.
class FrameStack {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Frame& back() const { return frames_[size_ - 1]; }
    void clear() { size_ = 0; }
    void push(Frame f) {
        if (size_ == frames_.size()) frames_.resize(std::max<std::size_t>(64, 2 * size_));
        frames_[size_++] = f;
    }
    void pop() { --size_; }
    // Gives back the room of a deeply nested text.
    void trim() {
        if (frames_.size() > 4096) std::vector<Frame>().swap(frames_);
    }

private:
    std::vector<Frame> frames_;
    std::size_t size_ = 0;
};

struct Scratch {
    FrameStack stack;
    std::string name;  // a member name with escapes, decoded
};

Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The one pass over the structural positions. Between two positions lies at
// most one token (a string, number or literal) and white space; every byte
// of the text is in a token, is a structural character the grammar below
// places, or is white space, so checking each token and the order of the
// structural characters checks the whole text.
class Pass {
public:
    Pass(std::string_view text, const StructuralIndex& index, Scratch& scratch, ChunkFields& out)
        : b_(text.data()), end_(text.data() + text.size()), pos_(index.positions()), n_(index.count()),
          scratch_(scratch), out_(out) {}

    bool run(std::size_t max_depth);

private:
    char at(std::size_t i) const { return b_[pos_[i]]; }

    // The token at position `i`: up to the next position, less white space.
    std::string_view token(std::size_t i) const {
        const char* first = b_ + pos_[i];
        const char* last = b_ + pos_[i + 1];
        while (last > first && is_ws(last[-1])) --last;
        return {first, static_cast<std::size_t>(last - first)};
    }

    // A string token: the first stage matched its quotes and checked its
    // bytes; only escapes are left, and most strings have none. One search
    // finds the next backslash for every string up to it.
    // Sets `escaped_` to whether it has any.
    bool string_ok(std::string_view t) {
        if (t.size() < 2 || t.back() != '"') return false;
        const char* inner = t.data() + 1;
        const char* close = t.data() + t.size() - 1;
        if (next_backslash_ < inner) {
            const void* found = std::memchr(inner, '\\', static_cast<std::size_t>(end_ - inner));
            next_backslash_ = found != nullptr ? static_cast<const char*>(found) : end_;
        }
        escaped_ = next_backslash_ < close;
        if (!escaped_) return true;
        std::string_view whole, rest;
        return json_scan::scan_string(t, whole, rest) && rest.empty();
    }

    static bool scalar_ok(std::string_view t) {
        switch (t.front()) {
            case 't': return t == "true";
            case 'f': return t == "false";
            case 'n': return t == "null";
            default: return json_scan::is_number(t);
        }
    }

    // The slot of the value of the member named by string token `t` (just
    // checked) in an object of role `role`.
    Slot member_slot(Role role, std::string_view t);

    const char* const b_;
    const char* const end_;
    const std::uint32_t* const pos_;
    const std::size_t n_;
    Scratch& scratch_;
    ChunkFields& out_;
    const char* next_backslash_ = nullptr;  // the first at or after the last string checked
    bool escaped_ = false;                  // the last string checked has escapes
};

Slot Pass::member_slot(Role role, std::string_view t) {
    if (role == Role::Other) return Slot::None;
    std::string_view name = t.substr(1, t.size() - 2);
    if (escaped_) {
        scratch_.name.clear();
        json_scan::decode_string(t, scratch_.name);
        name = scratch_.name;
    }
    switch (role) {
        case Role::Root:
            if (name == "error") return Slot::Error;
            if (name == "usage") return Slot::Usage;
            if (name == "choices") {
                out_.has_choices = true;
                out_.content = {};
                return Slot::Choices;
            }
            return Slot::None;
        case Role::FirstChoice:
            if (name != "delta") return Slot::None;
            out_.content = {};
            return Slot::Delta;
        case Role::Delta:
            if (name != "content") return Slot::None;
            out_.content = {};
            return Slot::Content;
        default:
            return Slot::None;
    }
}

bool Pass::run(std::size_t max_depth) {
    FrameStack& stack = scratch_.stack;
    stack.clear();
    if (n_ == 0 || at(0) != '{' || max_depth == 0) return false;
    stack.push({false, Role::Root});
    std::size_t i = 1;
    Slot slot = Slot::None;

object_start:  // after '{'
    if (i < n_ && at(i) == '}') {
        ++i;
        stack.pop();
        goto value_end;
    }
member:  // a name, a colon and a value
    if (i + 1 >= n_ || at(i) != '"' || at(i + 1) != ':') return false;
    {
        const std::string_view name = token(i);
        if (!string_ok(name)) return false;
        slot = member_slot(stack.back().role, name);
    }
    i += 2;
    goto value;

array_start:  // after '['
    if (i < n_ && at(i) == ']') {
        ++i;
        stack.pop();
        goto value_end;
    }
    slot = stack.back().role == Role::Choices ? Slot::FirstChoice : Slot::None;
    goto value;

value:
    if (i >= n_) return false;
    switch (const char c = at(i)) {
        case '{':
        case '[': {
            if (stack.size() >= max_depth) return false;
            const bool is_array = c == '[';
            Role role = Role::Other;
            if (slot == Slot::Error || slot == Slot::Usage) {
                const std::string_view rest(b_ + pos_[i], static_cast<std::size_t>(end_ - (b_ + pos_[i])));
                (slot == Slot::Error ? out_.error : out_.usage) = rest;
                (slot == Slot::Error ? out_.has_error : out_.has_usage) = true;
            } else if (is_array && slot == Slot::Choices) {
                role = Role::Choices;
            } else if (!is_array && slot == Slot::FirstChoice) {
                role = Role::FirstChoice;
            } else if (!is_array && slot == Slot::Delta) {
                role = Role::Delta;
            }
            stack.push({is_array, role});
            ++i;
            if (is_array) goto array_start;
            goto object_start;
        }
        case '"': {
            const std::string_view t = token(i);
            if (!string_ok(t)) return false;
            if (slot == Slot::Content) out_.content = t;
            else if (slot == Slot::Error) out_.error = t, out_.has_error = true;
            else if (slot == Slot::Usage) out_.usage = t, out_.has_usage = true;
            break;
        }
        default: {
            const std::string_view t = token(i);
            if (!scalar_ok(t)) return false;
            if (slot == Slot::Error) out_.error = t, out_.has_error = true;
            else if (slot == Slot::Usage) out_.usage = t, out_.has_usage = true;
            break;
        }
    }
    ++i;

value_end:  // after a whole value
    if (stack.empty()) return i == n_;
    if (i >= n_) return false;
    if (at(i) == ',') {
        ++i;
        if (!stack.back().is_array) goto member;
        slot = Slot::None;
        goto value;
    }
    if (at(i) != (stack.back().is_array ? ']' : '}')) return false;
    ++i;
    stack.pop();
    goto value_end;
}

}  // namespace

bool read_chunk_fields(std::string_view text, ChunkFields& out, std::size_t max_depth) {
    out = {};
    StructuralIndex index;
    if (!index.build(text)) return false;
    Scratch& scratch = thread_scratch();
    const bool ok = Pass(text, index, scratch, out).run(max_depth);
    scratch.stack.trim();
    if (!ok) out = {};
    return ok;
}

std::string_view value_text(std::string_view token) {
    if (token.empty() || (token.front() != '{' && token.front() != '[')) return token;
    std::string_view rest;
    if (!json_scan::skip_value(token, rest)) return token;
    return token.substr(0, token.size() - rest.size());
}

}  // namespace quorvel::managed_api
