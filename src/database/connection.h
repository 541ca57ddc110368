#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "bridge/json.h"
#include "database/migrations.h"

struct sqlite3;

namespace quorvel::database {

// What a statement that returns no rows reports.
struct ExecResult {
    std::uint64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

struct ConnectionOptions {
    // How long a statement waits for another connection's lock before it
    // fails with "database is locked".
    int busy_timeout_ms = 5000;
    // The most the connection's page cache may hold, in KiB (it grows only as
    // pages are read). Room for every page of a large select, so the next one
    // finds them in memory instead of reading them from the file again;
    // SQLite's own default is 2 MiB.
    int page_cache_kib = 64 * 1024;
};

// Write-ahead log with synchronous=FULL, or the rollback journal with
// synchronous=EXTRA where the log cannot be used; every connection runs it at
// open.
void make_commits_durable(sqlite3* db);

// Statement helpers on an open handle (the connection worker calls these).
// Values are bound as parameters: plain "?" placeholders take the values in
// order, numbered ones ("?2", "$2", ":2", "@2") take that value. Every
// statement of the text runs in turn.
ExecResult execute_on(sqlite3* db, const std::string& sql, const Json& values);
// Rows as objects from column name to value: INTEGER and REAL as numbers,
// TEXT as strings, NULL as null, BLOB as an array of byte values.
Json select_on(sqlite3* db, const std::string& sql, const Json& values);
// The same rows written straight to their JSON text (what json_text_of
// writes for select_on's value), for callers that pass the answer on as text.
std::string select_text_on(sqlite3* db, const std::string& sql, const Json& values);

// One open SQLite file whose statements run one at a time, in submission
// order. A statement that finds the connection idle runs at once on its
// caller's thread (the caller waits for it either way, and is spared two
// thread hand-offs); one that finds it busy is queued for the connection's own
// worker thread, which runs the queue in order.
class Connection {
public:
    // Opens (creating when missing) the file, turns foreign keys on and makes
    // commits durable.
    static std::shared_ptr<Connection> open(const std::filesystem::path& file, ConnectionOptions options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Runs `fn` with the raw handle in its turn and waits for its result;
    // exceptions thrown by `fn` reach the caller.
    template <class F>
    auto run(F fn) -> decltype(fn(static_cast<sqlite3*>(nullptr))) {
        using R = decltype(fn(static_cast<sqlite3*>(nullptr)));
        if (claim_idle()) {
            struct Release {
                Connection& c;
                ~Release() { c.release(); }
            } release{*this};
            return fn(db_);
        }
        auto task = std::make_shared<std::packaged_task<R(sqlite3*)>>(std::move(fn));
        auto future = task->get_future();
        post([task](sqlite3* db) { (*task)(db); });
        return future.get();
    }

    ExecResult execute(const std::string& sql, const Json& values);
    Json select(const std::string& sql, const Json& values);
    std::string select_text(const std::string& sql, const Json& values);
    MigrationOutcome migrate(std::span<const Migration> list);

private:
    Connection(std::filesystem::path file, sqlite3* db);
    void post(std::function<void(sqlite3*)> job);
    void worker_loop();
    // Takes the connection for the calling thread when nothing runs or waits.
    bool claim_idle();
    // Gives it back, waking the worker only when statements were queued meanwhile.
    void release();

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void(sqlite3*)>> jobs_;
    bool busy_ = false;  // a statement runs, on the worker or on a caller's thread
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace quorvel::database
