#pragma once
// The result rows of a statement as the windows get them: objects from column
// name to value, INTEGER and REAL as numbers, TEXT as strings (a byte that is
// not well-formed UTF-8 becomes U+FFFD), NULL as null, BLOB as an array of
// byte values. Built as JSON values for C++ callers, or written straight to
// JSON text for callers that pass the answer on as text: byte for byte what
// the values would be written as, without building them first.
#include <string>
#include <vector>

#include "bridge/json.h"

struct sqlite3_stmt;

namespace quorvel::database {

// The members of every row of one prepared statement, read from its column
// names once. A repeated column name keeps its first place and its last value.
class RowShape {
public:
    explicit RowShape(sqlite3_stmt* stmt);

    // The current row of `stmt` as an object.
    Json value(sqlite3_stmt* stmt) const;
    // Appends the current row of `stmt` to `out` as the JSON text of value().
    void append_text(std::string& out, sqlite3_stmt* stmt) const;

private:
    struct Member {
        std::string name;
        int column;            // the column whose value the member takes
        std::string key_text;  // the name as JSON text, a colon after it and a comma before all but the first
    };
    std::vector<Member> members_;
};

}  // namespace quorvel::database
