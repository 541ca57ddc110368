#include "managed_api/json_walk.h"

#include <simdjson.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "managed_api/json_scan.h"

namespace quorvel::managed_api::json_walk {

namespace {

namespace od = simdjson::ondemand;

static_assert(kPadding >= simdjson::SIMDJSON_PADDING, "the walked text needs the parser's padding");

// Texts longer than this leave no room behind in the thread's parser.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

// An open array or object and how far its values are read.
struct Frame {
    bool is_object = false;
    bool started = false;  // its first value has been read
    int role = 0;
    std::size_t index = 0;
    od::object_iterator member, members_end;
    od::array_iterator element, elements_end;
};

struct Walker {
    od::parser parser;
    std::vector<Frame> stack;
    std::string key_buffer;  // a member name with escapes, decoded
};

Walker& thread_walker() {
    thread_local Walker walker;
    return walker;
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// A scalar token by the core's JSON rules: one whole value. The parser has
// already matched every string's quotes (its closing quote ends the token)
// and refused control characters and faulty UTF-8 in it, so a string with
// no escape needs nothing more.
bool is_scalar(std::string_view token) {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
        std::memchr(token.data() + 1, '\\', token.size() - 2) == nullptr)
        return true;
    std::string_view rest;
    return json_scan::skip_value(token, rest) && rest.empty();
}

// Checks a member's name, found between its opening quote and its value,
// and gives its decoded text.
bool member_name(const char* after_quote, const char* value_start, std::string& buffer, std::string_view& name) {
    const char* quote = after_quote - 1;
    // The name ends at the quote before the colon (the parser has checked
    // the colon and matched the quotes).
    const char* close = value_start;
    while (close > after_quote && is_ws(close[-1])) --close;
    if (close > after_quote && close[-1] == ':') --close;
    while (close > after_quote && is_ws(close[-1])) --close;
    if (close > after_quote && close[-1] == '"') {
        --close;
        const std::string_view inner(after_quote, static_cast<std::size_t>(close - after_quote));
        if (inner.find('\\') == std::string_view::npos) {
            name = inner;
            return true;
        }
    }
    std::string_view token, rest;
    if (!json_scan::scan_string(std::string_view(quote, static_cast<std::size_t>(value_start - quote)), token, rest))
        return false;
    buffer.clear();
    if (!json_scan::decode_string(token, buffer)) return false;
    name = buffer;
    return true;
}

// Reads one value: a scalar is checked and visited; an array or object is
// visited and opened (pushed on the stack).
bool read_value(Walker& w, od::value& value, int parent, const Key& key, const char* text_end,
                std::size_t max_depth, Visitor& visitor) {
    const std::string_view raw = value.raw_json_token();
    if (raw.empty()) return false;
    const char c = raw.front();
    if (c != '{' && c != '[') {
        std::string_view token = trim_right(raw);
        if (!is_scalar(token)) return false;
        // A string is read here, not left to the parent to skip: skipping
        // takes a string before a colon for a member name and would let
        // `["a":1]` pass.
        if (c == '"') {
            od::raw_json_string string;
            if (value.get_raw_json_string().get(string)) return false;
        }
        visitor.value(parent, key, token);
        return true;
    }
    if (w.stack.size() >= max_depth) return false;
    const std::string_view rest_of_text(raw.data(), static_cast<std::size_t>(text_end - raw.data()));
    const int role = visitor.value(parent, key, rest_of_text);
    if (role == kSkipped) {
        // Checked whole in one pass (one byte per open level, so a deeply
        // nested value costs no more than its text), then skipped by the
        // parser, which counts its brackets to the same end.
        std::string_view after;
        if (!json_scan::skip_value(rest_of_text, after)) return false;
        if (max_depth != std::numeric_limits<std::size_t>::max() &&
            json_scan::nesting_depth(rest_of_text.substr(0, rest_of_text.size() - after.size())) > max_depth - w.stack.size())
            return false;
        return true;
    }
    Frame frame;
    frame.role = role;
    if (c == '{') {
        od::object object;
        if (value.get_object().get(object)) return false;
        frame.is_object = true;
        if (object.begin().get(frame.member) || object.end().get(frame.members_end)) return false;
    } else {
        od::array array;
        if (value.get_array().get(array)) return false;
        if (array.begin().get(frame.element) || array.end().get(frame.elements_end)) return false;
    }
    w.stack.push_back(frame);
    return true;
}

bool walk(Walker& w, std::string_view text, Visitor& visitor, int root_role, std::size_t max_depth) {
    if (max_depth == 0) return false;
    const char* const text_end = text.data() + text.size();
    od::document doc;
    if (w.parser.iterate(simdjson::padded_string_view(text.data(), text.size(), text.size() + kPadding)).get(doc))
        return false;
    od::object root;
    if (doc.get_object().get(root)) return false;
    Frame top;
    top.is_object = true;
    top.role = root_role;
    if (root.begin().get(top.member) || root.end().get(top.members_end)) return false;
    w.stack.clear();
    w.stack.push_back(top);

    while (!w.stack.empty()) {
        Frame& f = w.stack.back();
        // Step past the value read last (a container of it is read whole by now).
        if (f.started) {
            if (f.is_object) ++f.member;
            else ++f.element;
            ++f.index;
        }
        f.started = true;
        Key key;
        od::value value;
        if (f.is_object) {
            if (!(f.member != f.members_end)) {
                w.stack.pop_back();
                continue;
            }
            od::field field;
            if ((*f.member).get(field)) return false;
            const std::string_view start = field.value().raw_json_token();
            key.in_object = true;
            if (!member_name(field.key().raw(), start.data(), w.key_buffer, key.name)) return false;
            value = std::move(field).value();
        } else {
            if (!(f.element != f.elements_end)) {
                w.stack.pop_back();
                continue;
            }
            if ((*f.element).get(value)) return false;
            key.index = f.index;
        }
        // `f` may move once a child is pushed.
        if (!read_value(w, value, f.role, key, text_end, max_depth, visitor)) return false;
    }
    // Nothing but white space after the object: the parser's next token is
    // then the end of the text.
    std::string_view whole;
    if (doc.raw_json().get(whole)) return false;
    return whole.data() + whole.size() == text_end;
}

}  // namespace

bool walk_object(std::string_view text, Visitor& visitor, int root_role, std::size_t max_depth) {
    Walker& w = thread_walker();
    const bool ok = walk(w, text, visitor, root_role, max_depth);
    if (w.parser.capacity() > kKeptCapacity) w.parser = od::parser{};
    if (w.stack.capacity() > 4096) std::vector<Frame>().swap(w.stack);
    return ok;
}

}  // namespace quorvel::managed_api::json_walk
