import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeModule, fakeBridge } from "@/test/bridge-fake";
import { createSqlFake, type SqlFake } from "@/test/sql-fake";

vi.mock("@/lib/bridge", () => bridgeModule);

import { resetDatabaseForTests } from "@/lib/database/client";
import { saveConversation, type Conversation } from "@/lib/database/conversations";
import { ConversationSaver } from "./conversationSaver";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

/** A save that ends only when the test says so. */
function slowSave() {
  const started: string[] = [];
  const ends: Array<(error?: unknown) => void> = [];
  const save = (value: string) => {
    started.push(value);
    return new Promise<void>((resolve, reject) => ends.push((error) => (error ? reject(error) : resolve())));
  };
  return { started, save, end: async (error?: unknown) => {
    ends.shift()!(error);
    await vi.advanceTimersByTimeAsync(0);
  } };
}

describe("conversation saver", () => {
  it("saves once the delay has passed without a newer version", async () => {
    const s = slowSave();
    const saver = new ConversationSaver(s.save, 500, () => {});
    saver.schedule("v1");
    await vi.advanceTimersByTimeAsync(300);
    saver.schedule("v2");
    await vi.advanceTimersByTimeAsync(499);
    expect(s.started).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.started).toEqual(["v2"]);
  });

  it("runs a save that fell due during another one as soon as that ends, with the newest version", async () => {
    const s = slowSave();
    const saver = new ConversationSaver(s.save, 500, () => {});
    saver.schedule("v1");
    await vi.advanceTimersByTimeAsync(500);
    saver.schedule("v2");
    await vi.advanceTimersByTimeAsync(500);
    saver.schedule("v3");
    await vi.advanceTimersByTimeAsync(500);
    expect(s.started).toEqual(["v1"]);
    await s.end();
    expect(s.started).toEqual(["v1", "v3"]);
    await s.end();
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.started).toEqual(["v1", "v3"]);
  });

  it("keeps a version that is still in its delay when the running save ends", async () => {
    const s = slowSave();
    const saver = new ConversationSaver(s.save, 500, () => {});
    saver.schedule("v1");
    await vi.advanceTimersByTimeAsync(500);
    saver.schedule("v2");
    await vi.advanceTimersByTimeAsync(100);
    await s.end();
    expect(s.started).toEqual(["v1"]);
    await vi.advanceTimersByTimeAsync(400);
    expect(s.started).toEqual(["v1", "v2"]);
  });

  it("saves the waiting version at once on a flush and resolves when everything is stored", async () => {
    const s = slowSave();
    const saver = new ConversationSaver(s.save, 500, () => {});
    saver.schedule("v1");
    await vi.advanceTimersByTimeAsync(500);
    saver.schedule("v2");
    let flushed = false;
    void saver.flush().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.started).toEqual(["v1"]);
    await s.end();
    expect(s.started).toEqual(["v1", "v2"]);
    expect(flushed).toBe(false);
    await s.end();
    expect(flushed).toBe(true);
    await saver.flush();  // nothing waiting: nothing saved
    expect(s.started).toEqual(["v1", "v2"]);
  });

  it("reports a failed save and saves the next change again", async () => {
    const s = slowSave();
    const errors: unknown[] = [];
    const saver = new ConversationSaver(s.save, 500, (e) => errors.push(e));
    saver.schedule("v1");
    await vi.advanceTimersByTimeAsync(500);
    await s.end("disk full");
    expect(errors).toEqual(["disk full"]);
    saver.schedule("v2");
    await vi.advanceTimersByTimeAsync(500);
    expect(s.started).toEqual(["v1", "v2"]);
    const throwing = new ConversationSaver(() => {
      throw new Error("no database");
    }, 500, (e) => errors.push((e as Error).message));
    await expect(throwing.flush()).resolves.toBeUndefined();
    throwing.schedule("x");
    await throwing.flush();
    expect(errors).toEqual(["disk full", "no database"]);
  });
});

describe("saving interview pairs into a slow database", () => {
  let sql: SqlFake;

  beforeEach(async () => {
    fakeBridge.reset();
    resetDatabaseForTests();
    sql = await createSqlFake();
    // Every statement takes 300 ms.
    fakeBridge.fallback = (command, args) => {
      const answer = sql.handle(command, args);
      if (!answer) return null;
      return new Promise((resolve, reject) => setTimeout(() => answer.then(resolve, reject), 300));
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  function withPairs(count: number): Conversation {
    const messages: Conversation["messages"] = [];
    for (let i = count; i >= 1; i -= 1) {
      messages.push({ id: `a${i}`, role: "assistant", content: `answer ${i}`, timestamp: 1000 * i + 1 });
      messages.push({ id: `q${i}`, role: "user", content: `question ${i}`, timestamp: 1000 * i });
    }
    return { id: "sysaudio_conv_1", title: "question 1", createdAt: 0, updatedAt: 1000 * count, messages };
  }

  it("stores the last pair though it came while a save ran and the window closed within the delay", async () => {
    const saver = new ConversationSaver(saveConversation, 500, (e) => console.error(e));
    saver.schedule(withPairs(1));
    await vi.advanceTimersByTimeAsync(500);  // the first save starts and takes seconds
    saver.schedule(withPairs(2));
    await vi.advanceTimersByTimeAsync(600);  // falls due while the first still runs
    saver.schedule(withPairs(3));
    await vi.advanceTimersByTimeAsync(100);
    const closed = saver.flush();  // the window closes before the delay is over
    await vi.advanceTimersByTimeAsync(30_000);
    await closed;
    const stored = sql.rows<{ id: string }>("SELECT id FROM messages ORDER BY timestamp");
    expect(stored.map((m) => m.id)).toEqual(["q1", "a1", "q2", "a2", "q3", "a3"]);
    expect(console.error).not.toHaveBeenCalled();
  });
});
