/**
 * A stand-in for the shell's SQL plugin backed by SQLite compiled to
 * WebAssembly: the statements the stores send run on a real database.
 */
import { createRequire } from "node:module";
import initSqlJs, { type Database as SqlJsDatabase, type SqlValue } from "sql.js";
import { resetDatabaseForTests } from "@/lib/database/client";
import { fakeBridge } from "@/test/bridge-fake";

const require = createRequire(import.meta.url);

/** The application tables the stores use, as the core's migrations create them. */
export const APP_SCHEMA = `
PRAGMA foreign_keys = ON;
CREATE TABLE system_prompts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  prompt TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_system_prompts_name ON system_prompts(name);
CREATE TRIGGER system_prompts_touch AFTER UPDATE ON system_prompts
  WHEN NEW.updated_at = OLD.updated_at
BEGIN
  UPDATE system_prompts SET updated_at = datetime('now') WHERE id = NEW.id;
END;
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),
  content TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  attached_files TEXT
);
CREATE TRIGGER messages_touch_insert AFTER INSERT ON messages
BEGIN
  UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;
END;
CREATE TRIGGER messages_touch_update AFTER UPDATE ON messages
BEGIN
  UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;
END;
CREATE TABLE context_profiles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  job_description TEXT NOT NULL DEFAULT '',
  prep_notes TEXT NOT NULL DEFAULT '',
  resume TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 0 CHECK(is_active IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  wiki_document_id INTEGER,
  context_strategy TEXT NOT NULL DEFAULT 'auto',
  profile_type TEXT NOT NULL DEFAULT 'generic'
);
CREATE TABLE wiki_documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  source_name TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE wiki_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id INTEGER NOT NULL REFERENCES wiki_documents(id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL,
  text TEXT NOT NULL,
  embedding TEXT NOT NULL
);
CREATE TABLE interview_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  rag_enabled INTEGER NOT NULL DEFAULT 1 CHECK(rag_enabled IN (0, 1)),
  embedding_model TEXT NOT NULL DEFAULT 'text-embedding-3-small',
  embedding_api_key TEXT NOT NULL DEFAULT '',
  wiki_sync_path TEXT NOT NULL DEFAULT '',
  wiki_sync_enabled INTEGER NOT NULL DEFAULT 0 CHECK(wiki_sync_enabled IN (0, 1))
);
INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model) VALUES (1, 1, 'text-embedding-3-small');
`;

export interface SqlFake {
  db: SqlJsDatabase;
  /** Answers the "plugin:sql|..." commands; null for any other command. */
  handle(command: string, args: Record<string, unknown>): Promise<unknown> | null;
  /** Makes the next statement matching `test` fail with `message`, once or every time. */
  failWhen(test: (query: string, values: unknown[]) => boolean, message?: string, once?: boolean): void;
  /** Every statement received, in order. */
  log: { query: string; values: unknown[] }[];
  rows<T = Record<string, unknown>>(query: string, values?: unknown[]): T[];
}

let sqlModule: Awaited<ReturnType<typeof initSqlJs>> | null = null;

export async function createSqlFake(schema = APP_SCHEMA): Promise<SqlFake> {
  sqlModule ??= await initSqlJs({ locateFile: () => require.resolve("sql.js/dist/sql-wasm.wasm") });
  const db = new sqlModule.Database();
  db.exec(schema);
  const failures: { test: (q: string, v: unknown[]) => boolean; message: string; once: boolean }[] = [];
  const log: SqlFake["log"] = [];

  const bind = (values: unknown[]): SqlValue[] =>
    values.map((v) => (typeof v === "boolean" ? (v ? 1 : 0) : (v as SqlValue)));

  const rows = <T,>(query: string, values: unknown[] = []): T[] => {
    const stmt = db.prepare(query);
    try {
      stmt.bind(bind(values));
      const out: T[] = [];
      while (stmt.step()) out.push(stmt.getAsObject() as T);
      return out;
    } finally {
      stmt.free();
    }
  };

  const checkFailure = (query: string, values: unknown[]) => {
    const index = failures.findIndex((f) => f.test(query, values));
    if (index >= 0) {
      const failure = failures[index]!;
      if (failure.once) failures.splice(index, 1);
      throw failure.message;
    }
  };

  return {
    db,
    log,
    rows,
    failWhen(test, message = "error returned from database: injected failure", once = true) {
      failures.push({ test, message, once });
    },
    handle(command, args) {
      if (!command.startsWith("plugin:sql|")) return null;
      const name = command.slice("plugin:sql|".length);
      return (async () => {
        if (name === "load") return args.db;
        const query = String(args.query);
        const values = (args.values as unknown[]) ?? [];
        log.push({ query, values });
        checkFailure(query, values);
        if (name === "select") return rows(query, values);
        if (name === "execute") {
          try {
            db.run(query, bind(values));
          } catch (error) {
            throw error instanceof Error ? error.message : String(error);
          }
          const changes = db.getRowsModified();
          const last = rows<{ id: number }>("SELECT last_insert_rowid() AS id")[0]?.id ?? 0;
          return [changes, last];
        }
        throw `Command ${command} not found`;
      })();
    },
  };
}

/**
 * A fresh in-memory database behind the shared fake bridge: the bridge is
 * reset, the window's database client forgotten, and every SQL command
 * answered by the returned fake.
 */
export async function installSqlCore(): Promise<SqlFake> {
  fakeBridge.reset();
  resetDatabaseForTests();
  const sql = await createSqlFake();
  fakeBridge.fallback = (command, args) => sql.handle(command, args);
  return sql;
}
