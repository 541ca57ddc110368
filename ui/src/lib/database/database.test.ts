import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { installSqlCore, type SqlFake } from "@/test/sql-fake";

import { getDatabase } from "@/lib/database/client";
import {
  activateDefaultSystemPromptIfNeeded,
  createSystemPrompt,
  deleteSystemPrompt,
  ensureBuiltInSystemPrompts,
  getAllSystemPrompts,
  updateSystemPrompt,
} from "@/lib/database/system-prompts";
import {
  createConversation,
  deleteConversation,
  getAllConversations,
  getConversationById,
  migrateLocalStorageToSQLite,
  saveConversation,
  updateConversation,
  type Conversation,
} from "@/lib/database/conversations";
import {
  DEFAULT_SYSTEM_PROMPT,
  FULL_ANSWER_SYSTEM_PROMPT_NAME,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
} from "@/lib/prompts";

setCoreBridge(fakeBridge);

let sql: SqlFake;

beforeEach(async () => {
  sql = await installSqlCore();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

function conversation(id: string, messages: [string, string, number][], title = "Title " + id): Conversation {
  return {
    id,
    title,
    createdAt: 1000,
    updatedAt: 2000,
    messages: messages.map(([mid, role, ts]) => ({
      id: mid,
      role: role as "user",
      content: "text of " + mid,
      timestamp: ts,
    })),
  };
}

describe("database client", () => {
  it("keeps values out of the statement text", async () => {
    await createSystemPrompt({ name: "x'); DROP TABLE system_prompts; --", prompt: "p" });
    const insert = sql.log.find((s) => s.query.startsWith("INSERT INTO system_prompts"));
    expect(insert?.query).toBe("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)");
    expect(await getAllSystemPrompts()).toHaveLength(1);
  });

  it("reports a failed load with its cause and tries again on the next call", async () => {
    fakeBridge.on("plugin:sql|load", () => {
      throw "no such database";
    });
    await expect(getDatabase()).rejects.toThrow("Failed to initialize database: no such database");
    fakeBridge.handlers.delete("plugin:sql|load");
    await expect(getDatabase()).resolves.toBeDefined();
  });
});

describe("system prompts", () => {
  it("stores trimmed names and refuses blank ones", async () => {
    const row = await createSystemPrompt({ name: "  Mine  ", prompt: " text " });
    expect(row).toMatchObject({ name: "Mine", prompt: "text" });
    await expect(createSystemPrompt({ name: "   ", prompt: "x" })).rejects.toThrow(
      "System prompt name cannot be empty",
    );
    await expect(createSystemPrompt({ name: "n", prompt: " " })).rejects.toThrow("System prompt text cannot be empty");
    expect(await getAllSystemPrompts()).toHaveLength(1);
  });

  it("updates only the given fields and reports missing rows", async () => {
    const row = await createSystemPrompt({ name: "A", prompt: "one" });
    await expect(updateSystemPrompt(row.id, {})).rejects.toThrow("No fields to update");
    sql.db.run("UPDATE system_prompts SET updated_at = '2000-01-01 00:00:00' WHERE id = ?", [row.id]);
    const updated = await updateSystemPrompt(row.id, { name: "B" });
    expect(updated).toMatchObject({ name: "B", prompt: "one" });
    expect(updated.updated_at).not.toBe("2000-01-01 00:00:00");
    await expect(deleteSystemPrompt(999)).rejects.toThrow("System prompt not found");
  });

  it("renames earlier built-in names and removes duplicates", async () => {
    sql.db.run("INSERT INTO system_prompts (id, name, prompt) VALUES (3, 'Velborn — Full Answer', 'old')");
    sql.db.run("INSERT INTO system_prompts (id, name, prompt) VALUES (5, 'Technical Interview (Default)', 'x')");
    await ensureBuiltInSystemPrompts();
    expect(sql.rows("SELECT id, name FROM system_prompts ORDER BY id")).toEqual([
      { id: 3, name: FULL_ANSWER_SYSTEM_PROMPT_NAME },
      { id: 5, name: "Technical Interview (Default)" },
    ]);

    sql.db.run("DELETE FROM system_prompts");
    sql.db.run("INSERT INTO system_prompts (id, name, prompt) VALUES (4, ?, 'a'), (9, ?, 'b')", [
      FULL_ANSWER_SYSTEM_PROMPT_NAME,
      FULL_ANSWER_SYSTEM_PROMPT_NAME,
    ]);
    await ensureBuiltInSystemPrompts();
    expect(sql.rows("SELECT id FROM system_prompts")).toEqual([{ id: 4 }]);
  });

  it("upgrades a stored legacy text but never a text the user wrote", async () => {
    sql.db.run("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", [
      FULL_ANSWER_SYSTEM_PROMPT_NAME,
      LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
    ]);
    const [row] = await ensureBuiltInSystemPrompts();
    expect(row?.prompt).toBe(DEFAULT_SYSTEM_PROMPT);

    sql.db.run("UPDATE system_prompts SET prompt = 'my own words'");
    const [kept] = await ensureBuiltInSystemPrompts();
    expect(kept?.prompt).toBe("my own words");
  });

  it("shares one maintenance run between concurrent callers", async () => {
    const [a, b] = await Promise.all([ensureBuiltInSystemPrompts(), ensureBuiltInSystemPrompts()]);
    expect(a).toBe(b);
    expect(sql.rows("SELECT id FROM system_prompts")).toHaveLength(1);
  });

  it("selects the built-in prompt only when nothing of the user's is chosen", async () => {
    const chosen = await activateDefaultSystemPromptIfNeeded();
    expect(localStorage.getItem("selected_system_prompt_id")).toBe(String(chosen?.id));
    expect(localStorage.getItem("system_prompt")).toBe(DEFAULT_SYSTEM_PROMPT);

    localStorage.clear();
    localStorage.setItem("system_prompt", "Be a pirate");
    expect(await activateDefaultSystemPromptIfNeeded()).toBeUndefined();
    expect(localStorage.getItem("selected_system_prompt_id")).toBeNull();
  });
});

describe("conversations", () => {
  it("round-trips conversations, newest first, messages oldest first", async () => {
    await createConversation(conversation("a", [["a2", "assistant", 20], ["a1", "user", 10]]));
    const withFiles = conversation("b", [["b1", "user", 30]]);
    withFiles.messages[0]!.attachedFiles = [{ id: "f", name: "x.png", type: "image/png", base64: "AA", size: 1 }];
    await createConversation(withFiles);

    const all = await getAllConversations();
    expect(all.map((c) => c.id)).toEqual(["b", "a"]);
    expect(all[1]!.messages.map((m) => m.id)).toEqual(["a1", "a2"]);
    // The schema moves updated_at to the last written message.
    expect(all[1]!.updatedAt).toBe(10);
    expect(all[0]!.messages[0]!.attachedFiles?.[0]?.name).toBe("x.png");
    expect(await getConversationById("b")).toEqual(all[0]);
  });

  it("skips an invalid message and stores the rest", async () => {
    const conv = conversation("c", [["c1", "user", 1], ["c2", "robot", 2], ["c3", "assistant", 3]]);
    await saveConversation(conv);
    expect((await getConversationById("c"))?.messages.map((m) => m.id)).toEqual(["c1", "c3"]);
    expect((await getConversationById("c"))?.updatedAt).toBe(3);
  });

  it("rejects invalid conversations and ids without touching the database", async () => {
    await expect(createConversation({ ...conversation("d", []), title: "" })).rejects.toThrow(
      "Invalid conversation data",
    );
    const before = sql.log.length;
    expect(await getConversationById("")).toBeUndefined();
    expect(await deleteConversation("")).toBe(false);
    expect(sql.log.length).toBe(before);
  });

  it("removes a half-created conversation when a message insert fails", async () => {
    sql.failWhen((q, v) => q.startsWith("INSERT INTO messages") && v[0] === "e2");
    await expect(createConversation(conversation("e", [["e1", "user", 1], ["e2", "user", 2]]))).rejects.toBe(
      "error returned from database: injected failure",
    );
    expect(sql.rows("SELECT * FROM conversations")).toEqual([]);
    expect(sql.rows("SELECT * FROM messages")).toEqual([]);
  });

  it("replaces the messages on update and keeps the old ones whole when an insert fails", async () => {
    await saveConversation(conversation("f", [["f1", "user", 1], ["f2", "assistant", 2]]));
    await saveConversation(conversation("f", [["f1", "user", 1], ["f3", "assistant", 5]], "Renamed"));
    let stored = await getConversationById("f");
    expect(stored?.title).toBe("Renamed");
    expect(stored?.messages.map((m) => m.id)).toEqual(["f1", "f3"]);

    sql.failWhen((q, v) => q.startsWith("INSERT INTO messages") && v[0] === "f5");
    await expect(
      updateConversation(conversation("f", [["f4", "user", 6], ["f5", "assistant", 7]], "Broken")),
    ).rejects.toBe("error returned from database: injected failure");
    stored = await getConversationById("f");
    expect(stored?.title).toBe("Renamed");
    expect(stored?.messages.map((m) => m.id)).toEqual(["f1", "f3"]);
    expect(sql.log.map((s) => s.query)).toContain("ROLLBACK");
  });

  it("rolls back when the commit itself fails, so the window's next transaction starts clean", async () => {
    await saveConversation(conversation("h", [["h1", "user", 1]], "Kept"));
    sql.failWhen((q) => q === "COMMIT", "error returned from database: (code: 5) database is locked");
    await expect(updateConversation(conversation("h", [["h2", "user", 2]], "Lost"))).rejects.toBe(
      "error returned from database: (code: 5) database is locked",
    );
    const queries = sql.log.map((s) => s.query);
    expect(queries.slice(queries.lastIndexOf("COMMIT"))).toEqual(["COMMIT", "ROLLBACK"]);
    let stored = await getConversationById("h");
    expect(stored?.title).toBe("Kept");
    expect(stored?.messages.map((m) => m.id)).toEqual(["h1"]);

    // Left open, the next BEGIN would fail and every later write would stay uncommitted.
    await updateConversation(conversation("h", [["h3", "user", 3]], "Saved"));
    stored = await getConversationById("h");
    expect(stored?.title).toBe("Saved");
    expect(() => sql.db.run("BEGIN; ROLLBACK")).not.toThrow();
  });

  it("fails an update of an unknown conversation", async () => {
    await expect(updateConversation(conversation("nope", []))).rejects.toThrow("Conversation not found");
    expect(sql.rows("SELECT * FROM conversations")).toEqual([]);
  });

  it("holds other statements of the window until an update's transaction ends", async () => {
    await saveConversation(conversation("g", [["g1", "user", 1]]));
    const update = updateConversation(conversation("g", [["g2", "user", 2]]));
    await vi.waitFor(() => expect(sql.log.map((s) => s.query)).toContain("BEGIN IMMEDIATE"));
    const read = getAllConversations();
    await Promise.all([update, read]);
    const queries = sql.log.map((s) => s.query);
    const commit = queries.lastIndexOf("COMMIT");
    const lastSelect = queries.lastIndexOf("SELECT * FROM conversations ORDER BY updated_at DESC");
    expect(lastSelect).toBeGreaterThan(commit);
  });

  it("loads lists larger than one statement's placeholder budget", async () => {
    for (let i = 0; i < 1200; i += 1) {
      sql.db.run("INSERT INTO conversations VALUES (?, 't', 1, ?)", [`c${i}`, i]);
      sql.db.run("INSERT INTO messages VALUES (?, ?, 'user', 'x', ?, NULL)", [`m${i}`, `c${i}`, i]);
    }
    const all = await getAllConversations();
    expect(all).toHaveLength(1200);
    expect(all.every((c) => c.messages.length === 1)).toBe(true);
  });
});

describe("moving the older conversation list out of local storage", () => {
  const legacy = (items: unknown[]) => localStorage.setItem("chat_history", JSON.stringify(items));

  it("moves valid conversations, reports failures, and keeps what it could not move", async () => {
    const noTitle = { id: "x2", messages: [] };
    const badRole = { id: "x3", title: "T3", messages: [{ id: "m3", role: "robot", content: "c", timestamp: 1 }] };
    legacy([
      { id: "x1", title: "T1", createdAt: 0, messages: [{ id: "m1", role: "user", content: "hi", timestamp: 0 }] },
      noTitle,
      badRole,
    ]);
    const result = await migrateLocalStorageToSQLite();
    expect(result).toEqual({ success: true, migratedCount: 1, error: "2 conversations failed to migrate" });
    expect(localStorage.getItem("chat_history_migrated_to_sqlite")).toBe("true");
    expect(JSON.parse(localStorage.getItem("chat_history") ?? "[]")).toEqual([noTitle, badRole]);
    const moved = await getConversationById("x1");
    expect(moved?.messages[0]?.timestamp).toBeGreaterThan(0);
    expect(await getConversationById("x3")).toBeUndefined();
  });

  it("removes the old list once everything moved, and runs only once", async () => {
    legacy([{ id: "y1", title: "T", messages: [] }]);
    expect(await migrateLocalStorageToSQLite()).toEqual({ success: true, migratedCount: 1 });
    expect(localStorage.getItem("chat_history")).toBeNull();
    legacy([{ id: "y2", title: "T", messages: [] }]);
    expect(await migrateLocalStorageToSQLite()).toEqual({ success: true, migratedCount: 0 });
    expect(await getConversationById("y2")).toBeUndefined();
  });

  it("keeps an unreadable list and marks the move done", async () => {
    localStorage.setItem("chat_history", "{broken");
    expect(await migrateLocalStorageToSQLite()).toEqual({
      success: false,
      migratedCount: 0,
      error: "Failed to parse localStorage data",
    });
    expect(localStorage.getItem("chat_history")).toBe("{broken");
  });
});
