/*
 * Opens a second SQLite handle on a test's database file and runs SQL on it through execute_on and
 * select_on, so stored data can be checked apart from a Connection.
 */
#pragma once
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "database/connection.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// A plain SQLite handle beside the one under test, as another process would have.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file, bool foreign_keys = true) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        if (foreign_keys) exec("PRAGMA foreign_keys = ON");
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* get() const { return db_; }
    void exec(const std::string& sql, const Json& values = Json::array()) { database::execute_on(db_, sql, values); }
    // Returns the SQLite error text, or "" when the statement succeeded.
    std::string try_exec(const std::string& sql, const Json& values = Json::array()) {
        try {
            database::execute_on(db_, sql, values);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    Json rows(const std::string& sql, const Json& values = Json::array()) {
        return database::select_on(db_, sql, values);
    }
    Json value(const std::string& sql, const Json& values = Json::array()) {
        Json r = rows(sql, values);
        // No rows gives null, just as a stored NULL does. Otherwise the first member of the first
        // row is returned, so select a single column.
        if (r.empty()) return nullptr;
        return r[0].begin().value();
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace quorvel::testing
