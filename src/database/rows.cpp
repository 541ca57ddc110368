#include "database/rows.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "bridge/json_writer.h"
#include "bridge/utf8.h"

namespace quorvel::database {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string_view text_of(sqlite3_stmt* stmt, int col) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))};
}

// Replaces bytes that are not well-formed UTF-8 with U+FFFD so every text
// survives the trip to JSON.
std::string to_valid_utf8(std::string_view rest) {
    std::string out;
    out.reserve(rest.size());
    while (!rest.empty()) {
        if (std::size_t len = utf8_sequence_length(rest)) {
            out.append(rest.substr(0, len));
            rest.remove_prefix(len);
        } else {
            out.append(kReplacement);
            rest.remove_prefix(1);
        }
    }
    return out;
}

Json column_value(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
        case SQLITE_FLOAT: return Json(sqlite3_column_double(stmt, col));
        case SQLITE_TEXT: {
            const std::string_view text = text_of(stmt, col);
            if (ascii_run_length(text) == text.size()) return Json(std::string(text));
            return Json(to_valid_utf8(text));
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
            auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
            Json arr = Json::array();
            for (std::size_t i = 0; i < n; ++i) arr.push_back(bytes[i]);
            return arr;
        }
        default: return Json();
    }
}

// True when none of the eight bytes of `w` needs attention inside a JSON
// string: no escape (below 0x20, a quote, a backslash) and no UTF-8 check
// (0x80 and above).
bool eight_plain_bytes(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return ((w & highs) | below_space | has_zero_byte(w ^ (ones * '"')) | has_zero_byte(w ^ (ones * '\\'))) == 0;
}

// A TEXT column as a JSON string in one pass: escapes written, ill-formed
// bytes replaced as to_valid_utf8 does, everything else copied in runs.
void append_text_column(std::string& out, std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (eight_plain_bytes(w)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (std::size_t len = utf8_sequence_length(text.substr(i))) {
                i += len;
                continue;
            }
            out.append(s + run, i - run);
            out.append(kReplacement);
        } else if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        } else {
            out.append(s + run, i - run);
            append_json_escape(out, c);
        }
        run = ++i;
    }
    out.append(s + run, n - run);
    out.push_back('"');
}

void append_blob_column(std::string& out, const unsigned char* bytes, std::size_t n) {
    out.push_back('[');
    for (std::size_t i = 0; i < n; ++i) {
        char digits[4];
        char* end = digits;
        if (i != 0) *end++ = ',';
        end = std::to_chars(end, digits + sizeof digits, bytes[i]).ptr;
        out.append(digits, end);
    }
    out.push_back(']');
}

void append_column_text(std::string& out, sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, col)).ptr;
            out.append(digits, end);
            return;
        }
        // Rare in the app's tables; the number's text is the JSON writer's own.
        case SQLITE_FLOAT: append_json_text(out, Json(sqlite3_column_double(stmt, col))); return;
        case SQLITE_TEXT: append_text_column(out, text_of(stmt, col)); return;
        case SQLITE_BLOB:
            append_blob_column(out, static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            return;
        default: out += "null"; return;
    }
}

}  // namespace

RowShape::RowShape(sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    members_.reserve(static_cast<std::size_t>(n));
    std::unordered_map<std::string_view, std::size_t> place;  // name -> index in members_
    place.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        if (name == nullptr) throw std::bad_alloc();  // SQLite ran out of memory
        if (auto it = place.find(name); it != place.end()) {
            members_[it->second].column = c;
            continue;
        }
        // Reserved above, so the names the map points into stay where they are.
        Member& m = members_.emplace_back(Member{name, c, members_.empty() ? "" : ","});
        append_json_string(m.key_text, m.name);
        m.key_text.push_back(':');
        place.emplace(m.name, members_.size() - 1);
    }
}

Json RowShape::value(sqlite3_stmt* stmt) const {
    Json row(Json::value_t::object);
    auto& members = row.get_ref<Json::object_t&>();
    members.reserve(members_.size());
    for (const Member& m : members_) members.emplace_back(m.name, column_value(stmt, m.column));
    return row;
}

void RowShape::append_text(std::string& out, sqlite3_stmt* stmt) const {
    out.push_back('{');
    for (const Member& m : members_) {
        out += m.key_text;
        append_column_text(out, stmt, m.column);
    }
    out.push_back('}');
}

}  // namespace quorvel::database
