// A connection runs its statements one at a time whichever thread they come
// from: at once on the caller's thread when it is idle, else queued for its
// worker.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "database/connection.h"
#include "db_test_util.h"

using namespace quorvel;
using namespace quorvel::database;
using quorvel::testing::TempDir;

TEST(Connection, StatementsFromManyThreadsNeverOverlap) {
    TempDir dir;
    auto conn = Connection::open(dir.path() / "t.db");
    conn->execute("CREATE TABLE t (n)", Json::array());
    std::atomic<int> inside{0}, overlaps{0}, ran{0};
    std::vector<std::thread> callers;
    for (int w = 0; w < 6; ++w) {
        callers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                conn->run([&](sqlite3* db) {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    execute_on(db, "INSERT INTO t VALUES (1)", Json::array());
                    for (int k = 0; k < 20; ++k) std::this_thread::yield();
                    inside.fetch_sub(1);
                    ++ran;
                    return 0;
                });
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(ran, 600);
    EXPECT_EQ(conn->select("SELECT COUNT(*) AS n FROM t", Json::array()), Json::parse(R"([{"n":600}])"));
}

TEST(Connection, AFailedStatementLeavesTheConnectionFree) {
    TempDir dir;
    auto conn = Connection::open(dir.path() / "t.db");
    EXPECT_THROW(conn->run([](sqlite3*) -> int { throw std::runtime_error("fails"); }), std::runtime_error);
    EXPECT_THROW(conn->select("SELECT * FROM missing", Json::array()), DatabaseError);
    // Both the caller's thread and the worker take the next statements.
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int w = 0; w < 4; ++w)
        callers.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                if (conn->select_text("SELECT 1 AS one", Json::array()) == R"([{"one":1}])") ++answered;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered, 100);
}

// A select larger than SQLite's default page cache (2 MiB), repeated, finds
// every page in the connection's cache and reads nothing from the file.
TEST(Connection, ARepeatedLargeSelectReadsNoPageFromTheFile) {
    TempDir dir;
    auto conn = Connection::open(dir.path() / "t.db");
    conn->execute(
        "CREATE TABLE t (v); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO t SELECT hex(randomblob(2000)) FROM n",
        Json::array());
    auto cache_misses = [&] {
        return conn->run([](sqlite3* db) {
            int misses = 0, highest = 0;
            sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
            return misses;
        });
    };
    const std::string first = conn->select_text("SELECT v FROM t", Json::array());
    EXPECT_GT(first.size(), 8000000u);
    const int before = cache_misses();
    EXPECT_EQ(conn->select_text("SELECT v FROM t", Json::array()), first);
    EXPECT_EQ(cache_misses() - before, 0);
}
