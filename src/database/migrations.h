#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace quorvel::database {

// One forward step of the application schema. Released steps never change;
// a schema change is always a new step with the next version.
struct Migration {
    std::int64_t version;
    const char* description;
    const char* sql;  // one or more statements, run in order
    const char* kind;  // always "up"
};

// The schema version a fully migrated database has.
inline constexpr std::int64_t kLatestSchemaVersion = 8;

// The application's migration list, in ascending version order.
std::span<const Migration> app_migrations();

// A failure of the database layer; the text is what callers get to see.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MigrationOutcome {
    std::int64_t from_version = 0;
    std::int64_t to_version = 0;
    std::vector<std::int64_t> applied;
};

// The schema version recorded in the database file (0 when none).
std::int64_t schema_version(sqlite3* db);

// Applies every step of `list` whose version is above the recorded one, in
// order, each in its own transaction together with the new version number.
// A failing step is rolled back and ends the run with DatabaseError; the
// steps before it stay applied.
MigrationOutcome apply_migrations(sqlite3* db, std::span<const Migration> list);

}  // namespace quorvel::database
