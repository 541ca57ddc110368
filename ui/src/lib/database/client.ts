/**
 * The window's client of the shell's SQL plugin. Every query of the interface
 * goes through `getDatabase()`; statements always carry positional "?"
 * placeholders with their values passed separately.
 */
import { invoke } from "@/lib/core";

export const DB_NAME = "sqlite:quorvel.db";

export type SqlValue = string | number | boolean | null;
export type Row = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** Runs statements; the transaction scope hands one of these to its body. */
export interface SqlRunner {
  execute(query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
  select<T = Row>(query: string, values?: readonly SqlValue[]): Promise<T[]>;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function readExecuteResult(raw: unknown): ExecuteResult {
  // The plugin answers [rowsAffected, lastInsertId]; an object form is accepted as well.
  if (Array.isArray(raw)) {
    return { rowsAffected: Number(raw[0] ?? 0), lastInsertId: Number(raw[1] ?? 0) };
  }
  if (raw && typeof raw === "object") {
    const r = raw as { rowsAffected?: unknown; lastInsertId?: unknown };
    return { rowsAffected: Number(r.rowsAffected ?? 0), lastInsertId: Number(r.lastInsertId ?? 0) };
  }
  return { rowsAffected: 0, lastInsertId: 0 };
}

export class Database implements SqlRunner {
  /** Serialises transactions with the other statements of this window. */
  private queue: Promise<unknown> = Promise.resolve();
  private inTransaction = false;

  private constructor(readonly path: string) {}

  /** Opens (and through the plugin's preload, migrates) the database. */
  static async load(connection: string): Promise<Database> {
    const key = await invoke<string>("plugin:sql|load", { db: connection });
    return new Database(typeof key === "string" && key !== "" ? key : connection);
  }

  private rawExecute(query: string, values: readonly SqlValue[]): Promise<ExecuteResult> {
    return invoke<unknown>("plugin:sql|execute", { db: this.path, query, values: [...values] }).then(
      readExecuteResult,
    );
  }

  private rawSelect<T>(query: string, values: readonly SqlValue[]): Promise<T[]> {
    return invoke<T[] | null>("plugin:sql|select", { db: this.path, query, values: [...values] }).then(
      (rows) => rows ?? [],
    );
  }

  /** Waits for a running transaction of this window before running `task`. */
  private enqueue<T>(task: () => Promise<T>): Promise<T> {
    if (!this.inTransaction) return task();
    const next = this.queue.then(task, task);
    return next;
  }

  execute(query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
    return this.enqueue(() => this.rawExecute(query, values));
  }

  select<T = Row>(query: string, values: readonly SqlValue[] = []): Promise<T[]> {
    return this.enqueue(() => this.rawSelect<T>(query, values));
  }

  /**
   * Runs `body` between BEGIN and COMMIT on this connection; any failure, of
   * the body or of the COMMIT itself (a lock time-out, a full disk, a deferred
   * foreign key), rolls everything back and is passed on, so the connection
   * never stays inside a transaction that nothing will commit. Other
   * statements of this window wait until the transaction has ended.
   *
   * It begins IMMEDIATE, taking the write lock up front: a deferred
   * transaction that reads first would fail its first write at once ("database
   * is locked", no lock wait) whenever another window had written since the
   * read.
   */
  async transaction<T>(body: (tx: SqlRunner) => Promise<T>): Promise<T> {
    const run = async (): Promise<T> => {
      this.inTransaction = true;
      const tx: SqlRunner = {
        execute: (q, v = []) => this.rawExecute(q, v),
        select: <R,>(q: string, v: readonly SqlValue[] = []) => this.rawSelect<R>(q, v),
      };
      try {
        await this.rawExecute("BEGIN IMMEDIATE", []);
        try {
          const result = await body(tx);
          await this.rawExecute("COMMIT", []);
          return result;
        } catch (error) {
          try {
            await this.rawExecute("ROLLBACK", []);
          } catch (rollbackError) {
            console.error("Failed to roll back transaction:", rollbackError);
          }
          throw error;
        }
      } finally {
        this.inTransaction = false;
      }
    };
    const previous = this.queue;
    const next = previous.then(run, run);
    // Later transactions and statements queue behind this one whatever its outcome.
    this.queue = next.catch(() => undefined);
    return next;
  }
}

let shared: Database | null = null;
let loading: Promise<Database> | null = null;

/** The window's shared database handle, loaded on first use; a failed load is retried next time. */
export function getDatabase(): Promise<Database> {
  if (shared) return Promise.resolve(shared);
  if (loading) return loading;
  loading = Database.load(DB_NAME)
    .then((db) => {
      shared = db;
      return db;
    })
    .catch((error: unknown) => {
      throw new Error("Failed to initialize database: " + errorText(error));
    })
    .finally(() => {
      loading = null;
    });
  return loading;
}

/**
 * The shared handle when it is loaded already, else null: a reader on a hot
 * path takes it to send its statement at once, in the caller's turn.
 */
export function loadedDatabase(): Database | null {
  return shared;
}

/** Forgets the shared handle; for tests. */
export function resetDatabaseForTests(): void {
  shared = null;
  loading = null;
}
