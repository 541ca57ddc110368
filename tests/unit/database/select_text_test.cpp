// A page gets the rows of a select as JSON text written straight from the
// statement; it must be byte for byte what writing the rows' JSON values gives
// (the answer pages got before), for every column type and every kind of text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bridge/json_writer.h"
#include "database/connection.h"
#include "database/rows.h"
#include "db_test_util.h"

using namespace quorvel;
using namespace quorvel::database;
using quorvel::testing::RawDb;
using quorvel::testing::TempDir;

namespace {

struct SelectText : ::testing::Test {
    TempDir dir;
    RawDb db{dir.path() / "t.db"};

    // The text form beside the value form written by nlohmann's own writer.
    void expect_same_text(const std::string& sql, const Json& values = Json::array()) {
        const std::string text = select_text_on(db.get(), sql, values);
        const Json rows = select_on(db.get(), sql, values);
        EXPECT_EQ(text, rows.dump(-1, ' ', false, Json::error_handler_t::replace)) << sql;
        EXPECT_EQ(text, json_text_of(rows)) << sql;
    }
};

std::string every_control_byte() {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
    return s + "\x7F";
}

std::string every_byte() {
    std::string s;
    for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
}

// Stored as they are: TEXT is bound as a blob and cast, so SQLite keeps
// malformed UTF-8 (and NUL bytes) untouched.
void insert_text(RawDb& db, const std::string& bytes) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "INSERT INTO t (v) VALUES (CAST(? AS TEXT))", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
}

}  // namespace

TEST_F(SelectText, EveryColumnTypeWritesTheSameBytesAsTheRowValues) {
    db.exec("CREATE TABLE t (v)");
    const std::string long_plain(100, 'p');
    const std::vector<std::string> texts = {
        "",
        "plain",
        "quote \" backslash \\ slash / done",
        every_control_byte(),
        std::string("nul \0 inside", 12),
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8",
        // Malformed UTF-8: a stray continuation byte, a cut sequence (also at
        // the very end), an overlong form, a surrogate, past U+10FFFF, bytes
        // never used, a lead byte followed by ASCII.
        "a\x80z",
        "cut \xE2\x82",
        "\xE2\x82",
        "\xC0\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xFF\xFE ok",
        "\xC3(",
        // Escapes and bad bytes on every side of an eight-byte boundary.
        long_plain.substr(0, 7) + "\"" + long_plain,
        long_plain.substr(0, 8) + "\n" + long_plain,
        long_plain.substr(0, 9) + "\x80" + long_plain,
        long_plain.substr(0, 6) + "\xF0\x9F\x98\x80" + long_plain + "\\",
        every_byte(),
    };
    for (const auto& t : texts) insert_text(db, t);
    db.exec("INSERT INTO t (v) VALUES (?), (?), (?), (?), (?)",
            {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
             9007199254740993LL});
    // SQLite keeps no NaN (it stores NULL instead); infinities it keeps.
    db.exec("INSERT INTO t (v) VALUES (?), (?), (?), (?), (?), (?), (?), (?), (9e999), (-9e999), (?)",
            {0.0, -0.0, 0.1, 1.0, 2.5, 1e300, 5e-324, -123456.789, std::nan("")});
    db.exec("INSERT INTO t (v) VALUES (NULL), (x''), (x'00ff10'), (?)", Json::array({"end"}));
    db.exec("INSERT INTO t (v) VALUES (CAST(? AS BLOB))", Json::array({every_byte().substr(1)}));

    expect_same_text("SELECT v, typeof(v) AS type, length(v) AS n FROM t ORDER BY rowid");
    expect_same_text("SELECT * FROM t WHERE rowid = ?", {5});
    // Rows the values agree on, written out once in full.
    EXPECT_EQ(select_text_on(db.get(), "SELECT v FROM t WHERE rowid IN (7, 9) ORDER BY rowid", Json::array()),
              "[{\"v\":\"a\xEF\xBF\xBDz\"},{\"v\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}]");
    EXPECT_EQ(select_text_on(db.get(), "SELECT x'00ff10' AS b, 1.0 AS r, NULL AS n, 1e999 AS i", Json::array()),
              R"([{"b":[0,255,16],"r":1.0,"n":null,"i":null}])");
}

TEST_F(SelectText, ColumnNamesRowShapesAndStatementLists) {
    db.exec("CREATE TABLE t (a, b)");
    db.exec("INSERT INTO t VALUES (1, 'x'), (2, 'y')");
    const std::vector<std::string> queries = {
        // No rows at all.
        "SELECT * FROM t WHERE a > 5",
        // Names that need escapes, names beyond ASCII, a name with a malformed byte.
        "SELECT a AS \"quo\"\"te\", b AS \"tab\tnew\nline\\\", 3 AS \"caf\xC3\xA9\", 4 AS \"bad\xC3\" FROM t",
        // A repeated name keeps its first place and its last value.
        "SELECT a, b, a + 10 AS a, b AS b, 0 AS c FROM t",
        "SELECT 1 AS x, 2 AS x, 3 AS x",
        // Every statement's rows, one list; each statement with its own columns.
        "SELECT a FROM t; UPDATE t SET a = a; SELECT b, a FROM t WHERE a = 2; SELECT 'z' AS c",
        "SELECT * FROM t; SELECT * FROM t WHERE 0",
        // Nothing that returns rows.
        "UPDATE t SET a = a",
        "",
    };
    for (const auto& q : queries) expect_same_text(q);
    EXPECT_EQ(select_text_on(db.get(), "SELECT a, b, a + 10 AS a FROM t", Json::array()),
              R"([{"a":11,"b":"x"},{"a":12,"b":"y"}])");
}

TEST_F(SelectText, ErrorsAreTheValueFormsErrors) {
    db.exec("CREATE TABLE t (a)");
    const std::vector<std::pair<std::string, Json>> cases = {
        {"SELECT * FROM missing", Json::array()},
        {"SELECT ? AS a", Json::array()},
        {"SELECT ? AS a", Json::array({1, 2})},
        {"SELECT a FROM t", "not a list"},
        // A failure after rows came: nothing half-written is answered.
        {"SELECT 1 AS a; SELECT * FROM missing", Json::array()},
    };
    for (const auto& [sql, values] : cases) {
        std::string value_error, text_error;
        try {
            select_on(db.get(), sql, values);
        } catch (const DatabaseError& e) {
            value_error = e.what();
        }
        try {
            select_text_on(db.get(), sql, values);
        } catch (const DatabaseError& e) {
            text_error = e.what();
        }
        EXPECT_FALSE(text_error.empty()) << sql;
        EXPECT_EQ(text_error, value_error) << sql;
    }
}

TEST_F(SelectText, RandomTextsAndManyRows) {
    db.exec("CREATE TABLE t (v, n)");
    // Mostly plain text with escapes, multi-byte characters and bad bytes
    // sprinkled in at random places and lengths.
    std::mt19937 rng(20261217);
    const std::vector<std::string> pieces = {"a", "bcdefgh", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xED\xA0\x80", "\xFF", "\x7F"};
    db.exec("BEGIN");
    for (int row = 0; row < 3000; ++row) {
        std::string text;
        const int count = static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
        insert_text(db, text);
        db.exec("UPDATE t SET n = ? WHERE rowid = last_insert_rowid()", {static_cast<std::int64_t>(rng()) - (1LL << 31)});
    }
    db.exec("COMMIT");
    expect_same_text("SELECT rowid, v, n FROM t ORDER BY rowid");
}

TEST_F(SelectText, TextAcrossBlockEdges) {
    db.exec("CREATE TABLE t (v)");
    // Escapes, characters of two to four bytes and malformed bytes at every
    // offset across the first two sixteen-byte blocks of a column's text.
    const std::vector<std::string> pieces = {
        "\"", "\\", "\n", std::string("\0", 1), "\x1F", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\x80", "\xE2\x82", "\xED\xA0\x80", "\xC3(", "\xFF",
    };
    db.exec("BEGIN");
    for (const auto& piece : pieces)
        for (std::size_t at = 0; at <= 33; ++at)
            for (std::size_t after : {0, 1, 16})
                insert_text(db, std::string(at, 'p') + piece + std::string(after, 'q'));
    db.exec("COMMIT");
    expect_same_text("SELECT v FROM t ORDER BY rowid");
    // A character across the edge is kept, a sequence cut there is replaced.
    db.exec("DELETE FROM t");
    insert_text(db, std::string(15, 'p') + "\xC3\xA9" + std::string(15, 'q') + "\xE2\x82");
    EXPECT_EQ(select_text_on(db.get(), "SELECT v FROM t", Json::array()),
              "[{\"v\":\"" + std::string(15, 'p') + "\xC3\xA9" + std::string(15, 'q') + "\xEF\xBF\xBD\xEF\xBF\xBD\"}]");
}

// A database kept in UTF-16 has its text converted on reading, which needs
// memory; when SQLite finds none, the row is an error, never an empty string.
TEST_F(SelectText, TextSqliteHasNoMemoryToConvertIsAnError) {
    if (sqlite3_memory_used() == 0) GTEST_SKIP() << "SQLite keeps no count of its heap here";
    RawDb utf16(dir.path() / "utf16.db");
    utf16.exec("PRAGMA encoding = 'UTF-16le'");
    utf16.exec("CREATE TABLE t (v TEXT)");
    utf16.exec("INSERT INTO t VALUES (?)", Json::array({std::string(100000, 'x')}));

    // Each form of the row on a statement of its own, stepped to the row
    // before the memory runs short.
    auto read_short_of_memory = [&](auto read) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(utf16.get(), "SELECT v FROM t", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const RowShape shape(stmt);
        // A hard limit also lowers the soft one, which SQLite does not raise
        // again with it: both go back, or later tests find their page caches
        // emptied.
        const sqlite3_int64 hard = sqlite3_hard_heap_limit64(-1);
        const sqlite3_int64 soft = sqlite3_soft_heap_limit64(-1);
        sqlite3_hard_heap_limit64(sqlite3_memory_used() + 4096);
        EXPECT_THROW(read(shape, stmt), DatabaseError);
        sqlite3_hard_heap_limit64(hard);
        sqlite3_soft_heap_limit64(soft);
        sqlite3_finalize(stmt);
    };
    read_short_of_memory([](const RowShape& shape, sqlite3_stmt* stmt) {
        std::string text;
        shape.append_text(text, stmt);
    });
    read_short_of_memory([](const RowShape& shape, sqlite3_stmt* stmt) { shape.value(stmt); });
    // With memory again the same row reads in full.
    EXPECT_EQ(select_text_on(utf16.get(), "SELECT length(v) AS n, substr(v, 99999) AS tail FROM t", Json::array()),
              R"([{"n":100000,"tail":"xx"}])");
    EXPECT_EQ(select_on(utf16.get(), "SELECT v FROM t", Json::array())[0]["v"].get_ref<const std::string&>().size(),
              100000u);
}
