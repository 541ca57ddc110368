// The application schema: what a fresh file looks like after the migrations,
// how older files are upgraded, and what the constraints and triggers do.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "database/migrations.h"
#include "db_test_util.h"

using namespace quorvel;
using namespace quorvel::database;
using quorvel::testing::RawDb;
using quorvel::testing::TempDir;

namespace {

// Written as raw bytes because the prompt names are compared byte for byte. A name with a plain
// hyphen in this place is a different name and is left alone by version 8.
const std::string kDash = "\xE2\x80\x94";
const std::string kQuorvelFull = "Quorvel " + kDash + " Full Answer";
const std::string kQuorvelCheat = "Quorvel " + kDash + " Cheat Sheet";
const std::string kVelbornFull = "Velborn " + kDash + " Full Answer";
const std::string kVelbornCheat = "Velborn " + kDash + " Cheat Sheet";
const std::string kTechnical = "Technical Interview (Default)";

struct Column {
    std::string name;
    std::string type;
    int notnull;
    Json dflt;  // null when there is no default
    int pk;
    bool operator==(const Column&) const = default;
};

// Lets GoogleTest print readable columns when two lists differ. It sits in the same namespace as
// Column so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Column& c) {
    return os << c.name << " " << c.type << " notnull=" << c.notnull << " dflt=" << c.dflt.dump() << " pk=" << c.pk;
}

std::vector<Column> columns_of(RawDb& db, const std::string& table) {
    std::vector<Column> out;
    for (const auto& r : db.rows("SELECT * FROM pragma_table_info(?) ORDER BY cid", {table}))
        out.push_back({r["name"], r["type"], r["notnull"], r["dflt_value"], r["pk"]});
    return out;
}

const Json N = nullptr;
// SQLite reports a default as the text of its SQL expression, not as its value. The expected
// defaults are therefore strings: this one is the unevaluated call, "0" is text, and "'auto'"
// keeps its SQL quotes.
const std::string kNow = "datetime('now')";

// The columns expected after the last migration. Order matters: a column added with ALTER TABLE
// goes to the end, so a new one belongs last in its list here. The id columns show notnull 0
// although they are keys, because SQLite reports only a declared NOT NULL in that field.
const std::map<std::string, std::vector<Column>> kTables = {
    {"system_prompts",
     {{"id", "INTEGER", 0, N, 1},
      {"name", "TEXT", 1, N, 0},
      {"prompt", "TEXT", 1, N, 0},
      {"created_at", "TEXT", 1, kNow, 0},
      {"updated_at", "TEXT", 1, kNow, 0}}},
    {"conversations",
     {{"id", "TEXT", 0, N, 1},
      {"title", "TEXT", 1, N, 0},
      {"created_at", "INTEGER", 1, N, 0},
      {"updated_at", "INTEGER", 1, N, 0}}},
    {"messages",
     {{"id", "TEXT", 0, N, 1},
      {"conversation_id", "TEXT", 1, N, 0},
      {"role", "TEXT", 1, N, 0},
      {"content", "TEXT", 1, N, 0},
      {"timestamp", "INTEGER", 1, N, 0},
      {"attached_files", "TEXT", 0, N, 0}}},
    {"context_profiles",
     {{"id", "INTEGER", 0, N, 1},
      {"name", "TEXT", 1, N, 0},
      {"job_description", "TEXT", 1, "''", 0},
      {"prep_notes", "TEXT", 1, "''", 0},
      {"resume", "TEXT", 1, "''", 0},
      {"is_active", "INTEGER", 1, "0", 0},
      {"created_at", "TEXT", 1, kNow, 0},
      {"updated_at", "TEXT", 1, kNow, 0},
      {"wiki_document_id", "INTEGER", 0, N, 0},
      {"context_strategy", "TEXT", 1, "'auto'", 0},
      {"profile_type", "TEXT", 1, "'generic'", 0}}},
    {"wiki_documents",
     {{"id", "INTEGER", 0, N, 1},
      {"title", "TEXT", 1, N, 0},
      {"source_name", "TEXT", 1, "''", 0},
      {"content", "TEXT", 1, N, 0},
      {"content_hash", "TEXT", 1, N, 0},
      {"created_at", "TEXT", 1, kNow, 0},
      {"updated_at", "TEXT", 1, kNow, 0}}},
    {"wiki_chunks",
     {{"id", "INTEGER", 0, N, 1},
      {"document_id", "INTEGER", 1, N, 0},
      {"chunk_index", "INTEGER", 1, N, 0},
      {"text", "TEXT", 1, N, 0},
      {"embedding", "TEXT", 1, N, 0}}},
    {"interview_settings",
     {{"id", "INTEGER", 0, N, 1},
      {"rag_enabled", "INTEGER", 1, "1", 0},
      {"embedding_model", "TEXT", 1, "'text-embedding-3-small'", 0},
      {"embedding_api_key", "TEXT", 1, "''", 0},
      {"wiki_sync_path", "TEXT", 1, "''", 0},
      {"wiki_sync_enabled", "INTEGER", 1, "0", 0}}},
    {"ai_usage_events",
     {{"id", "INTEGER", 0, N, 1},
      {"created_at", "INTEGER", 1, N, 0},
      {"provider_id", "TEXT", 1, N, 0},
      {"model_id", "TEXT", 1, N, 0},
      {"source", "TEXT", 1, N, 0},
      {"input_tokens", "INTEGER", 1, "0", 0},
      {"output_tokens", "INTEGER", 1, "0", 0},
      {"estimated_cost_usd", "REAL", 1, "0", 0},
      {"had_image", "INTEGER", 1, "0", 0}}},
    {"prep_agent_sessions",
     {{"id", "TEXT", 0, N, 1},
      {"messages_json", "TEXT", 1, "'[]'", 0},
      {"interview_type", "TEXT", 0, N, 0},
      {"user_intent", "TEXT", 1, "''", 0},
      {"job_description", "TEXT", 1, "''", 0},
      {"resume", "TEXT", 1, "''", 0},
      {"extra_notes", "TEXT", 1, "''", 0},
      {"prep_markdown", "TEXT", 1, "''", 0},
      {"status", "TEXT", 1, "'active'", 0},
      {"context_profile_id", "INTEGER", 0, N, 0},
      {"created_at", "TEXT", 1, kNow, 0},
      {"updated_at", "TEXT", 1, kNow, 0}}},
};

// index -> table, then (column, descending) pairs
const std::map<std::string, std::pair<std::string, std::vector<std::pair<std::string, int>>>> kIndexes = {
    {"idx_system_prompts_name", {"system_prompts", {{"name", 0}}}},
    {"idx_conversations_updated_at", {"conversations", {{"updated_at", 1}}}},
    {"idx_messages_conversation_id", {"messages", {{"conversation_id", 0}}}},
    {"idx_messages_timestamp", {"messages", {{"timestamp", 0}}}},
    {"idx_messages_conversation_timestamp", {"messages", {{"conversation_id", 0}, {"timestamp", 0}}}},
    {"idx_messages_conversation_role", {"messages", {{"conversation_id", 0}, {"role", 0}, {"timestamp", 0}}}},
    {"idx_context_profiles_active", {"context_profiles", {{"is_active", 0}}}},
    {"idx_wiki_chunks_document_id", {"wiki_chunks", {{"document_id", 0}}}},
    {"idx_context_profiles_wiki_document", {"context_profiles", {{"wiki_document_id", 0}}}},
    {"idx_ai_usage_created_at", {"ai_usage_events", {{"created_at", 1}}}},
    {"idx_ai_usage_model", {"ai_usage_events", {{"model_id", 0}}}},
    {"idx_ai_usage_provider", {"ai_usage_events", {{"provider_id", 0}}}},
    {"idx_context_profiles_type", {"context_profiles", {{"profile_type", 0}}}},
};

// Each trigger with the table whose writes fire it, which need not be the table it changes: the
// two conversation triggers hang on messages but set updated_at in conversations.
const std::map<std::string, std::string> kTriggers = {
    {"update_system_prompts_timestamp", "system_prompts"},
    {"update_conversation_timestamp_on_message_insert", "messages"},
    {"update_conversation_timestamp_on_message_update", "messages"},
};

// Applies the first `count` migrations to a file.
void migrate_prefix(const std::filesystem::path& file, std::size_t count) {
    // The handle lives only inside this function, so the file is closed again before the caller
    // opens it. A count of 0 applies nothing and leaves the file at version 0; callers pass 0 to
    // 8.
    RawDb db(file);
    apply_migrations(db.get(), app_migrations().first(count));
}

// GoogleTest builds a new fixture for each test, so every test gets its own directory. The dir
// member must stay declared before file, whose initializer uses it. The database itself appears
// only when a handle first opens the path.
struct SchemaFixture : ::testing::Test {
    TempDir dir;
    std::filesystem::path file = dir.path() / "quorvel.db";
};

}  // namespace

// Pins the list that the other tests count on. A new migration needs its name added here, and the
// literal 8 used as the latest version throughout these tests has to move with
// kLatestSchemaVersion.
TEST(MigrationList, EightUpStepsInOrder) {
    const std::vector<std::string> names = {
        "create_system_prompts_table",   "create_chat_history_tables",  "create_velborn_tables",
        "add_context_profile_wiki_link", "add_wiki_folder_sync_settings", "create_ai_usage_events",
        "add_prep_agent_profile_type",   "quorvel_identity_prompt_names"};
    auto list = app_migrations();
    // Stops the test on a length mismatch, since the loop below indexes names by the position in
    // the list.
    ASSERT_EQ(list.size(), names.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Versions have no gaps and start at 1, so index 3 holds version 4. That is why
        // first(count) in migrate_prefix leaves a file at exactly version count.
        EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(list[i].description, names[i]);
        EXPECT_STREQ(list[i].kind, "up");
    }
    EXPECT_EQ(kLatestSchemaVersion, 8);
}

TEST_F(SchemaFixture, FreshFileHasExactlyTheSchema) {
    RawDb db(file);
    auto outcome = apply_migrations(db.get(), app_migrations());
    EXPECT_EQ(outcome.from_version, 0);
    EXPECT_EQ(outcome.to_version, 8);
    EXPECT_EQ(outcome.applied, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(schema_version(db.get()), 8);

    std::set<std::string> tables, indexes;
    std::map<std::string, std::string> triggers;
    // The filter drops SQLite's own objects, such as the automatic indexes behind TEXT primary
    // keys. Whatever else is found must be listed in the tables above, so even a bookkeeping table
    // made by the migrations would fail the comparison.
    for (const auto& r : db.rows("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
        if (r["type"] == "table") tables.insert(r["name"]);
        else if (r["type"] == "index") indexes.insert(r["name"]);
        else if (r["type"] == "trigger") triggers[r["name"]] = r["tbl_name"];
        else ADD_FAILURE() << "unexpected schema object " << r.dump();
    }
    std::set<std::string> expected_tables, expected_indexes;
    for (const auto& [name, cols] : kTables) expected_tables.insert(name);
    for (const auto& [name, def] : kIndexes) expected_indexes.insert(name);
    // Whole sets are compared, so an unexpected object fails the test as surely as a missing one.
    EXPECT_EQ(tables, expected_tables);
    EXPECT_EQ(indexes, expected_indexes);
    EXPECT_EQ(triggers, kTriggers);

    for (const auto& [table, cols] : kTables) EXPECT_EQ(columns_of(db, table), cols) << table;

    for (const auto& [name, def] : kIndexes) {
        auto info = db.rows("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?", {name});
        // Asserted rather than expected because the next line reads element 0.
        ASSERT_EQ(info.size(), 1u) << name;
        EXPECT_EQ(info[0]["tbl_name"], def.first) << name;
        // The word unique is quoted because it is an SQL keyword. A unique index would make some
        // inserts fail, for example two prompts with the same name, which the version 8 test
        // relies on being allowed.
        auto listed = db.rows("SELECT \"unique\" AS u, origin FROM pragma_index_list(?) WHERE name = ?", {def.first, name});
        ASSERT_EQ(listed.size(), 1u) << name;
        EXPECT_EQ(listed[0]["u"], 0) << name << " must not be unique";
        std::vector<std::pair<std::string, int>> cols;
        for (const auto& c : db.rows("SELECT name, \"desc\" AS d FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
                                     {name}))
            cols.emplace_back(c["name"], c["d"]);
        EXPECT_EQ(cols, def.second) << name;
    }

    // Foreign keys: exactly the two cascading references.
    for (const auto& [table, cols] : kTables) {
        auto fks = db.rows("SELECT \"table\" AS t, \"from\" AS f, \"to\" AS o, on_delete FROM pragma_foreign_key_list(?)",
                           {table});
        if (table == "messages") {
            EXPECT_EQ(fks, Json::parse(R"([{"t":"conversations","f":"conversation_id","o":"id","on_delete":"CASCADE"}])"));
        } else if (table == "wiki_chunks") {
            EXPECT_EQ(fks, Json::parse(R"([{"t":"wiki_documents","f":"document_id","o":"id","on_delete":"CASCADE"}])"));
        } else {
            // This branch also covers context_profiles and prep_agent_sessions. Their
            // wiki_document_id and context_profile_id columns look like references but carry no
            // foreign key, so SQLite neither checks them nor clears them when the target is
            // deleted.
            EXPECT_TRUE(fks.empty()) << table;
        }
    }

    // The migrations themselves insert this single settings row, so code reading the settings
    // finds it in a new file. The other tables start empty, including system_prompts.
    EXPECT_EQ(db.rows("SELECT * FROM interview_settings"),
              Json::parse(R"([{"id":1,"rag_enabled":1,"embedding_model":"text-embedding-3-small",
                               "embedding_api_key":"","wiki_sync_path":"","wiki_sync_enabled":0}])"));
    for (const auto& table : {"system_prompts", "conversations", "messages", "context_profiles", "wiki_documents",
                              "wiki_chunks", "ai_usage_events", "prep_agent_sessions"})
        EXPECT_EQ(db.value(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;

    // A second run finds nothing to do.
    EXPECT_TRUE(apply_migrations(db.get(), app_migrations()).applied.empty());
}

// A file stopped at each earlier version gets exactly the missing steps, keeps
// its rows, and ends with the same schema as a fresh file.
TEST_F(SchemaFixture, EveryEarlierVersionUpgradesKeepingItsRows) {
    // The reference file needs its own directory because the loop deletes and rebuilds the
    // fixture's file on every round.
    TempDir fresh_dir;
    auto fresh_file = fresh_dir.path() / "fresh.db";
    migrate_prefix(fresh_file, 8);
    Json fresh_schema = RawDb(fresh_file).rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");

    for (std::size_t stopped = 0; stopped < 8; ++stopped) {
        SCOPED_TRACE("stopped at version " + std::to_string(stopped));
        // Starts each round from nothing. The handle of the previous round was closed when its
        // loop body ended, and on the first round there is no file yet, which remove accepts
        // without an error.
        std::filesystem::remove(file);
        migrate_prefix(file, stopped);
        {
            // This handle is closed at the end of the block, before the upgrade, so the rows
            // checked later have been read back from the file.
            RawDb db(file);
            ASSERT_EQ(schema_version(db.get()), static_cast<std::int64_t>(stopped));
            if (stopped >= 1)
                db.exec("INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES (?, ?, ?, ?)",
                        {kVelbornFull, "answer fully", "2024-01-02 03:04:05", "2024-01-02 03:04:05"});
            // From here on each condition names the first version at which its tables exist. The
            // message at 150 also fires the insert trigger, moving the conversation's updated_at
            // from 100 to 150, the value expected after the upgrade.
            if (stopped >= 2) {
                db.exec("INSERT INTO conversations VALUES ('c1', 'First', 100, 100)");
                db.exec("INSERT INTO messages VALUES ('m1', 'c1', 'user', 'hello', 150, NULL)");
            }
            if (stopped >= 3) {
                // Naming the columns keeps this insert valid both before and after later versions
                // add more columns to the table. The added ones then take their defaults: null,
                // 'auto' and 'generic'.
                db.exec("INSERT INTO context_profiles (name, resume, is_active) VALUES ('Acme', 'cv', 1)");
                db.exec("INSERT INTO wiki_documents (title, content, content_hash) VALUES ('Doc', 'body', 'h1')");
                db.exec("INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (1, 0, 'body', '[0.5]')");
                // Both values differ from the defaults, so an upgrade that recreated or reset the
                // settings row would be noticed.
                db.exec("UPDATE interview_settings SET rag_enabled = 0, embedding_api_key = 'k' WHERE id = 1");
            }
            if (stopped >= 6)
                db.exec("INSERT INTO ai_usage_events (created_at, provider_id, model_id, source) VALUES (5, 'p', 'm', 's')");
            if (stopped >= 7) db.exec("INSERT INTO prep_agent_sessions (id, user_intent) VALUES ('s1', 'practise')");
        }

        RawDb db(file);
        auto outcome = apply_migrations(db.get(), app_migrations());
        EXPECT_EQ(outcome.from_version, static_cast<std::int64_t>(stopped));
        // A file stopped at 5 has three steps left, 6, 7 and 8, and the first applied is 6. The
        // loop ends before 8, so the list is never empty and front() is valid.
        EXPECT_EQ(outcome.applied.size(), 8 - stopped);
        EXPECT_EQ(outcome.applied.front(), static_cast<std::int64_t>(stopped + 1));
        EXPECT_EQ(schema_version(db.get()), 8);
        EXPECT_EQ(db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"), fresh_schema);

        if (stopped >= 1) {
            // The row was stored under the Velborn name and comes back under the Quorvel one,
            // because each of these upgrades passes through version 8. updated_at is not selected,
            // since a rename is an update and may move it.
            EXPECT_EQ(db.rows("SELECT name, prompt, created_at FROM system_prompts"),
                      Json::array({{{"name", kQuorvelFull}, {"prompt", "answer fully"},
                                    {"created_at", "2024-01-02 03:04:05"}}}));
        }
        if (stopped >= 2) {
            EXPECT_EQ(db.value("SELECT updated_at FROM conversations WHERE id = 'c1'"), 150);
            EXPECT_EQ(db.value("SELECT content FROM messages WHERE id = 'm1'"), "hello");
        }
        if (stopped >= 3) {
            EXPECT_EQ(db.rows("SELECT name, resume, is_active, wiki_document_id, context_strategy, profile_type "
                              "FROM context_profiles"),
                      Json::parse(R"([{"name":"Acme","resume":"cv","is_active":1,"wiki_document_id":null,
                                       "context_strategy":"auto","profile_type":"generic"}])"));
            EXPECT_EQ(db.value("SELECT COUNT(*) FROM wiki_chunks"), 1);
            EXPECT_EQ(db.rows("SELECT rag_enabled, embedding_api_key, wiki_sync_path, wiki_sync_enabled "
                              "FROM interview_settings"),
                      Json::parse(R"([{"rag_enabled":0,"embedding_api_key":"k","wiki_sync_path":"",
                                       "wiki_sync_enabled":0}])"));
        } else {
            // Stopped before version 3, the file had no settings table when the rows were added,
            // so the upgrade has to create both the table and its one row.
            EXPECT_EQ(db.value("SELECT COUNT(*) FROM interview_settings"), 1);
        }
        if (stopped >= 6) {
            EXPECT_EQ(db.value("SELECT COUNT(*) FROM ai_usage_events"), 1);
        }
        if (stopped >= 7) {
            EXPECT_EQ(db.value("SELECT user_intent FROM prep_agent_sessions"), "practise");
        }
    }
}

TEST_F(SchemaFixture, VersionEightRenamesTheBuiltInPrompts) {
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // The technical prompt takes the Full Answer name only when no Full Answer prompt exists under
    // either the old or the new name. Alone it is renamed, and two copies are both renamed, but
    // beside kVelbornFull or kQuorvelFull it stays as it is. Prompts with other names, such as
    // "Mine", are untouched.
    const std::vector<Case> cases = {
        {{kVelbornFull, kTechnical}, {kQuorvelFull, kTechnical}},
        {{kTechnical}, {kQuorvelFull}},
        {{kTechnical, kTechnical}, {kQuorvelFull, kQuorvelFull}},
        {{kVelbornCheat, "Mine"}, {kQuorvelCheat, "Mine"}},
        {{kQuorvelFull, kTechnical}, {kQuorvelFull, kTechnical}},
        {{"Velborn - Full Answer"}, {"Velborn - Full Answer"}},  // a plain hyphen is not the built-in name
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        // Stopping at 7 leaves version 8 as the single step still to run once the prompts are in
        // place.
        migrate_prefix(file, 7);
        RawDb db(file);
        for (const auto& name : c.before) db.exec("INSERT INTO system_prompts (name, prompt) VALUES (?, 'p')", {name});
        apply_migrations(db.get(), app_migrations());
        std::vector<std::string> names;
        // Ordering by id gives insertion order, so each name in after lines up with the one in
        // before that it came from.
        for (const auto& r : db.rows("SELECT name FROM system_prompts ORDER BY id")) names.push_back(r["name"]);
        EXPECT_EQ(names, c.after) << Json(c.before).dump();
    }
}

// Gives each test a file at the latest version and an open handle with foreign keys enforced. The
// db member belongs to the derived class, so it is destroyed, and the handle closed, before the
// base's temporary directory goes.
struct MigratedFixture : SchemaFixture {
    std::unique_ptr<RawDb> db;
    void SetUp() override {
        migrate_prefix(file, 8);
        db = std::make_unique<RawDb>(file);
    }
};

TEST_F(MigratedFixture, PromptTimestampFollowsUpdatesThatLeaveItAlone) {
    db->exec("INSERT INTO system_prompts (name, prompt, created_at, updated_at) "
             "VALUES ('a', 'x', '2000-01-01 00:00:00', '2000-01-01 00:00:00')");
    // The update does not mention updated_at, so the trigger has to fill it in. The stored stamp
    // from the year 2000 makes the change visible even though the test runs within a second.
    db->exec("UPDATE system_prompts SET prompt = 'y' WHERE id = 1");
    Json stamp = db->value("SELECT updated_at FROM system_prompts WHERE id = 1");
    EXPECT_NE(stamp, "2000-01-01 00:00:00");
    // A minute on either side allows for the clock moving between the two statements. The
    // comparison is on text, which works because these timestamps have a fixed width and run from
    // year down to second.
    EXPECT_EQ(db->value("SELECT ? BETWEEN datetime('now', '-1 minute') AND datetime('now', '+1 minute')", Json::array({stamp})), 1);
    EXPECT_EQ(db->value("SELECT ? GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'",
                        Json::array({stamp})),
              1);

    // A stamp the caller sets explicitly must survive: the trigger may not replace it with the
    // current time.
    db->exec("UPDATE system_prompts SET prompt = 'z', updated_at = '2001-02-03 04:05:06' WHERE id = 1");
    EXPECT_EQ(db->value("SELECT updated_at FROM system_prompts WHERE id = 1"), "2001-02-03 04:05:06");
    EXPECT_EQ(db->value("SELECT created_at FROM system_prompts WHERE id = 1"), "2000-01-01 00:00:00");
}

TEST_F(MigratedFixture, MessageWritesSetTheConversationTime) {
    db->exec("INSERT INTO conversations VALUES ('c', 't', 1000, 5000)");
    // A bystander with no messages. If a trigger updated conversations without limiting itself to
    // the message's own one, the 7000 here would change.
    db->exec("INSERT INTO conversations VALUES ('other', 't', 1000, 7000)");
    db->exec("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'c', 'user', 'q', 2000)");
    EXPECT_EQ(db->value("SELECT updated_at FROM conversations WHERE id = 'c'"), 2000);  // older than before, still copied
    db->exec("UPDATE messages SET content = 'q2', timestamp = 9000 WHERE id = 'm'");
    EXPECT_EQ(db->value("SELECT updated_at FROM conversations WHERE id = 'c'"), 9000);
    EXPECT_EQ(db->value("SELECT updated_at FROM conversations WHERE id = 'other'"), 7000);
}

TEST_F(MigratedFixture, ConstraintsRefuseBadRows) {
    db->exec("INSERT INTO conversations VALUES ('c', 't', 1, 1)");
    struct Case {
        std::string sql;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO interview_settings (id) VALUES (2)", "CHECK constraint failed"},
        {"INSERT INTO interview_settings (id) VALUES (1)", "UNIQUE constraint failed"},
        {"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'c', 'bot', '', 1)",
         "CHECK constraint failed"},
        {"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'nope', 'user', '', 1)",
         "FOREIGN KEY constraint failed"},
        {"INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (42, 0, 't', '[]')",
         "FOREIGN KEY constraint failed"},
        {"UPDATE interview_settings SET rag_enabled = 2", "CHECK constraint failed"},
        {"UPDATE interview_settings SET wiki_sync_enabled = 5", "CHECK constraint failed"},
        {"INSERT INTO context_profiles (name, is_active) VALUES ('p', 3)", "CHECK constraint failed"},
        {"INSERT INTO system_prompts (name) VALUES ('no prompt')", "NOT NULL constraint failed"},
    };
    // try_exec returns an empty string on success, in which no error part can be found, so a row
    // that is wrongly accepted fails here too. Only part of the text is matched because SQLite
    // adds the table, column or expression to some of these messages.
    for (const auto& c : cases) EXPECT_NE(db->try_exec(c.sql).find(c.error_part), std::string::npos) << c.sql;
    EXPECT_EQ(db->value("SELECT COUNT(*) FROM interview_settings"), 1);
    EXPECT_EQ(db->value("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(MigratedFixture, DeletesCascade) {
    // Each parent to be deleted has a neighbour that stays, so the test shows both that the
    // children go and that the deletion reaches no further.
    db->exec("INSERT INTO conversations VALUES ('c', 't', 1, 1), ('keep', 't', 1, 1)");
    db->exec("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES "
             "('m1', 'c', 'user', 'a', 1), ('m2', 'c', 'assistant', 'b', 2), ('m3', 'keep', 'system', 'c', 3)");
    db->exec("INSERT INTO wiki_documents (title, content, content_hash) VALUES ('d1', 'x', 'h'), ('d2', 'y', 'h')");
    db->exec("INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES "
             "(1, 0, 'a', '[]'), (1, 1, 'b', '[]'), (2, 0, 'c', '[]')");

    db->exec("DELETE FROM conversations WHERE id = 'c'");
    // The two documents received ids 1 and 2 in insertion order, so this removes d1 along with
    // chunks a and b and leaves chunk c of document 2.
    db->exec("DELETE FROM wiki_documents WHERE id = 1");
    EXPECT_EQ(db->rows("SELECT id FROM messages"), Json::parse(R"([{"id":"m3"}])"));
    EXPECT_EQ(db->rows("SELECT text FROM wiki_chunks"), Json::parse(R"([{"text":"c"}])"));
}

// A step that fails halfway is rolled back whole; the steps before it stay.
TEST_F(SchemaFixture, FailedStepLeavesTheLastGoodVersion) {
    // Version 3 has context_profiles but not the columns that version 4 adds, which leaves room to
    // plant a conflicting one.
    migrate_prefix(file, 3);
    {
        RawDb db(file);
        db.exec("INSERT INTO context_profiles (name) VALUES ('kept')");
        // Makes the second statement of version 4 fail after the first succeeded.
        db.exec("ALTER TABLE context_profiles ADD COLUMN context_strategy TEXT");
    }
    RawDb db(file);
    // Caught by hand because the message is checked as well as the type. It must name the failing
    // version and its description and also carry SQLite's own reason.
    try {
        apply_migrations(db.get(), app_migrations());
        FAIL() << "expected the migration to fail";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to apply migration 4 (add_context_profile_wiki_link)"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("duplicate column name: context_strategy"), std::string::npos) << e.what();
    }
    EXPECT_EQ(schema_version(db.get()), 3);
    // SQLite can roll back schema changes, so the column added by the first statement of version 4
    // has to be gone. Had it stayed, running the step again would stop on a duplicate
    // wiki_document_id.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM pragma_table_info('context_profiles') WHERE name = 'wiki_document_id'"), 0);
    EXPECT_EQ(db.value("SELECT name FROM context_profiles"), "kept");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_context_profiles_wiki_document'"), 0);
    // Not left inside a transaction.
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);

    // Once the obstacle is gone the next run continues from version 4.
    db.exec("ALTER TABLE context_profiles DROP COLUMN context_strategy");
    auto outcome = apply_migrations(db.get(), app_migrations());
    // Starting from 3 shows that the failed attempt was not recorded as applied. The run then
    // carries out versions 4 to 8, and the row added before the failure is still there.
    EXPECT_EQ(outcome.from_version, 3);
    EXPECT_EQ(schema_version(db.get()), 8);
    EXPECT_EQ(db.value("SELECT name FROM context_profiles"), "kept");
}
