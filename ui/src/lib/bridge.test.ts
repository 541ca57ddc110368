import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentWindowLabel, emit, invoke, listen, once, resetBridgeForTests } from "./bridge";

type AnswerFn = (id: number, ok: boolean, json: string) => void;
type BatchFn = (batchJson: string) => void;

/** A stand-in for the shell's native object: answers from a table, echoes events. */
class FakeNative {
  answerHandlers: AnswerFn[] = [];
  batchHandlers: BatchFn[] = [];
  calls: { id: number; command: string; args: unknown }[] = [];
  emitted: { event: string; payload: unknown }[] = [];
  answered = { connect: (fn: AnswerFn) => this.answerHandlers.push(fn) };
  eventsFired = { connect: (fn: BatchFn) => this.batchHandlers.push(fn) };

  invoke(id: number, command: string, argsJson: string) {
    this.calls.push({ id, command, args: JSON.parse(argsJson) });
  }
  emitEvent(event: string, payloadJson: string) {
    this.emitted.push({ event, payload: JSON.parse(payloadJson) });
    // The shell fans every page event out to every window, this one included.
    queueMicrotask(() => this.fire(event, payloadJson));
  }
  answer(id: number, ok: boolean, value: unknown) {
    for (const fn of this.answerHandlers) fn(id, ok, JSON.stringify(value));
  }
  /** One event in a batch of its own. */
  fire(event: string, payloadJson: string) {
    this.fireBatch(`[${JSON.stringify(event)},${payloadJson}]`);
  }
  /** Events as the shell batches them: [name, payload, name, payload, ...]. */
  fireEvents(...events: [string, unknown][]) {
    this.fireBatch(JSON.stringify(events.flat()));
  }
  fireBatch(batchJson: string) {
    for (const fn of this.batchHandlers) fn(batchJson);
  }
}

let native: FakeNative;
const g = globalThis as Record<string, unknown>;

function install() {
  native = new FakeNative();
  g.qt = { webChannelTransport: {} };
  g.QWebChannel = class {
    constructor(_transport: unknown, ready: (c: { objects: Record<string, unknown> }) => void) {
      queueMicrotask(() => ready({ objects: { quorvel: native } }));
    }
  };
}

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

beforeEach(() => {
  resetBridgeForTests();
  install();
});

afterEach(() => {
  delete g.qt;
  delete g.QWebChannel;
  delete g.__QUORVEL_WINDOW_LABEL__;
  delete g.__QUORVEL_NATIVE__;
});

describe("invoke", () => {
  it("sends the command with its arguments and resolves with the answer", async () => {
    const p = invoke<string>("get_app_version");
    await settle();
    expect(native.calls).toEqual([{ id: 1, command: "get_app_version", args: {} }]);
    native.answer(1, true, "0.1.30");
    await expect(p).resolves.toBe("0.1.30");
  });

  it("rejects with the error text itself", async () => {
    const p = invoke("foo", { a: 1 });
    await settle();
    native.answer(1, false, "Command foo not found");
    await expect(p).rejects.toBe("Command foo not found");
  });

  it("matches answers to calls when they arrive out of order", async () => {
    const a = invoke("a");
    const b = invoke("b", { path: "/x", gone: undefined });
    await settle();
    expect(native.calls[1]).toEqual({ id: 2, command: "b", args: { path: "/x" } });
    native.answer(2, true, { b: true });
    native.answer(1, true, null);
    await expect(b).resolves.toEqual({ b: true });
    await expect(a).resolves.toBeNull();
  });

  it("uses the channel the shell opened for the page when there is one", async () => {
    const shared = new FakeNative();
    g.__QUORVEL_NATIVE__ = Promise.resolve(shared);
    resetBridgeForTests();
    const p = invoke<boolean>("check_screen_capture_permission");
    await settle();
    expect(native.calls).toEqual([]);
    expect(shared.calls.map((c) => c.command)).toEqual(["check_screen_capture_permission"]);
    shared.answer(1, true, true);
    await expect(p).resolves.toBe(true);
  });

  it("keeps the order of calls made while the channel connects, and sends in the caller's turn once it is up", async () => {
    const shared = new FakeNative();
    let open!: (native: FakeNative) => void;
    const opening = new Promise<FakeNative>((resolve) => (open = resolve));
    g.__QUORVEL_NATIVE__ = opening;
    resetBridgeForTests();
    const sent = () => shared.calls.map((c) => c.command);
    void invoke("first");
    void emit("second-event");
    void invoke("third");
    // Runs as soon as the channel opens, before the calls above have gone out.
    void opening.then(() => invoke("after-open"));
    expect(sent()).toEqual([]);
    open(shared);
    await settle();
    expect(sent()).toEqual(["first", "third", "after-open"]);
    expect(shared.emitted.map((e) => e.event)).toEqual(["second-event"]);
    expect(shared.calls.map((c) => c.id)).toEqual([1, 2, 3]);
    // Up now: a call goes out before the caller's turn ends.
    void invoke("now");
    expect(sent().at(-1)).toBe("now");
    shared.answer(4, true, "done");
    const later = invoke<string>("answered");
    shared.answer(5, true, "yes");
    await expect(later).resolves.toBe("yes");
  });

  it("rejects when the page has no bridge", async () => {
    delete g.qt;
    resetBridgeForTests();
    await expect(invoke("get_app_version")).rejects.toMatch(/not available/);
  });
});

describe("events", () => {
  it("delivers events to every listener of that name until unlistened", async () => {
    const seen: unknown[] = [];
    const other = vi.fn();
    const stop = await listen<{ path: string }>("dashboard-navigate", (e) => seen.push(e));
    await listen("something-else", other);
    native.fire("dashboard-navigate", JSON.stringify({ path: "/settings" }));
    stop();
    native.fire("dashboard-navigate", JSON.stringify({ path: "/later" }));
    expect(seen).toEqual([{ event: "dashboard-navigate", payload: { path: "/settings" } }]);
    expect(other).not.toHaveBeenCalled();
  });

  it("once fires a single time", async () => {
    const h = vi.fn();
    await once("capture-closed", h);
    native.fire("capture-closed", "null");
    native.fire("capture-closed", "null");
    expect(h).toHaveBeenCalledTimes(1);
    expect(h).toHaveBeenCalledWith({ event: "capture-closed", payload: null });
  });

  it("a failing listener does not keep the others from the event", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const good = vi.fn();
    await listen("x", () => {
      throw new Error("boom");
    });
    await listen("x", good);
    native.fire("x", "1");
    expect(good).toHaveBeenCalledWith({ event: "x", payload: 1 });
    expect(spy).toHaveBeenCalled();
  });

  it("emit goes through the shell and comes back to this window's listeners", async () => {
    const h = vi.fn();
    await listen("overlay-customization-changed", h);
    await emit("overlay-customization-changed", { size: "large" });
    await settle();
    expect(native.emitted).toEqual([{ event: "overlay-customization-changed", payload: { size: "large" } }]);
    expect(h).toHaveBeenCalledWith({ event: "overlay-customization-changed", payload: { size: "large" } });
  });

  it("emit without a payload sends null", async () => {
    await emit("ping");
    expect(native.emitted).toEqual([{ event: "ping", payload: null }]);
  });
});

describe("event batches", () => {
  it("keeps the order of events within and across batches, over all names", async () => {
    const log: string[] = [];
    await listen<number>("a", (e) => log.push(`a${e.payload}`));
    await listen<number>("b", (e) => log.push(`b${e.payload}`));
    native.fireEvents(["a", 1], ["b", 2], ["a", 3]);
    native.fireEvents(["b", 4]);
    native.fireEvents(["a", 5], ["b", 6]);
    expect(log).toEqual(["a1", "b2", "a3", "b4", "a5", "b6"]);
  });

  it("hands every payload over as the value it was, not as text", async () => {
    const seen: unknown[] = [];
    await listen("p", (e) => seen.push(e.payload));
    const payloads = [null, 0, "", "[1,2]", { text: 'a "quoted"\n\u2028 piece', n: [1.5, -2] }, [[]]];
    native.fireEvents(...payloads.map((p) => ["p", p] as [string, unknown]));
    expect(seen).toEqual(payloads);
  });

  it("a listener removed during a batch hears none of its later events", async () => {
    const b = vi.fn();
    const stopB = await listen("b", b);
    await listen("a", () => stopB());
    const onceHandler = vi.fn();
    await once("c", onceHandler);
    native.fireEvents(["c", 1], ["a", null], ["b", 1], ["c", 2], ["b", 2]);
    expect(b).not.toHaveBeenCalled();
    expect(onceHandler).toHaveBeenCalledTimes(1);
    expect(onceHandler).toHaveBeenCalledWith({ event: "c", payload: 1 });
  });

  it("a listener that stops listening while an event is delivered keeps the event's other listeners", async () => {
    const log: string[] = [];
    await once<number>("x", (e) => log.push(`once${e.payload}`));
    await listen<number>("x", (e) => log.push(`all${e.payload}`));
    const stopLast = await listen<number>("x", (e) => log.push(`last${e.payload}`));
    await listen<number>("x", () => stopLast());
    native.fireEvents(["x", 1], ["x", 2]);
    expect(log).toEqual(["once1", "all1", "last1", "all2"]);
  });

  it("a throwing listener stops neither the other listeners nor the rest of the batch", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const log: string[] = [];
    await listen("x", () => {
      throw new Error("boom");
    });
    await listen<number>("x", (e) => log.push(`x${e.payload}`));
    await listen<number>("y", (e) => log.push(`y${e.payload}`));
    native.fireEvents(["x", 1], ["y", 2], ["x", 3]);
    expect(log).toEqual(["x1", "y2", "x3"]);
    expect(spy).toHaveBeenCalledTimes(2);
    spy.mockRestore();
  });

  it.each([
    ["text that is not JSON", '["a", 1'],
    ["an empty text", ""],
    ["an object", '{"a":1}'],
    ["a lone value", '"a"'],
    ["a name without its payload", '["a",1,"a"]'],
  ])("drops %s and goes on with the next batch", async (_what, text) => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const a = vi.fn();
    await listen("a", a);
    native.fireBatch(text);
    expect(a).not.toHaveBeenCalled();
    expect(spy).toHaveBeenCalledTimes(1);
    native.fireEvents(["a", 7]);
    expect(a).toHaveBeenCalledWith({ event: "a", payload: 7 });
    spy.mockRestore();
  });

  it("skips an entry whose name is not text and delivers the rest", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const a = vi.fn();
    await listen("a", a);
    native.fireBatch('[1,2,null,3,"a",4]');
    expect(a).toHaveBeenCalledTimes(1);
    expect(a).toHaveBeenCalledWith({ event: "a", payload: 4 });
    expect(spy).toHaveBeenCalledTimes(2);
    spy.mockRestore();
  });
});

describe("currentWindowLabel", () => {
  it("reads the label the shell defines and defaults to main", () => {
    expect(currentWindowLabel()).toBe("main");
    g.__QUORVEL_WINDOW_LABEL__ = "capture-overlay-1";
    expect(currentWindowLabel()).toBe("capture-overlay-1");
  });
});
