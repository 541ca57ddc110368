#include "database/rows.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <new>
#include <string_view>
#include <unordered_map>

#include "bridge/json_writer.h"
#include "bridge/utf8.h"
#include "database/migrations.h"

namespace quorvel::database {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The text of a TEXT value. SQLite answers null only when it ran out of
// memory making the text (a conversion from UTF-16, say); that is an error,
// never an empty string.
std::string_view text_of(sqlite3_value* v) {
    const unsigned char* text = sqlite3_value_text(v);
    if (text == nullptr) throw DatabaseError("Database error: out of memory");
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// The bytes of a BLOB value (null for an empty one, where SQLite gives none).
const unsigned char* blob_of(sqlite3_value* v, std::size_t& n) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(v));
    n = static_cast<std::size_t>(sqlite3_value_bytes(v));
    if (bytes == nullptr && n != 0) throw DatabaseError("Database error: out of memory");
    return bytes;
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
    sqlite3_value* v = sqlite3_column_value(stmt, col);
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_value_int64(v)));
        case SQLITE_FLOAT: return Json(sqlite3_value_double(v));
        case SQLITE_TEXT: {
            const std::string_view text = text_of(v);
            if (is_valid_utf8(text)) return Json(std::string(text));
            return Json(to_valid_utf8(text));
        }
        case SQLITE_BLOB: {
            std::size_t n = 0;
            const unsigned char* bytes = blob_of(v, n);
            Json arr(Json::value_t::array);
            auto& items = arr.get_ref<Json::array_t&>();
            items.reserve(n);
            for (std::size_t i = 0; i < n; ++i) items.emplace_back(bytes[i]);
            return arr;
        }
        default: return Json();
    }
}

// A TEXT column as a JSON string in one pass: escapes written, ill-formed
// bytes replaced as to_valid_utf8 does, everything else copied in runs.
void append_text_column(std::string& out, std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while ((i += json_plain_run(s + i, n - i)) < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (std::size_t len = utf8_sequence_length(text.substr(i))) {
                i += len;
                continue;
            }
            out.append(s + run, i - run);
            out.append(kReplacement);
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
    sqlite3_value* v = sqlite3_column_value(stmt, col);
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(v)).ptr;
            out.append(digits, end);
            return;
        }
        // Rare in the app's tables; the number's text is the JSON writer's own.
        case SQLITE_FLOAT: append_json_text(out, Json(sqlite3_value_double(v))); return;
        case SQLITE_TEXT: append_text_column(out, text_of(v)); return;
        case SQLITE_BLOB: {
            std::size_t n = 0;
            const unsigned char* bytes = blob_of(v, n);
            append_blob_column(out, bytes, n);
            return;
        }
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
