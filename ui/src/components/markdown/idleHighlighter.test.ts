import { Blob as NodeBlob } from "node:buffer";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addGrammars, createCodeHighlighter, tokenizeCode } from "./codeTokens";
import { grammarsFor } from "./grammars";
import { resetIdleHighlighterForTests, tokenizeWhenIdle } from "./idleHighlighter";

// Idle callbacks run by hand, each with the time it says is left.
let idle: IdleRequestCallback[] = [];

beforeEach(() => {
  idle = [];
  vi.stubGlobal("requestIdleCallback", (cb: IdleRequestCallback) => idle.push(cb));
  vi.stubGlobal("cancelIdleCallback", () => {});
  // The tokenizer unpacks its engine through a blob stream, which the test
  // DOM's Blob lacks.
  vi.stubGlobal("Blob", NodeBlob);
});
afterEach(() => {
  resetIdleHighlighterForTests();
  vi.unstubAllGlobals();
});

/** Runs the waiting idle callback; its deadline leaves `firstMs`, then nothing. */
function runIdle(firstMs: number): void {
  const callback = idle.shift();
  expect(callback).toBeDefined();
  let asked = 0;
  callback!({ didTimeout: false, timeRemaining: () => (asked++ === 0 ? firstMs : 0) });
}

// A block whose comments and template text run across many lines, so that
// a slice must carry on the grammar state of the one before it.
const LONG_CODE = Array.from({ length: 120 }, (_, i) =>
  i % 3 === 0 ? `/* note ${i}\n   still comment */` : i % 3 === 1 ? `const s${i} = \`line\n${i} \${x}\`;` : `function f${i}() { return ${i}; }`,
).join("\n");

const waitForIdleRequest = () => vi.waitFor(() => expect(idle.length).toBe(1), { timeout: 20_000 });

describe("tokenizing code in idle time", () => {
  it("stops when the deadline leaves no room and reads as the whole block tokenized at once", async () => {
    const done = vi.fn();
    tokenizeWhenIdle(LONG_CODE, "ts", done);
    await waitForIdleRequest();

    // No room at all: nothing is tokenized, the work waits for the next idle period.
    runIdle(0.5);
    expect(idle).toHaveLength(1);
    // A little room: one slice, not the whole block.
    runIdle(3);
    expect(done).not.toHaveBeenCalled();
    expect(idle).toHaveLength(1);

    let callbacks = 2;
    while (idle.length > 0 && callbacks < 2000) {
      runIdle(3);
      callbacks += 1;
    }
    expect(callbacks).toBeGreaterThan(3);
    expect(done).toHaveBeenCalledTimes(1);
    const highlighter = await createCodeHighlighter();
    addGrammars(highlighter, (await grammarsFor("ts"))!);
    expect(done.mock.calls[0]![0]).toEqual(tokenizeCode(highlighter, LONG_CODE, "ts").lines);
  }, 30_000);

  it("tokenizes waiting blocks in a whole idle period, dropping cancelled blocks and unknown languages", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const unknown = vi.fn();
    tokenizeWhenIdle("let a = 1;", "ts", first);
    const cancel = tokenizeWhenIdle("let b = 2;", "ts", second);
    tokenizeWhenIdle("x", "no-such-language", unknown);
    await waitForIdleRequest();
    cancel();
    runIdle(45);
    expect(first).toHaveBeenCalledTimes(1);
    const [line] = first.mock.calls[0]![0] as [string, string, string][][];
    expect(line![0]).toEqual(["let", "#D73A49", "#F97583"]);
    expect(line!.map(([text]) => text).join("")).toBe("let a = 1;");
    expect(second).not.toHaveBeenCalled();
    // An unknown language is answered with nothing to colour.
    expect(unknown).toHaveBeenCalledWith(null);
    expect(idle).toHaveLength(0);
  }, 30_000);
});
