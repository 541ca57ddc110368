// The SQL commands the windows call, run through the command table against a
// real database file in a temp folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/app_context.h"
#include "database/sql_plugin.h"
#include "db_test_util.h"
#include "support/fake_window_host.h"

using namespace quorvel;
using namespace quorvel::database;
using quorvel::testing::RawDb;
using quorvel::testing::TempDir;

namespace {

// A std::string copy, so the same object serves as the db argument in the calls below and as the
// answer expected from a successful load.
const std::string kDb = kAppDatabaseUrl;

// Members are destroyed in reverse order, so the context goes before the runtime and the host it
// was built from, and the temp folder object goes last. Keep that order when adding members. Tests
// speak as window "main" through call, ok, err, exec and select; to act as another window they use
// ctx->commands.call directly.
struct PluginFixture : ::testing::Test {
    TempDir dir;
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    std::unique_ptr<AppContext> ctx;
    std::filesystem::path file;

    // `busy_ms` bounds how long a statement waits for another connection's lock.
    void start(int busy_ms = 5000) {
        // A test may call start again after SetUp. The new context is built before the assignment
        // destroys the old one, and both point at the same temp folder, so a file a test has
        // already put there is the one the new context loads.
        ctx = std::make_unique<AppContext>(runtime, host, AppPaths::under(dir.path()));
        // The wait travels to the plugin in its connection options. Tests that provoke a lock pass
        // a few hundred milliseconds, so the error arrives quickly instead of after the default
        // five seconds.
        auto& plugin = ctx->state.manage<SqlPlugin>(ctx->paths.data_dir, ConnectionOptions{busy_ms});
        plugin.set_migrations(kAppDatabaseUrl, app_migrations());
        register_commands(*ctx);
        file = ctx->paths.data_dir / "quorvel.db";
    }
    void SetUp() override { start(); }

    Answer call(const std::string& name, Json args) { return ctx->commands.call(name, std::move(args), "main"); }
    // The arguments are copied into the call so that a failure message can still print them. The
    // check is an EXPECT because ASSERT macros need a function returning void; after a failure the
    // test therefore goes on with whatever value the answer holds.
    Json ok(const std::string& name, Json args) {
        Answer a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args.dump() << ": " << a.error;
        return a.value;
    }
    // The mirror of ok: the command has to fail, and its error text is returned for the test to
    // examine. An unexpected success prints the value that was answered.
    std::string err(const std::string& name, Json args) {
        Answer a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args.dump() << " answered " << a.value.dump();
        return a.error;
    }
    // Returns the object with rowsAffected and lastInsertId. Values are bound as a list, so a
    // single parameter is still written in braces, as in {2}, which becomes the list [2].
    Json exec(const std::string& sql, Json values = Json::array()) {
        return ok("plugin:sql|execute", {{"db", kDb}, {"query", sql}, {"values", std::move(values)}});
    }
    Json select(const std::string& sql, Json values = Json::array()) {
        return ok("plugin:sql|select", {{"db", kDb}, {"query", sql}, {"values", std::move(values)}});
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs with an ordinary user's rights so file permissions apply even when the
// tests run as root.
class AsUnprivilegedUser {
public:
    // The group is changed first, because once the user is no longer root the process may not
    // change its group. Effective ids belong to the whole process, so work done on other threads
    // meanwhile runs under them too. When the tests already run as an ordinary user nothing is
    // changed.
    AsUnprivilegedUser() {
        if (geteuid() == 0) {
            EXPECT_EQ(setegid(65534), 0);
            EXPECT_EQ(seteuid(65534), 0);
            dropped_ = true;
        }
    }
    // The reverse order of the constructor: the root user must be regained before the group can be
    // set back.
    ~AsUnprivilegedUser() {
        if (dropped_) {
            EXPECT_EQ(seteuid(0), 0);
            EXPECT_EQ(setegid(0), 0);
        }
    }

private:
    // Remembers that this object changed the ids, so the destructor does not try to become root in
    // a run that began without those rights.
    bool dropped_ = false;
};

// Reads the raw bytes without skipping whitespace or translating line ends, so two results can be
// compared for an unchanged file. A file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(PluginFixture, CommandsAreRegisteredAsAsync) {
    for (const char* name : {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close"}) {
        ASSERT_TRUE(ctx->commands.has(name)) << name;
        EXPECT_EQ(ctx->commands.mode(name), CommandMode::Async) << name;
    }
}

TEST_F(PluginFixture, PreloadCreatesAndMigratesTheAppDatabase) {
    // Building the context and registering the commands leaves the disk alone: the data folder
    // appears only when the database is first opened.
    EXPECT_FALSE(std::filesystem::exists(ctx->paths.data_dir));
    // The preload answers with an optional error text, so nullopt means success.
    EXPECT_EQ(preload_app_database(*ctx), std::nullopt);
    ASSERT_TRUE(std::filesystem::exists(file));
    // Read through a separate connection, so the version is known to be in the file itself. The
    // temporary RawDb lives until the end of the whole expression, which keeps its handle valid
    // during the call.
    EXPECT_EQ(schema_version(RawDb(file).get()), 8);
    // The windows' later load finds the connection open.
    EXPECT_EQ(ok("plugin:sql|load", {{"db", kDb}}), kDb);
    // The test has inserted nothing, so the one row must have come with the migrations.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM interview_settings"), Json::parse(R"([{"n":1}])"));
    // SQLite keeps this setting per connection and normally starts with it off; the cascades and
    // constraint errors tested further down depend on it.
    EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
}

TEST_F(PluginFixture, EveryConnectionCommitsDurably) {
    ASSERT_EQ(preload_app_database(*ctx), std::nullopt);
    for (const char* window : {"main", "dashboard"}) {
        ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, window).ok);
        // Asks through the window being checked, since synchronous belongs to a connection and not
        // to the file. The fixture's select would ask as "main" both times.
        auto pragma = [&](const char* q) {
            return ctx->commands.call("plugin:sql|select", {{"db", kDb}, {"query", q}}, window).value;
        };
        EXPECT_EQ(pragma("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])")) << window;
        EXPECT_EQ(pragma("PRAGMA synchronous"), Json::parse(R"([{"synchronous":2}])")) << window;  // FULL
    }
    // The mode is kept in the file (header bytes 18 and 19 are 2), so every
    // later start and every other program opening the file uses the log.
    std::string header = file_bytes(file).substr(18, 2);
    EXPECT_EQ(header, std::string("\x02\x02", 2));

    // Where the log cannot be set up, the journal syncs its folder too.
    quorvel::testing::TempDir plain;
    std::filesystem::path read_only = plain.path() / "old.db";
    { RawDb db(read_only); db.exec("CREATE TABLE t (x)"); }
    // Other users may enter the folder and read the file but can create nothing beside it.
    // Switching to the log would have to write the database header, which a file with mode 0444
    // refuses, so the connection has to stay with the rollback journal.
    chmod(plain.path().c_str(), 0755);
    chmod(read_only.c_str(), 0444);
    {
        // Declared before the connection and so destroyed after it: the connection is also closed
        // with the ordinary user's rights.
        AsUnprivilegedUser user;
        auto conn = Connection::open(read_only);
        EXPECT_EQ(conn->select("PRAGMA journal_mode", Json::array()), Json::parse(R"([{"journal_mode":"delete"}])"));
        EXPECT_EQ(conn->select("PRAGMA synchronous", Json::array()), Json::parse(R"([{"synchronous":3}])"));  // EXTRA
    }
}

TEST_F(PluginFixture, ExecuteAndSelectRoundTrip) {
    ASSERT_EQ(ok("plugin:sql|load", {{"db", kDb}}), kDb);

    Json r = exec("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", {"Mine", "Be brief"});
    EXPECT_EQ(r, Json::parse(R"({"rowsAffected":1,"lastInsertId":1})"));
    r = exec("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", {"Other", "Be long"});
    EXPECT_EQ(r["lastInsertId"], 2);

    Json rows = select("SELECT * FROM system_prompts WHERE id = ?", {2});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "Other");
    EXPECT_EQ(rows[0]["id"], 2);
    // The insert gave no created_at, so the schema itself fills it in.
    EXPECT_TRUE(rows[0]["created_at"].is_string());

    // Rows changed by a trigger are not counted; the message row is.
    exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", {"c", "t", 1, 1});
    // Storing the message also moves the conversation's updated_at from 1 to the message's
    // timestamp through a trigger, so two rows change but the answer counts one. The timestamp
    // does not fit 32 bits, so it also shows that integers keep their full width.
    r = exec("INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {"m1", "c", "user", "hi", 1700000000123LL, nullptr});
    EXPECT_EQ(r["rowsAffected"], 1);
    EXPECT_EQ(select("SELECT updated_at FROM conversations"), Json::parse(R"([{"updated_at":1700000000123}])"));

    EXPECT_EQ(exec("UPDATE system_prompts SET prompt = ?", {"x"})["rowsAffected"], 2);
    EXPECT_EQ(exec("DELETE FROM system_prompts WHERE id = ?", {99})["rowsAffected"], 0);
    // A schema statement after a change does not repeat the earlier count.
    EXPECT_EQ(exec("CREATE TEMP TABLE scratch (x)")["rowsAffected"], 0);
    // Deleting the conversation takes its message along through the foreign key. SQLite leaves
    // such cascaded rows out of the count, hence 1 here and an empty messages table in the next
    // check.
    EXPECT_EQ(exec("DELETE FROM conversations WHERE id = ?", {"c"})["rowsAffected"], 1);
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM messages"), Json::parse(R"([{"n":0}])"));

    // A select without rows answers an empty list, not null.
    EXPECT_EQ(select("SELECT * FROM messages"), Json::array());
}

TEST_F(PluginFixture, ValuesAreStoredVerbatim) {
    ok("plugin:sql|load", {{"db", kDb}});
    const std::vector<std::string> texts = {
        "O'Brien",
        "'); DROP TABLE system_prompts; --",
        "\"double\" and 'single' quotes",
        "SELECT * FROM messages WHERE 1=1 OR ''=''",
        "? $1 :name @x",
        "Quorvel \xE2\x80\x94 Full Answer \xF0\x9F\x98\x80",
        std::string("nul\0inside", 10),
        "",
        "back\\slash\nnew line\ttab",
    };
    for (const auto& t : texts) {
        Json r = exec("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", {t, t});
        // The length is taken of a blob because length() on text counts characters and stops at
        // the first NUL: "nul\0inside" would give 3 instead of its 10 bytes, and a dash of three
        // bytes would count as one.
        Json rows = select("SELECT name, prompt, length(CAST(name AS BLOB)) AS n FROM system_prompts WHERE id = ?",
                           {r["lastInsertId"]});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["name"], t);
        EXPECT_EQ(rows[0]["prompt"], t);
        EXPECT_EQ(rows[0]["n"], t.size());
        // The same text finds the row again as a parameter.
        EXPECT_EQ(select("SELECT COUNT(*) AS n FROM system_prompts WHERE name = ?", {t})[0]["n"], 1) << t;
    }
    // The texts all differ, so each was found exactly once above, and the total shows that the one
    // containing DROP TABLE was stored as data and not run.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM system_prompts")[0]["n"], texts.size());
}

TEST_F(PluginFixture, ValueTypesMapBothWays) {
    ok("plugin:sql|load", {{"db", kDb}});
    // A column without a declared type has no affinity, so typeof reports the storage class that
    // was bound. In a TEXT column the 42 below would come back as text.
    exec("CREATE TABLE t (v)");
    struct Case {
        Json in;
        std::string type;  // SQLite storage class
        Json out;
    };
    // The integers are picked for their edges: -9007199254740993 is one step past what a double
    // holds exactly, so it survives only if it stays an integer throughout, and
    // 9223372036854775807 arrives unsigned but is the largest value that still fits. Lists and
    // objects are stored as their JSON text and come back as text, not as structures.
    const std::vector<Case> cases = {
        {nullptr, "null", nullptr},
        {true, "integer", 1},
        {false, "integer", 0},
        {42, "integer", 42},
        {-9007199254740993LL, "integer", -9007199254740993LL},
        {9223372036854775807ULL, "integer", 9223372036854775807LL},
        {2.5, "real", 2.5},
        {"text", "text", "text"},
        {Json::array({0.25, 0.5}), "text", "[0.25,0.5]"},
        {Json{{"name", "a.png"}}, "text", R"({"name":"a.png"})"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM t");
        // The explicit array keeps the case's value as one parameter: the list [0.25,0.5] is bound
        // whole, not as two values.
        exec("INSERT INTO t (v) VALUES (?)", Json::array({c.in}));
        Json rows = select("SELECT v, typeof(v) AS type FROM t");
        ASSERT_EQ(rows.size(), 1u);
        // The storage class is checked on its own because nlohmann's comparison treats 1 and 1.0
        // as equal, so the value check alone would not notice an integer stored as a real.
        EXPECT_EQ(rows[0]["type"], c.type) << c.in.dump();
        EXPECT_EQ(rows[0]["v"], c.out) << c.in.dump();
    }
    EXPECT_EQ(select("SELECT x'00ff10' AS b, 1.0 AS r, NULL AS n"),
              Json::parse(R"([{"b":[0,255,16],"r":1.0,"n":null}])"));
    // A text that is not valid UTF-8 still reaches the window, with the bad byte replaced.
    EXPECT_EQ(select("SELECT CAST(x'61ff62' AS TEXT) AS t")[0]["t"], "a\xEF\xBF\xBD" "b");

    // The largest unsigned 64-bit number lies above SQLite's signed range. It must be refused,
    // since a plain conversion would quietly store -1.
    EXPECT_TRUE(contains(err("plugin:sql|execute", {{"db", kDb},
                                                     {"query", "INSERT INTO t (v) VALUES (?)"},
                                                     {"values", Json::array({18446744073709551615ULL})}}),
                         "does not fit a 64-bit integer"));
}

TEST_F(PluginFixture, RepeatedColumnNameKeepsItsFirstPlaceAndLastValue) {
    ok("plugin:sql|load", {{"db", kDb}});
    // The empty braces make a null Json rather than an empty list, so this also shows that null is
    // accepted for the values. In the first row column a is given 1 and later 3: the 3 wins, but a
    // still stands before b.
    const Json rows = select("SELECT 1 AS a, 2 AS b, 3 AS a UNION ALL SELECT 4, 5, 6", {});
    EXPECT_EQ(rows.dump(), R"([{"a":3,"b":2},{"a":6,"b":5}])");
}

TEST_F(PluginFixture, PlaceholderForms) {
    ok("plugin:sql|load", {{"db", kDb}});
    EXPECT_EQ(select("SELECT ? AS a, ? AS b", {1, 2}), Json::parse(R"([{"a":1,"b":2}])"));
    // To SQLite $2 is a name, and names are numbered in order of appearance, which would give $2
    // the first value. The expected b of "two" shows that the digits choose the value; a repeated
    // $1 reuses the same one.
    EXPECT_EQ(select("SELECT $2 AS b, $1 AS a, $1 AS again", {"one", "two"}),
              Json::parse(R"([{"b":"two","a":"one","again":"one"}])"));
    EXPECT_EQ(select("SELECT ?2 AS b, ?1 AS a", {"one", "two"}), Json::parse(R"([{"b":"two","a":"one"}])"));
    // The values key may be left out when there are none.
    EXPECT_EQ(ok("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 7 AS x"}}), Json::parse(R"([{"x":7}])"));

    // The name-deduplication query of the prompt maintenance binds one value twice.
    exec("INSERT INTO system_prompts (name, prompt) VALUES ('d', 'p'), ('d', 'p'), ('e', 'p')");
    // The rows are d, d and e with ids 1, 2 and 3. The smallest id for d is 1, so only row 2 is
    // deleted, which is why ids 1 and 3 remain below.
    EXPECT_EQ(exec("DELETE FROM system_prompts WHERE name = $1 AND id NOT IN "
                   "(SELECT MIN(id) FROM system_prompts WHERE name = $1)",
                   {"d"})["rowsAffected"],
              1);
    EXPECT_EQ(select("SELECT id, name FROM system_prompts ORDER BY id"),
              Json::parse(R"([{"id":1,"name":"d"},{"id":3,"name":"e"}])"));

    // A list of placeholders, as the conversation list query builds it.
    Json ids = Json::array();
    std::string marks;
    // Builds "?,?,...,?" with fifty marks: the comma comes before every mark except the first. The
    // list of ids has to be as long, because a surplus or a lack of values is an error.
    for (int i = 0; i < 50; ++i) {
        ids.push_back("c" + std::to_string(i));
        marks += (i ? "," : "") + std::string("?");
    }
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM conversations WHERE id IN (" + marks + ")", ids)[0]["n"], 0);
}

TEST_F(PluginFixture, ErrorsAnswerTexts) {
    ok("plugin:sql|load", {{"db", kDb}});
    struct Case {
        std::string command;
        Json args;
        std::string part;
    };
    // Only a characteristic part of each message is compared. The cases cover errors from SQLite,
    // a wrong number of values in both directions, a database that is not open, urls that are
    // refused, and arguments that are missing or of the wrong type.
    const std::vector<Case> cases = {
        {"plugin:sql|execute", {{"db", kDb}, {"query", "INSRT INTO x VALUES (1)"}}, "syntax error"},
        {"plugin:sql|select", {{"db", kDb}, {"query", "SELECT * FROM missing_table"}}, "no such table: missing_table"},
        {"plugin:sql|execute",
         {{"db", kDb}, {"query", "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)"}, {"values", {"only one"}}},
         "needs a value for parameter 2 but 1 values were given"},
        {"plugin:sql|execute",
         {{"db", kDb}, {"query", "DELETE FROM system_prompts WHERE id = ?"}, {"values", {1, 2}}},
         "2 values were given but the statement uses 1"},
        {"plugin:sql|execute",
         {{"db", kDb},
          {"query", "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)"},
          {"values", {"m", "none", "user", "x", 1}}},
         "FOREIGN KEY constraint failed"},
        {"plugin:sql|execute", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}}, "Database sqlite:other.db is not loaded"},
        {"plugin:sql|load", {{"db", "sqlite:../escape.db"}}, "Invalid database url sqlite:../escape.db"},
        {"plugin:sql|load", {{"db", "sqlite:/etc/absolute.db"}}, "Invalid database url sqlite:/etc/absolute.db"},
        {"plugin:sql|load", {{"db", "postgres://host/db"}}, "Invalid database url postgres://host/db"},
        {"plugin:sql|load", Json::object(),
         "invalid args `db` for command `plugin:sql|load`: command plugin:sql|load missing required key db"},
        {"plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", "1"}},
         "invalid args `values` for command `plugin:sql|select`: invalid type: string \"1\", expected a sequence"},
        {"plugin:sql|execute", {{"db", kDb}, {"query", 5}},
         "invalid args `query` for command `plugin:sql|execute`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        std::string e = err(c.command, c.args);
        EXPECT_TRUE(contains(e, c.part)) << c.args.dump() << " -> " << e;
    }
    // A refused url must not leave a file behind: opening one in SQLite can create it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.db"));
    EXPECT_FALSE(std::filesystem::exists("/etc/absolute.db"));
    // Nothing half-done was left behind.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM system_prompts")[0]["n"], 0);
}

TEST_F(PluginFixture, CloseAndReload) {
    ok("plugin:sql|load", {{"db", kDb}});
    // The row has to outlive the connection: it is written before the close and read back after a
    // new load.
    exec("INSERT INTO conversations VALUES ('c', 't', 1, 2)");
    EXPECT_EQ(ok("plugin:sql|close", {{"db", kDb}}), true);
    EXPECT_EQ(ok("plugin:sql|close", {{"db", kDb}}), false);
    EXPECT_TRUE(contains(err("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}), "is not loaded"));
    ok("plugin:sql|load", {{"db", kDb}});
    EXPECT_EQ(select("SELECT id, updated_at FROM conversations"), Json::parse(R"([{"id":"c","updated_at":2}])"));
    // Without a db key the close covers the calling window's connections. Another window's
    // connection stays open, as the test with two windows below shows.
    EXPECT_EQ(ok("plugin:sql|close", Json::object()), true);  // every connection
}

TEST_F(PluginFixture, ConcurrentCallersShareOneConnection) {
    ok("plugin:sql|load", {{"db", kDb}});
    exec("INSERT INTO conversations VALUES ('c', 't', 1, 1)");
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    // Four threads of fifty inserts give the 200 rows counted at the end. Ids such as "3-49" join
    // thread and step, so no two collide. All the threads call as "main" and so meet on the same
    // connection.
    for (int w = 0; w < 4; ++w) {
        callers.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i) {
                Answer a = ctx->commands.call(
                    "plugin:sql|execute",
                    {{"db", kDb},
                     {"query", "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, 'c', 'user', '', ?)"},
                     {"values", {std::to_string(w) + "-" + std::to_string(i), i}}});
                // Failures are only counted here and checked after the threads are joined, when no
                // caller can still be adding to them.
                if (!a.ok) ++failures;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM messages")[0]["n"], 200);
}

TEST_F(PluginFixture, LockedFileAnswersAnErrorAndLosesNothing) {
    start(100);  // a fresh context with a short lock wait
    ok("plugin:sql|load", {{"db", kDb}});
    exec("INSERT INTO conversations VALUES ('c', 'kept', 1, 1)");

    // A lock from a connection outside the plugin. The file already uses the write-ahead log,
    // where BEGIN EXCLUSIVE keeps out other writers but not readers.
    RawDb other(file);
    other.exec("BEGIN EXCLUSIVE");
    other.exec("INSERT INTO conversations VALUES ('o', 'uncommitted', 1, 1)");
    std::string e = err("plugin:sql|execute", {{"db", kDb}, {"query", "INSERT INTO conversations VALUES ('d', 'x', 1, 1)"}});
    EXPECT_TRUE(contains(e, "database is locked")) << e;
    // With the write-ahead log a reader does not wait for the writer: it sees
    // what was committed before the writer began.
    EXPECT_EQ(select("SELECT id, title FROM conversations"), Json::parse(R"([{"id":"c","title":"kept"}])"));
    other.exec("ROLLBACK");

    EXPECT_EQ(select("SELECT id, title FROM conversations"), Json::parse(R"([{"id":"c","title":"kept"}])"));
    exec("INSERT INTO conversations VALUES ('d', 'x', 1, 1)");
    // The rows are 'c' and 'd': the refused insert of 'd' left nothing that its repetition could
    // collide with, and 'o' went with the rollback.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM conversations")[0]["n"], 2);
}

TEST_F(PluginFixture, LockedFileFailsTheMigrationCleanly) {
    // Nothing has been loaded yet, so the data folder must be made by hand before a file can be
    // put in it.
    std::filesystem::create_directories(file.parent_path());
    {
        RawDb db(file);
        // Stops at version 5, so the load still has migrations to apply. This file was made by a
        // plain connection and uses the rollback journal, where an exclusive lock shuts out
        // readers too, unlike in the test above.
        apply_migrations(db.get(), app_migrations().first(5));
        db.exec("INSERT INTO context_profiles (name) VALUES ('kept')");
    }
    start(100);
    RawDb other(file);
    other.exec("BEGIN EXCLUSIVE");
    std::string e = err("plugin:sql|load", {{"db", kDb}});
    // An exclusive lock keeps out even the version check.
    EXPECT_EQ(e, "Failed to read the schema version: database is locked");
    other.exec("ROLLBACK");
    EXPECT_EQ(schema_version(other.get()), 5);

    // The next load tries again and succeeds.
    EXPECT_EQ(ok("plugin:sql|load", {{"db", kDb}}), kDb);
    EXPECT_EQ(schema_version(other.get()), 8);
    EXPECT_EQ(select("SELECT name FROM context_profiles"), Json::parse(R"([{"name":"kept"}])"));
}

TEST_F(PluginFixture, ReadOnlyFileAnswersAnErrorAndLosesNothing) {
    std::filesystem::create_directories(file.parent_path());
    {
        RawDb db(file);
        apply_migrations(db.get(), app_migrations());
        db.exec("INSERT INTO conversations VALUES ('c', 'kept', 1, 1)");
    }
    const std::string before = file_bytes(file);
    // Lets other users enter the temp folder without writing in it; the same is done for the
    // folders below it, because the file can be reached only if every folder on the way allows it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    for (const auto& d : {ctx->paths.data_dir.parent_path(), ctx->paths.data_dir})
        chmod(d.c_str(), 0755);
    chmod(file.c_str(), 0444);
    {
        AsUnprivilegedUser user;
        // Already at the latest version: it opens, reads work, writes fail clearly.
        EXPECT_EQ(ok("plugin:sql|load", {{"db", kDb}}), kDb);
        EXPECT_EQ(select("SELECT title FROM conversations"), Json::parse(R"([{"title":"kept"}])"));
        std::string e = err("plugin:sql|execute", {{"db", kDb}, {"query", "DELETE FROM conversations"}});
        EXPECT_TRUE(contains(e, "readonly database")) << e;
        EXPECT_EQ(select("SELECT title FROM conversations"), Json::parse(R"([{"title":"kept"}])"));
        // Closes while the rights are still dropped, so the file is compared without an open
        // connection and the later load has to open it afresh.
        ok("plugin:sql|close", Json::object());
    }
    EXPECT_EQ(file_bytes(file), before);

    // A read-only file that still needs migrations cannot be loaded.
    chmod(file.c_str(), 0644);
    {
        RawDb db(file);
        // Sets the version number back by hand, without undoing the schema, so that the load finds
        // migration 8 still to be applied and has to write.
        db.exec("PRAGMA user_version = 7");
    }
    chmod(file.c_str(), 0444);
    {
        AsUnprivilegedUser user;
        std::string e = err("plugin:sql|load", {{"db", kDb}});
        EXPECT_TRUE(contains(e, "Failed to apply migration 8")) << e;
        EXPECT_TRUE(contains(e, "readonly database")) << e;
    }
    chmod(file.c_str(), 0644);
    // The version is still 7, so the failed migration was not recorded as done.
    EXPECT_EQ(schema_version(RawDb(file).get()), 7);
}

TEST_F(PluginFixture, FailedMigrationIsReportedAndKeepsTheLastGoodVersion) {
    std::filesystem::create_directories(file.parent_path());
    {
        RawDb db(file);
        apply_migrations(db.get(), app_migrations().first(6));
        db.exec("INSERT INTO ai_usage_events (created_at, provider_id, model_id, source) VALUES (1, 'p', 'm', 's')");
        // The first statement of version 7 then fails.
        db.exec("ALTER TABLE context_profiles ADD COLUMN profile_type TEXT");
    }
    // The preload returns the failure as text. The load that follows tries the migration again and
    // gets the same error, and since no connection is kept after a failure, the select finds
    // nothing loaded.
    auto error = preload_app_database(*ctx);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(contains(*error, "Failed to apply migration 7 (add_prep_agent_profile_type)")) << *error;
    EXPECT_TRUE(contains(err("plugin:sql|load", {{"db", kDb}}), "Failed to apply migration 7"));
    EXPECT_TRUE(contains(err("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}), "is not loaded"));
    RawDb db(file);
    // Both the version and the row written at version 6 are still there: the failing step was
    // undone without touching what earlier ones had made.
    EXPECT_EQ(schema_version(db.get()), 6);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM ai_usage_events"), 1);
}

TEST_F(PluginFixture, FileThatIsNotADatabaseIsLeftAlone) {
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        out << "this is not a database file, just some text that is long enough to have a header........";
    }
    const std::string before = file_bytes(file);
    // SQLite looks at the header when the file is first read, so the load fails there. The bytes
    // must be the same afterwards: the file may be something the user wants to keep.
    std::string e = err("plugin:sql|load", {{"db", kDb}});
    EXPECT_TRUE(contains(e, "file is not a database")) << e;
    EXPECT_EQ(file_bytes(file), before);
}

TEST_F(PluginFixture, EachWindowHasItsOwnConnectionSoATransactionTakesInNothingElse) {
    start(300);  // a short lock wait keeps the test quick
    auto run = [&](const std::string& window, const std::string& query) {
        Answer a = ctx->commands.call("plugin:sql|execute", {{"db", kDb}, {"query", query}}, window);
        EXPECT_TRUE(a.ok) << window << " " << query << ": " << a.error;
    };
    ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, "main").ok);
    ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, "dashboard").ok);

    // The overlay replaces a conversation's messages in a transaction and fails;
    // the dashboard writes at the same time. Only the overlay's work is undone.
    run("main", "BEGIN");
    // A plain BEGIN takes no lock; this first write takes the write lock that the dashboard then
    // runs into.
    run("main", "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('overlay', 'o', 1, 1)");
    Answer dash = ctx->commands.call(
        "plugin:sql|execute",
        {{"db", kDb}, {"query", "INSERT INTO system_prompts (name, prompt) VALUES ('from dashboard', 'p')"}},
        "dashboard");
    // The overlay holds the write lock until it ends: the dashboard waits, then
    // either lands after the rollback or reports the lock; it never joins the
    // overlay's transaction.
    run("main", "ROLLBACK");
    // Either outcome is accepted. After a lock error the insert is repeated now that the lock is
    // gone, so the count below must be 1 both ways.
    if (!dash.ok) {
        EXPECT_NE(dash.error.find("locked"), std::string::npos) << dash.error;
        run("dashboard", "INSERT INTO system_prompts (name, prompt) VALUES ('from dashboard', 'p')");
    }
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM conversations WHERE id = 'overlay'"), Json::parse(R"([{"n":0}])"));
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM system_prompts WHERE name = 'from dashboard'"),
              Json::parse(R"([{"n":1}])"));

    // Closing one window's connection leaves the other's open.
    EXPECT_EQ(ctx->commands.call("plugin:sql|close", Json::object(), "dashboard").value, true);
    EXPECT_FALSE(ctx->commands.call("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}, "dashboard").ok);
    EXPECT_TRUE(ctx->commands.call("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}, "main").ok);
}

TEST_F(PluginFixture, AWindowsTransactionThatReadsFirstKeepsItsWritesBesideAnotherWindowsWrites) {
    // Returns the answer unchecked, because some of the calls below are expected to fail.
    auto call_as = [&](const std::string& window, const std::string& query) {
        return ctx->commands.call("plugin:sql|execute", {{"db", kDb}, {"query", query}}, window);
    };
    ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, "main").ok);
    ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, "dashboard").ok);
    auto read_as_main = [&] {
        Answer a = ctx->commands.call(
            "plugin:sql|select", {{"db", kDb}, {"query", "SELECT COUNT(*) AS n FROM conversations"}}, "main");
        ASSERT_TRUE(a.ok) << a.error;
    };

    // Begun deferred, the transaction reads from a snapshot; once another
    // window has written, its first write fails at once, however long the
    // lock wait.
    ASSERT_TRUE(call_as("main", "BEGIN").ok);
    // The read is what fixes the snapshot; BEGIN alone would not. With the log the dashboard can
    // write beside it, and main's snapshot is then out of date. SQLite cannot let an outdated
    // snapshot write, so waiting would not help.
    read_as_main();
    ASSERT_TRUE(call_as("dashboard", "INSERT INTO conversations VALUES ('d1', 'x', 1, 1)").ok);
    Answer stale = call_as("main", "INSERT INTO conversations VALUES ('m1', 'x', 1, 1)");
    EXPECT_FALSE(stale.ok);
    EXPECT_TRUE(contains(stale.error, "database is locked")) << stale.error;
    // The failed write leaves the transaction open, so it has to be ended before another can
    // begin.
    ASSERT_TRUE(call_as("main", "ROLLBACK").ok);

    // Begun immediately, it holds the write lock from the start: the other
    // window's write waits for the commit and both land.
    ASSERT_TRUE(call_as("main", "BEGIN IMMEDIATE").ok);
    read_as_main();
    // Carries the dashboard's answer back from its thread. That call blocks until the commit, so
    // it cannot be made on the thread that has to send the commit.
    std::promise<Answer> dashboard_write;
    std::thread dashboard([&] {
        dashboard_write.set_value(call_as("dashboard", "INSERT INTO conversations VALUES ('d2', 'x', 1, 1)"));
    });
    Answer own = call_as("main", "INSERT INTO conversations VALUES ('m2', 'x', 1, 1)");
    EXPECT_TRUE(own.ok) << own.error;
    ASSERT_TRUE(call_as("main", "COMMIT").ok);
    Answer waited = dashboard_write.get_future().get();
    dashboard.join();
    EXPECT_TRUE(waited.ok) << waited.error;
    // The refused 'm1' is absent; 'd1' landed during the first transaction, 'm2' and 'd2' with and
    // after the second.
    EXPECT_EQ(select("SELECT id FROM conversations ORDER BY id"),
              Json::parse(R"([{"id":"d1"},{"id":"d2"},{"id":"m2"}])"));
}

TEST_F(PluginFixture, FailedStatementListRollsBackTheTransactionItOpened) {
    start(300);
    auto call_as = [&](const std::string& window, const std::string& query) {
        return ctx->commands.call("plugin:sql|execute", {{"db", kDb}, {"query", query}}, window);
    };
    ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, "main").ok);
    ASSERT_TRUE(ctx->commands.call("plugin:sql|load", {{"db", kDb}}, "dashboard").ok);
    RawDb other(file);  // sees only what is committed

    // Part-way failures of a text that opened its own transaction.
    for (const char* failing : {
             "BEGIN; INSERT INTO conversations VALUES ('a', 't', 1, 1); "
             "INSERT INTO conversations VALUES ('a', 'duplicate', 1, 1); COMMIT;",
             "BEGIN IMMEDIATE; INSERT INTO conversations VALUES ('a', 't', 1, 1); "
             "INSERT INTO messages VALUES ('m', 'a', 'narrator', 'bad role', 1, NULL); COMMIT",
             "SAVEPOINT s; INSERT INTO conversations VALUES ('a', 't', 1, 1); SELECT * FROM no_such_table; RELEASE s",
         }) {
        // The three lists fail in different ways: a duplicate id, a role the table refuses, and a
        // statement that cannot be prepared. The last one opens its transaction with SAVEPOINT
        // instead of BEGIN, which must be rolled back just the same.
        Answer a = call_as("main", failing);
        ASSERT_FALSE(a.ok) << failing;
        // The window's next write is committed at once and others can write.
        Answer later = call_as("main", "INSERT INTO conversations VALUES ('later', 'x', 1, 1)");
        ASSERT_TRUE(later.ok) << later.error;
        // Had the failed list left its transaction open, this insert would have joined it and the
        // separate connection would count 0.
        EXPECT_EQ(other.value("SELECT COUNT(*) FROM conversations WHERE id = 'later'"), 1) << failing;
        EXPECT_EQ(other.value("SELECT COUNT(*) FROM conversations WHERE id = 'a'"), 0) << failing;
        // Needs the write lock, so it fails after the short wait if main still holds one. It also
        // empties the table, so the next round can insert 'later' and 'a' again.
        Answer dash = call_as("dashboard", "DELETE FROM conversations WHERE id = 'later'");
        EXPECT_TRUE(dash.ok) << dash.error;
        EXPECT_EQ(other.value("SELECT COUNT(*) FROM conversations"), 0) << failing;
    }

    // A transaction begun by an earlier call belongs to the caller: a failing
    // statement inside it leaves it open for the caller to end.
    ASSERT_TRUE(call_as("main", "BEGIN").ok);
    ASSERT_TRUE(call_as("main", "INSERT INTO conversations VALUES ('kept', 'x', 1, 1)").ok);
    ASSERT_FALSE(call_as("main", "INSERT INTO conversations VALUES ('kept', 'duplicate', 1, 1)").ok);
    ASSERT_TRUE(call_as("main", "COMMIT").ok);
    // The duplicate insert undid only itself: the row written earlier in the caller's transaction
    // is committed with its first title.
    EXPECT_EQ(other.value("SELECT title FROM conversations WHERE id = 'kept'"), "x");
}
