#include "database/connection.h"

#include <sqlite3.h>

#include <limits>
#include <optional>

#include "bridge/text_buffer.h"
#include "database/rows.h"

namespace quorvel::database {

namespace {

struct StatementGuard {
    sqlite3_stmt* stmt = nullptr;
    ~StatementGuard() {
        if (stmt != nullptr) sqlite3_finalize(stmt);
    }
};

[[noreturn]] void fail(sqlite3* db) { throw DatabaseError(std::string("Database error: ") + sqlite3_errmsg(db)); }

// True when nothing but blanks, semicolons and comments remain.
bool only_trivia(const char* p) {
    while (*p != '\0') {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p != '\0' && !(p[0] == '*' && p[1] == '/')) ++p;
            if (*p != '\0') p += 2;
        } else {
            return false;
        }
    }
    return true;
}

// The 1-based position in the values list that parameter `index` takes.
std::size_t value_position(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_bind_parameter_name(stmt, index);
    if (name == nullptr || name[0] == '?') return static_cast<std::size_t>(index);
    const char* digits = name + 1;
    if (*digits == '\0') return static_cast<std::size_t>(index);
    std::size_t n = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 1000000) return static_cast<std::size_t>(index);  // a named parameter
        n = n * 10 + static_cast<std::size_t>(*p - '0');
    }
    return n == 0 ? static_cast<std::size_t>(index) : n;
}

void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Json& v) {
    int rc = SQLITE_OK;
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: rc = sqlite3_bind_null(stmt, index); break;
        case Json::value_t::boolean: rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0); break;
        case Json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, index, v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw DatabaseError("Database error: value " + v.dump() + " does not fit a 64-bit integer");
            rc = sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
            break;
        }
        case Json::value_t::number_float: rc = sqlite3_bind_double(stmt, index, v.get<double>()); break;
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
        case Json::value_t::binary: {
            const auto& b = v.get_binary();
            rc = sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
            break;
        }
        case Json::value_t::array:
        case Json::value_t::object: {
            // Lists and objects are stored as their JSON text.
            std::string text = v.dump();
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
    }
    if (rc != SQLITE_OK) fail(db);
}

// Binds every parameter of one statement; `last` marks the final statement of
// the text, where values left unused are a caller error.
void bind_all(sqlite3* db, sqlite3_stmt* stmt, const Json& values, bool last, std::size_t& highest_used) {
    const std::size_t given = values.is_array() ? values.size() : 0;
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        std::size_t pos = value_position(stmt, i);
        if (pos > given)
            throw DatabaseError("Database error: the statement needs a value for parameter " + std::to_string(pos) +
                                " but " + std::to_string(given) + " values were given");
        if (pos > highest_used) highest_used = pos;
        bind_value(db, stmt, i, values[pos - 1]);
    }
    if (last && given > highest_used)
        throw DatabaseError("Database error: " + std::to_string(given) + " values were given but the statement uses " +
                            std::to_string(highest_used));
}

// Runs every statement of `sql`; `on_row` sees each result row.
template <class OnRow>
ExecResult run_each_statement(sqlite3* db, const std::string& sql, const Json& values, OnRow&& on_row) {
    if (!values.is_null() && !values.is_array()) throw DatabaseError("Database error: values must be a list");
    ExecResult result;
    std::size_t highest_used = 0;
    const char* tail = sql.c_str();
    while (*tail != '\0') {
        StatementGuard guard;
        const char* next = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &guard.stmt, &next) != SQLITE_OK) fail(db);
        tail = next;
        if (guard.stmt == nullptr) continue;  // blanks or a comment
        bind_all(db, guard.stmt, values, only_trivia(tail), highest_used);
        auto before = sqlite3_total_changes64(db);
        int rc;
        bool first = true;
        while ((rc = sqlite3_step(guard.stmt)) == SQLITE_ROW) {
            on_row(guard.stmt, first);
            first = false;
        }
        if (rc != SQLITE_DONE) fail(db);
        // Only a statement that changed rows reports them; the counter of a
        // schema statement would still hold an earlier statement's count.
        if (sqlite3_total_changes64(db) != before) result.rows_affected += static_cast<std::uint64_t>(sqlite3_changes64(db));
    }
    result.last_insert_id = sqlite3_last_insert_rowid(db);
    return result;
}

// As run_each_statement; when the text fails after it opened a transaction
// ("BEGIN; INSERT ...; <failing statement>; COMMIT"), that transaction is
// rolled back before the error is passed on. Left open, it would hold the
// write lock and take in every later statement of this connection, none of
// them ever committed. A transaction that was open before the text began
// belongs to the caller and is left for it to end.
template <class OnRow>
ExecResult run_statements(sqlite3* db, const std::string& sql, const Json& values, OnRow&& on_row) {
    const bool outside_transaction = sqlite3_get_autocommit(db) != 0;
    try {
        return run_each_statement(db, sql, values, on_row);
    } catch (...) {
        if (outside_transaction && sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace

void make_commits_durable(sqlite3* db) {
    // A write-ahead log synced at every commit: a commit that has been
    // answered survives a crash or a power cut, and one fsync per commit
    // suffices. Readers in one window never wait for another window's write.
    // The mode is stored in the file, so every connection and every later
    // run uses it. Where the log cannot be used (a read-only file, or another
    // process holding a lock right now) the connection keeps the rollback
    // journal and syncs its folder as well, which is as durable.
    std::string mode;
    sqlite3_exec(
        db, "PRAGMA journal_mode = WAL",
        [](void* out, int n, char** vals, char**) {
            if (n > 0 && vals[0] != nullptr) *static_cast<std::string*>(out) = vals[0];
            return 0;
        },
        &mode, nullptr);
    sqlite3_exec(db, mode == "wal" ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = EXTRA", nullptr, nullptr,
                 nullptr);
}

ExecResult execute_on(sqlite3* db, const std::string& sql, const Json& values) {
    return run_statements(db, sql, values, [](sqlite3_stmt*, bool) {});
}

Json select_on(sqlite3* db, const std::string& sql, const Json& values) {
    Json rows = Json::array();
    auto& list = rows.get_ref<Json::array_t&>();
    std::optional<RowShape> shape;
    run_statements(db, sql, values, [&](sqlite3_stmt* stmt, bool first) {
        if (first) shape.emplace(stmt);
        list.push_back(shape->value(stmt));
    });
    return rows;
}

std::string select_text_on(sqlite3* db, const std::string& sql, const Json& values) {
    std::string text = "[";
    std::optional<RowShape> shape;
    std::size_t last_row = 0;
    run_statements(db, sql, values, [&](sqlite3_stmt* stmt, bool first) {
        if (first) shape.emplace(stmt);
        // Rows of one answer are much alike: room for two of the last one.
        reserve_more(text, 2 * last_row + 64);
        const std::size_t start = text.size();
        if (start > 1) text.push_back(',');
        shape->append_text(text, stmt);
        last_row = text.size() - start;
    });
    text.push_back(']');
    return text;
}

std::shared_ptr<Connection> Connection::open(const std::filesystem::path& file, ConnectionOptions options) {
    // Once it is open the handle is used by one statement at a time (the
    // connection's own turn-taking; opening and closing happen before the
    // worker starts and after it has ended), so SQLite's own per-connection
    // mutex would guard nothing.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError("Failed to open database " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    // Foreign keys are off by default in SQLite; the schema's cascades rely on them.
    char* message = nullptr;
    rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message);
    int enabled = 0;
    if (rc == SQLITE_OK) {
        sqlite3_free(message);
        message = nullptr;
        rc = sqlite3_exec(
            db, "PRAGMA foreign_keys",
            [](void* out, int, char** vals, char**) {
                *static_cast<int*>(out) = vals[0] != nullptr && vals[0][0] == '1';
                return 0;
            },
            &enabled, &message);
    }
    if (rc != SQLITE_OK || enabled == 0) {
        std::string text = message != nullptr ? message : rc != SQLITE_OK ? sqlite3_errmsg(db) : "foreign keys unavailable";
        sqlite3_free(message);
        sqlite3_close_v2(db);
        throw DatabaseError("Failed to open database " + file.string() + ": " + text);
    }
    make_commits_durable(db);
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(options.page_cache_kib);
    sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
    return std::shared_ptr<Connection>(new Connection(file, db));
}

Connection::Connection(std::filesystem::path file, sqlite3* db) : file_(std::move(file)), db_(db) {
    worker_ = std::thread([this] { worker_loop(); });
}

Connection::~Connection() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    sqlite3_close_v2(db_);
}

void Connection::post(std::function<void(sqlite3*)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

bool Connection::claim_idle() {
    std::lock_guard lock(mutex_);
    if (busy_ || !jobs_.empty()) return false;
    busy_ = true;
    return true;
}

void Connection::release() {
    bool queued;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        queued = !jobs_.empty();
    }
    // The worker waits for queued statements only; waking it for none would
    // cost every statement a futile thread switch.
    if (queued) cv_.notify_one();
}

void Connection::worker_loop() {
    for (;;) {
        std::function<void(sqlite3*)> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !busy_ && (stopping_ || !jobs_.empty()); });
            if (jobs_.empty()) return;  // stopping, and every queued statement has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        job(db_);
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

ExecResult Connection::execute(const std::string& sql, const Json& values) {
    return run([&](sqlite3* db) { return execute_on(db, sql, values); });
}

Json Connection::select(const std::string& sql, const Json& values) {
    return run([&](sqlite3* db) { return select_on(db, sql, values); });
}

std::string Connection::select_text(const std::string& sql, const Json& values) {
    return run([&](sqlite3* db) { return select_text_on(db, sql, values); });
}

MigrationOutcome Connection::migrate(std::span<const Migration> list) {
    return run([list](sqlite3* db) { return apply_migrations(db, list); });
}

}  // namespace quorvel::database
