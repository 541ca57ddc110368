/*
 * Writes JSON text in two passes over the value: the first adds up the exact length, the second
 * appends the text into a string reserved to that size. Both passes walk arrays and objects
 * recursively and step through strings with json_plain_run, stopping only at bytes that need an
 * escape or a UTF-8 check. Strings with malformed UTF-8, floating-point numbers and other rare
 * kinds go to nlohmann's dump in both passes. The two passes must treat each case alike, or the
 * reserved length no longer matches the text.
 */
#include "bridge/json_writer.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "bridge/utf8.h"

namespace quorvel {

namespace {

// What a byte of valid text takes once written: 1, 2 (a short escape) or 6 (\u00XX).
std::size_t escaped_length(unsigned char c) {
    // valid_string_size sends only bytes below 0x80 here, since it steps over multi-byte sequences
    // whole.
    if (c >= 0x20 && c != '"' && c != '\\') return 1;
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r': return 2;
        default: return 6;
    }
}

std::string dump_leaf(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The written size of a string, or 0 (never the size of a string, which
// has its quotes) when the text is not well-formed UTF-8.
std::size_t valid_string_size(const std::string& text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    // Two quotes and one byte for each input byte; each escape then adds what it takes beyond its
    // own byte. The three bytes a, quote, newline give 5 + 1 + 1 = 7.
    std::size_t size = 2 + n;
    std::size_t i = 0;
    // After the jump, s[i] is a byte that json_plain_run stops at; reaching n ends the loop.
    while ((i += json_plain_run(s + i, n - i)) < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(std::string_view(s + i, n - i));
            if (len == 0) return 0;
            i += len;
        } else {
            size += escaped_length(c) - 1;
            ++i;
        }
    }
    return size;
}

std::size_t string_size(const std::string& text) {
    if (const std::size_t size = valid_string_size(text)) return size;
    return dump_leaf(Json(text)).size();
}

template <class Integer>
std::size_t integer_size(Integer v) {
    // The longest 64-bit value takes 20 characters, sign included, so to_chars has room and its
    // error code needs no check.
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
}

// The exact length of the text, so it is written into one allocation: a
// large answer grown by doubling would be copied and faulted in many times.
std::size_t text_size(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return 4;
        case Json::value_t::boolean: return value.get<bool>() ? 4 : 5;
        case Json::value_t::number_integer: return integer_size(value.get<Json::number_integer_t>());
        case Json::value_t::number_unsigned: return integer_size(value.get<Json::number_unsigned_t>());
        case Json::value_t::string: return string_size(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            const auto& items = value.get_ref<const Json::array_t&>();
            // Two brackets and n - 1 commas make n + 1: [1,2] is 3 + 2 = 5. With no items that
            // formula would give 1, not the 2 of [].
            std::size_t size = items.empty() ? 2 : 1 + items.size();
            for (const Json& item : items) size += text_size(item);
            return size;
        }
        case Json::value_t::object: {
            const auto& members = value.get_ref<const Json::object_t&>();
            // Two braces, n colons and n - 1 commas make 2n + 1: {"a":1} is 3 + 3 + 1 = 7.
            std::size_t size = members.empty() ? 2 : 1 + 2 * members.size();
            for (const auto& [key, item] : members) size += string_size(key) + text_size(item);
            return size;
        }
        default: return dump_leaf(value).size();
    }
}

void append_string(std::string& out, const std::string& text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    // Kept so that a malformed sequence found late can undo everything appended for this string,
    // opening quote included.
    const std::size_t start = out.size();
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while ((i += json_plain_run(s + i, n - i)) < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (const std::size_t len = utf8_sequence_length(std::string_view(s + i, n - i))) {
                // run stays put, so the sequence is copied along with the plain text around it.
                i += len;
                continue;
            }
            // Rare: the replacement rules are nlohmann's own.
            out.resize(start);
            // dump writes both quotes itself, so the function returns without adding the closing
            // one.
            out += dump_leaf(Json(text));
            return;
        }
        out.append(s + run, i - run);
        append_json_escape(out, c);
        // The next copy starts after this byte, which has already been written in its escaped
        // form.
        run = ++i;
    }
    out.append(s + run, n - run);
    out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

}  // namespace

void append_json_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, 6);
        }
    }
}

void append_json_string(std::string& out, const std::string& text) { append_string(out, text); }

void append_json_text(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: append_integer(out, value.get<Json::number_integer_t>()); return;
        case Json::value_t::number_unsigned: append_integer(out, value.get<Json::number_unsigned_t>()); return;
        case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& item : value.get_ref<const Json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                // Recurses once per nesting level, so stack use grows with the depth of the value.
                append_json_text(out, item);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, key);
                out.push_back(':');
                append_json_text(out, item);
            }
            out.push_back('}');
            return;
        }
        default:
            // Floating-point numbers (nlohmann's shortest form), binary values
            // and the rest: written by nlohmann itself.
            out += dump_leaf(value);
            return;
    }
}

std::string json_text_of(const Json& value) {
    std::string out;
    out.reserve(text_size(value));
    append_json_text(out, value);
    return out;
}

}  // namespace quorvel
