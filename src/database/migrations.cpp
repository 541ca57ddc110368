/*
 * Holds the SQL for the application's schema as a numbered list of steps and brings a database
 * file up to date with it. The number in SQLite's user_version is the one record of how far a file
 * has come: schema_version reads it, and apply_migrations runs the steps above it, storing each
 * step's number in the same transaction as its SQL. Errors travel as DatabaseError: exec throws
 * with SQLite's text, and apply_migrations rethrows with the step's version and description in
 * front. The steps build on each other, since later ones alter or update tables that earlier ones
 * create.
 */
#include "database/migrations.h"

#include <sqlite3.h>

#include <spdlog/spdlog.h>

namespace quorvel::database {

namespace {

// The trigger's WHEN clause stamps a row only if the update left updated_at alone, so a statement
// that sets updated_at itself keeps its value.
constexpr const char* kV1 = R"sql(
CREATE TABLE IF NOT EXISTS system_prompts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    prompt TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_system_prompts_name ON system_prompts(name);

CREATE TRIGGER IF NOT EXISTS update_system_prompts_timestamp
AFTER UPDATE ON system_prompts
FOR EACH ROW
WHEN OLD.updated_at = NEW.updated_at
BEGIN
    UPDATE system_prompts SET updated_at = datetime('now') WHERE id = NEW.id;
END;
)sql";

// Deleting a conversation removes its messages only while foreign keys are on for the connection,
// which SQLite decides per connection, not per file. The triggers copy the written message's
// timestamp into the conversation, so the conversation's updated_at follows message writes without
// a separate statement.
constexpr const char* kV2 = R"sql(
CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK(role IN ('user', 'assistant', 'system')),
    content TEXT NOT NULL,
    timestamp INTEGER NOT NULL,
    attached_files TEXT,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_conversations_updated_at ON conversations(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_id ON messages(conversation_id);
CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages(timestamp);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_timestamp ON messages(conversation_id, timestamp ASC);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_role ON messages(conversation_id, role, timestamp ASC);

CREATE TRIGGER IF NOT EXISTS update_conversation_timestamp_on_message_insert
AFTER INSERT ON messages
FOR EACH ROW
BEGIN
    UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;
END;

CREATE TRIGGER IF NOT EXISTS update_conversation_timestamp_on_message_update
AFTER UPDATE ON messages
FOR EACH ROW
BEGIN
    UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;
END;
)sql";

// CHECK (id = 1) limits interview_settings to a single row, and the INSERT creates it here so that
// later code can read and update it. OR IGNORE leaves a row that is already there untouched.
constexpr const char* kV3 = R"sql(
CREATE TABLE IF NOT EXISTS context_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    job_description TEXT NOT NULL DEFAULT '',
    prep_notes TEXT NOT NULL DEFAULT '',
    resume TEXT NOT NULL DEFAULT '',
    is_active INTEGER NOT NULL DEFAULT 0 CHECK(is_active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_context_profiles_active ON context_profiles(is_active);

CREATE TABLE IF NOT EXISTS wiki_documents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    source_name TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS wiki_chunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    document_id INTEGER NOT NULL,
    chunk_index INTEGER NOT NULL,
    text TEXT NOT NULL,
    embedding TEXT NOT NULL,
    FOREIGN KEY (document_id) REFERENCES wiki_documents(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_wiki_chunks_document_id ON wiki_chunks(document_id);

CREATE TABLE IF NOT EXISTS interview_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    rag_enabled INTEGER NOT NULL DEFAULT 1 CHECK(rag_enabled IN (0, 1)),
    embedding_model TEXT NOT NULL DEFAULT 'text-embedding-3-small',
    embedding_api_key TEXT NOT NULL DEFAULT ''
);

INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model, embedding_api_key)
VALUES (1, 1, 'text-embedding-3-small', '');
)sql";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so running this step twice fails with a duplicate
// column; the recorded version is what prevents that. Existing profiles get NULL for
// wiki_document_id, which has no foreign key, so deleting a wiki document does not change it.
constexpr const char* kV4 = R"sql(
ALTER TABLE context_profiles ADD COLUMN wiki_document_id INTEGER;
ALTER TABLE context_profiles ADD COLUMN context_strategy TEXT NOT NULL DEFAULT 'auto';
CREATE INDEX IF NOT EXISTS idx_context_profiles_wiki_document ON context_profiles(wiki_document_id);
)sql";

// The settings row made by step 3 takes these defaults, so sync starts out disabled with an empty
// path. A NOT NULL column added to an existing table needs a non-null default in SQLite.
constexpr const char* kV5 = R"sql(
ALTER TABLE interview_settings ADD COLUMN wiki_sync_path TEXT NOT NULL DEFAULT '';
ALTER TABLE interview_settings ADD COLUMN wiki_sync_enabled INTEGER NOT NULL DEFAULT 0 CHECK(wiki_sync_enabled IN (0, 1));
)sql";

// created_at is an integer without a default, unlike the datetime text in other tables, so each
// insert has to supply it.
constexpr const char* kV6 = R"sql(
CREATE TABLE IF NOT EXISTS ai_usage_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL,
    provider_id TEXT NOT NULL,
    model_id TEXT NOT NULL,
    source TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    estimated_cost_usd REAL NOT NULL DEFAULT 0,
    had_image INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_ai_usage_created_at ON ai_usage_events(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_ai_usage_model ON ai_usage_events(model_id);
CREATE INDEX IF NOT EXISTS idx_ai_usage_provider ON ai_usage_events(provider_id);
)sql";

// Profiles that exist already become 'generic'. No trigger maintains updated_at in
// prep_agent_sessions: the default fills it at insert, and later updates have to set it
// themselves.
constexpr const char* kV7 = R"sql(
ALTER TABLE context_profiles ADD COLUMN profile_type TEXT NOT NULL DEFAULT 'generic';

CREATE INDEX IF NOT EXISTS idx_context_profiles_type ON context_profiles(profile_type);

CREATE TABLE IF NOT EXISTS prep_agent_sessions (
    id TEXT PRIMARY KEY,
    messages_json TEXT NOT NULL DEFAULT '[]',
    interview_type TEXT,
    user_intent TEXT NOT NULL DEFAULT '',
    job_description TEXT NOT NULL DEFAULT '',
    resume TEXT NOT NULL DEFAULT '',
    extra_notes TEXT NOT NULL DEFAULT '',
    prep_markdown TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'active',
    context_profile_id INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The built-in prompt names use an em dash (U+2014) with a space on each side.
#define QV_EM_DASH "\xE2\x80\x94"
// Order matters: the last statement must see the result of the first. If a file holds both
// 'Velborn — Full Answer' and 'Technical Interview (Default)', the first statement renames the
// former, NOT EXISTS is then false, and the latter keeps its name. These are ordinary literals
// because a raw string would neither expand the macro nor decode its escapes.
constexpr const char* kV8 =
    "UPDATE system_prompts SET name = 'Quorvel " QV_EM_DASH " Full Answer' "
    "WHERE name = 'Velborn " QV_EM_DASH " Full Answer';\n"
    "UPDATE system_prompts SET name = 'Quorvel " QV_EM_DASH " Cheat Sheet' "
    "WHERE name = 'Velborn " QV_EM_DASH " Cheat Sheet';\n"
    "UPDATE system_prompts SET name = 'Quorvel " QV_EM_DASH " Full Answer' "
    "WHERE name = 'Technical Interview (Default)' "
    "AND NOT EXISTS (SELECT 1 FROM system_prompts WHERE name = 'Quorvel " QV_EM_DASH " Full Answer');\n";
#undef QV_EM_DASH

// Keep versions ascending: with 3 listed before 2, step 3 would raise the version and step 2 would
// then be skipped for good. The last version has to equal kLatestSchemaVersion.
const Migration kMigrations[] = {
    {1, "create_system_prompts_table", kV1, "up"},
    {2, "create_chat_history_tables", kV2, "up"},
    {3, "create_velborn_tables", kV3, "up"},
    {4, "add_context_profile_wiki_link", kV4, "up"},
    {5, "add_wiki_folder_sync_settings", kV5, "up"},
    {6, "create_ai_usage_events", kV6, "up"},
    {7, "add_prep_agent_profile_type", kV7, "up"},
    {8, "quorvel_identity_prompt_names", kV8, "up"},
};

// Returns a copy, because a later call on the same handle may overwrite SQLite's own buffer.
std::string last_error(sqlite3* db) { return sqlite3_errmsg(db); }

// Runs statements that return no rows; throws with SQLite's message.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    // Stops at the first failing statement; the ones before it have run, so undoing them is up to
    // the caller's transaction.
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // SQLite may leave the message null, for instance when memory runs out; the generic text
        // for the code stands in then.
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw DatabaseError(text);
    }
}

}  // namespace

// The span points at a static array, so it stays valid for the whole run of the program.
std::span<const Migration> app_migrations() { return kMigrations; }

std::int64_t schema_version(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK)
        throw DatabaseError("Failed to read the schema version: " + last_error(db));
    std::int64_t version = 0;
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
    // Finalized before the result is checked, so the failing path releases the statement too.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) throw DatabaseError("Failed to read the schema version: " + last_error(db));
    return version;
}

// Must be called with no transaction open, since SQLite refuses a nested BEGIN. For a file at
// version 6 and the steps 1 to 8, it skips six, runs 7 and 8, and returns from_version 6,
// to_version 8 and applied {7, 8}.
MigrationOutcome apply_migrations(sqlite3* db, std::span<const Migration> list) {
    MigrationOutcome outcome;
    outcome.from_version = schema_version(db);
    outcome.to_version = outcome.from_version;
    for (const Migration& m : list) {
        if (m.version <= outcome.to_version) continue;
        try {
            // IMMEDIATE takes the write lock up front, so a busy database fails
            // before any statement ran rather than halfway through.
            exec(db, "BEGIN IMMEDIATE");
        } catch (const DatabaseError& e) {
            // No rollback here: BEGIN failed, so this step opened no transaction.
            throw DatabaseError("Failed to apply migration " + std::to_string(m.version) + " (" + m.description +
                                "): " + e.what());
        }
        try {
            exec(db, m.sql);
            exec(db, "PRAGMA user_version = " + std::to_string(m.version));
            // Inside the try because COMMIT itself can fail, for example on a busy database, and
            // leave the transaction open.
            exec(db, "COMMIT");
        } catch (const DatabaseError& e) {
            // The result is ignored: after some errors SQLite has already rolled back by itself,
            // and this call then fails harmlessly. The error worth reporting is already held in e.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw DatabaseError("Failed to apply migration " + std::to_string(m.version) + " (" + m.description +
                                "): " + e.what());
        }
        outcome.to_version = m.version;
        outcome.applied.push_back(m.version);
        spdlog::info("database: applied migration {} ({})", m.version, m.description);
    }
    // A file at version 9 with a list ending at 8 skips every step, so it is left unchanged and
    // reported with a warning instead of an error. The empty check comes first because back()
    // needs an element.
    if (!list.empty() && outcome.to_version > list.back().version)
        spdlog::warn("database: schema version {} is newer than this build knows ({})", outcome.to_version,
                     list.back().version);
    return outcome;
}

}  // namespace quorvel::database
