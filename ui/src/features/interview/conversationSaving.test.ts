import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { fakeBridge } from "@/test/bridge-fake";
import { createSqlFake, type SqlFake } from "@/test/sql-fake";
import { resetDatabaseForTests } from "@/lib/database/client";
import { saveConversation } from "@/lib/database/conversations";
import { ConversationSaver } from "./conversationSaving";
import { emptyConversation, type InterviewConversation } from "./interviewState";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** The interview's conversation after `pairs` answered questions, newest first. */
function withPairs(pairs: number, id = "sysaudio_conv_1"): InterviewConversation {
  const messages: InterviewConversation["messages"] = [];
  for (let i = pairs; i >= 1; i -= 1) {
    messages.push({ id: `q${i}`, role: "user", content: `question ${i}`, timestamp: 1000 * i });
    messages.push({ id: `a${i}`, role: "assistant", content: `answer ${i}`, timestamp: 1000 * i + 1 });
  }
  return { id, title: "question 1", createdAt: 0, updatedAt: pairs === 0 ? 0 : 1000 * pairs, messages };
}

/** Saves that end only when the test says so; records how many pairs each held. */
function slowSaves() {
  const started: number[] = [];
  const ends: Array<(error?: unknown) => void> = [];
  const save = (c: InterviewConversation) => {
    started.push(c.messages.length / 2);
    return new Promise<void>((resolve, reject) => ends.push((error) => (error ? reject(error) : resolve())));
  };
  const end = async (error?: unknown) => {
    ends.shift()!(error);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { started, save, end };
}

/** Feeds the saver the conversation growing pair by pair. */
function grow(saver: ConversationSaver) {
  let current = withPairs(0);
  return (pairs: number) => {
    const next = withPairs(pairs);
    saver.changed(current, next);
    current = next;
  };
}

describe("saving the interview's conversation", () => {
  it("saves once the delay has passed without a newer change, and never an unanswered one", async () => {
    const s = slowSaves();
    const to = grow(new ConversationSaver(s.save, 500));
    to(0);
    to(1);
    await vi.advanceTimersByTimeAsync(300);
    to(2);
    await vi.advanceTimersByTimeAsync(499);
    expect(s.started).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.started).toEqual([2]);
  });

  it("runs a save that fell due during another one as soon as that ends, with the newest version", async () => {
    const s = slowSaves();
    const to = grow(new ConversationSaver(s.save, 500));
    to(1);
    await vi.advanceTimersByTimeAsync(500);
    to(2);
    await vi.advanceTimersByTimeAsync(500);
    to(3);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.started).toEqual([1]);
    await s.end();
    expect(s.started).toEqual([1, 3]);
    await s.end();
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.started).toEqual([1, 3]);
  });

  it("lets a change still in its delay wait for it when the running save ends", async () => {
    const s = slowSaves();
    const to = grow(new ConversationSaver(s.save, 500));
    to(1);
    await vi.advanceTimersByTimeAsync(500);
    to(2);
    await vi.advanceTimersByTimeAsync(100);
    await s.end();
    expect(s.started).toEqual([1]);
    await vi.advanceTimersByTimeAsync(400);
    expect(s.started).toEqual([1, 2]);
  });

  it("saves the waiting version at once on a flush, or when a new conversation begins", async () => {
    const s = slowSaves();
    const saver = new ConversationSaver(s.save, 500);
    const to = grow(saver);
    to(1);
    await vi.advanceTimersByTimeAsync(500);
    to(2);
    let flushed = false;
    void saver.flush().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.started).toEqual([1]);
    await s.end();
    expect(s.started).toEqual([1, 2]);
    expect(flushed).toBe(false);
    await s.end();
    expect(flushed).toBe(true);
    await saver.flush(); // nothing waiting: nothing saved
    expect(s.started).toEqual([1, 2]);

    to(3);
    saver.changed(withPairs(3), emptyConversation("sysaudio_conv_2"));
    await vi.advanceTimersByTimeAsync(0);
    expect(s.started).toEqual([1, 2, 3]);
  });

  it("logs a failed save and saves the next change again", async () => {
    const s = slowSaves();
    const to = grow(new ConversationSaver(s.save, 500));
    to(1);
    await vi.advanceTimersByTimeAsync(500);
    await s.end("disk full");
    expect(console.error).toHaveBeenCalledWith("Failed to save system audio conversation:", "disk full");
    to(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.started).toEqual([1, 2]);

    const throwing = new ConversationSaver(() => {
      throw new Error("no database");
    }, 500);
    throwing.changed(withPairs(0), withPairs(1));
    await expect(throwing.flush()).resolves.toBeUndefined();
  });
});

describe("saving interview pairs into a slow database", () => {
  let sql: SqlFake;

  afterEach(() => setCoreBridge(null));

  beforeEach(async () => {
    setCoreBridge(fakeBridge);
    fakeBridge.reset();
    resetDatabaseForTests();
    sql = await createSqlFake();
    // Every statement takes 300 ms.
    fakeBridge.fallback = (command, args) => {
      const answer = sql.handle(command, args);
      if (!answer) return null;
      return new Promise((resolve, reject) => setTimeout(() => answer.then(resolve, reject), 300));
    };
  });

  it("stores the last pair though it came while a save ran and the window closed within the delay", async () => {
    const saver = new ConversationSaver(saveConversation, 500);
    const to = grow(saver);
    to(1);
    await vi.advanceTimersByTimeAsync(500); // the first save starts and takes seconds
    to(2);
    await vi.advanceTimersByTimeAsync(600); // falls due while the first still runs
    to(3);
    await vi.advanceTimersByTimeAsync(100);
    const closed = saver.flush(); // the window closes before the delay is over
    await vi.advanceTimersByTimeAsync(30_000);
    await closed;
    const stored = sql.rows<{ id: string }>("SELECT id FROM messages ORDER BY timestamp");
    expect(stored.map((m) => m.id)).toEqual(["q1", "a1", "q2", "a2", "q3", "a3"]);
    expect(console.error).not.toHaveBeenCalled();
  });
});
