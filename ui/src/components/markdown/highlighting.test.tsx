import { Blob as NodeBlob } from "node:buffer";
import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HighlighterCore } from "shiki/core";
import { CodeBlock } from "./CodeBlock";
import { createCodeHighlighter } from "./codeTokens";
import { grammarsFor } from "./grammars";
import { requestHandler, type HighlightReply, type HighlightRequest } from "./highlightProtocol";
import { cachedTokens, checkedLines, highlightCodeBlock, resetHighlightingForTests, type Highlighted } from "./highlighting";

let engine: Promise<HighlighterCore> | null = null;

/**
 * The highlighting worker run in this process: the real handler behind a
 * structured-clone boundary. `start` says how it comes up; replies can be
 * held back to be released by hand.
 */
class InProcessWorker {
  static start: "ready" | "failed" | "throws" = "ready";
  static last: InProcessWorker | null = null;
  /** Whether a new worker holds its replies from the start. */
  static hold = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  requests: HighlightRequest[] = [];
  held: (() => void)[] | null = InProcessWorker.hold ? [] : null;
  terminated = false;
  private handle: ((request: HighlightRequest) => HighlightReply) | null = null;

  constructor() {
    if (InProcessWorker.start === "throws") throw new Error("refused");
    InProcessWorker.last = this;
    engine ??= createCodeHighlighter();
    void engine.then((highlighter) => {
      // A fresh handler knows no grammars, as a fresh worker would.
      this.handle = requestHandler(highlighter);
      this.onmessage?.({ data: InProcessWorker.start === "ready" ? { kind: "ready" } : { kind: "failed", message: "no engine" } });
    });
  }
  postMessage(data: HighlightRequest): void {
    const request = structuredClone(data);
    this.requests.push(request);
    const reply = () => this.onmessage?.({ data: structuredClone(this.handle!(request)) });
    if (this.held) this.held.push(reply);
    else setTimeout(reply, 0);
  }
  release(): void {
    const waiting = this.held ?? [];
    this.held = [];
    for (const reply of waiting) reply();
  }
  terminate(): void {
    this.terminated = true;
  }
}

let idle: IdleRequestCallback[] = [];

beforeEach(() => {
  InProcessWorker.start = "ready";
  InProcessWorker.last = null;
  InProcessWorker.hold = false;
  idle = [];
  vi.stubGlobal("Worker", InProcessWorker);
  vi.stubGlobal("requestIdleCallback", (cb: IdleRequestCallback) => idle.push(cb));
  vi.stubGlobal("cancelIdleCallback", () => {});
  // The engine unpacks itself through a blob stream, which the test DOM's Blob lacks.
  vi.stubGlobal("Blob", NodeBlob);
  Object.assign(URL, { createObjectURL: () => "blob:worker", revokeObjectURL: () => {} });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  resetHighlightingForTests();
  vi.unstubAllGlobals();
});

const textOf = (h: Highlighted) => h.lines.map((line) => line.map(([text]) => text).join("")).join("\n");
const worker = () => InProcessWorker.last!;
const WAIT = { timeout: 20_000 };

describe("highlighting in the worker", () => {
  it("answers with coloured tokens of the block's text and sends each grammar once", async () => {
    const first = vi.fn<(h: Highlighted) => void>();
    highlightCodeBlock(first).update("const a = `x\n${b}`;", "ts", false);
    await waitFor(() => expect(first).toHaveBeenCalledTimes(1), WAIT);
    const shown = first.mock.calls[0]![0];
    expect(textOf(shown)).toBe("const a = `x\n${b}`;");
    expect(shown.lines[0]![0]).toEqual(["const", "#D73A49", "#F97583"]);
    expect(cachedTokens("const a = `x\n${b}`;", "ts")).toBe(shown);

    const second = vi.fn<(h: Highlighted) => void>();
    highlightCodeBlock(second).update("let b = 2;", "typescript", false);
    await waitFor(() => expect(second).toHaveBeenCalledTimes(1), WAIT);
    expect(worker().requests.map((r) => r.grammars?.map((g) => g.name))).toEqual([["typescript"], undefined]);
  }, 30_000);

  it("asks for a growing block's latest text only and drops an answer the block has outgrown", async () => {
    const show = vi.fn<(h: Highlighted) => void>();
    const block = highlightCodeBlock(show);
    block.update("x = 1", "python", true);
    await waitFor(() => expect(InProcessWorker.last?.requests).toHaveLength(1), WAIT);
    worker().held = [];
    block.update("x = 1\ny", "python", true);
    block.update("x = 1\ny = 2", "python", true);
    expect(worker().requests).toHaveLength(1);

    // The answer for a text the block still starts with is shown; then only the latest text is asked for.
    worker().release();
    await waitFor(() => expect(worker().requests).toHaveLength(2), WAIT);
    expect(show.mock.calls.map(([h]) => h.code)).toEqual(["x = 1"]);
    expect(worker().requests[1]!.code).toBe("x = 1\ny = 2");

    // The block's text changes under the answer in flight: that answer is stale.
    block.update("z = 3", "python", true);
    worker().release();
    await waitFor(() => expect(worker().requests).toHaveLength(3), WAIT);
    expect(show.mock.calls.map(([h]) => h.code)).toEqual(["x = 1"]);
    worker().release();
    await waitFor(() => expect(show).toHaveBeenCalledTimes(2), WAIT);
    expect(textOf(show.mock.calls[1]![0])).toBe("z = 3");
  }, 30_000);

  it("shows nothing for a language without a grammar and does not bother the worker", async () => {
    const show = vi.fn();
    highlightCodeBlock(show).update("whatever", "no-such-language", false);
    expect(await grammarsFor("no-such-language")).toBeNull();
    const known = vi.fn();
    highlightCodeBlock(known).update("a = 1", "python", false);
    await waitFor(() => expect(known).toHaveBeenCalled(), WAIT);
    expect(worker().requests.map((r) => r.lang)).toEqual(["python"]);
    expect(show).not.toHaveBeenCalled();
  }, 30_000);

  it("a block gone before its answer is shown nothing", async () => {
    InProcessWorker.hold = true;
    const show = vi.fn();
    const block = highlightCodeBlock(show);
    block.update("a = 1", "python", false);
    await waitFor(() => expect(InProcessWorker.last?.requests).toHaveLength(1), WAIT);
    block.dispose();
    worker().release();
    await new Promise((r) => setTimeout(r, 20));
    expect(show).not.toHaveBeenCalled();
  }, 30_000);
});

describe("highlighting without a worker", () => {
  it.each([
    ["the worker reports that its engine failed", () => (InProcessWorker.start = "failed")],
    ["the worker cannot be created", () => (InProcessWorker.start = "throws")],
  ])("colours settled blocks on the page in idle time when %s", async (_, breakIt) => {
    breakIt();
    const show = vi.fn<(h: Highlighted) => void>();
    const block = highlightCodeBlock(show);
    // A growing block stays plain: the page does not tokenize while an answer streams.
    block.update("let a = 1;", "ts", true);
    await new Promise((r) => setTimeout(r, 50));
    expect(idle).toHaveLength(0);

    block.update("let a = 1;", "ts", false);
    await waitFor(() => expect(idle).toHaveLength(1), WAIT);
    idle.shift()!({ didTimeout: false, timeRemaining: () => 45 });
    await waitFor(() => expect(show).toHaveBeenCalledTimes(1), WAIT);
    expect(show.mock.calls[0]![0].lines[0]![0]).toEqual(["let", "#D73A49", "#F97583"]);
    if (InProcessWorker.start === "failed") expect(worker().terminated).toBe(true);
  }, 30_000);

  it("moves to the page when the worker breaks, answering what was in flight with nothing", async () => {
    const first = vi.fn();
    highlightCodeBlock(first).update("a = 1", "python", false);
    await waitFor(() => expect(InProcessWorker.last?.requests).toHaveLength(1), WAIT);
    worker().held = [];
    const second = vi.fn();
    const block = highlightCodeBlock(second);
    block.update("b = 2", "python", false);
    await waitFor(() => expect(worker().requests).toHaveLength(2), WAIT);
    worker().onerror?.(new Event("error"));
    expect(worker().terminated).toBe(true);

    // The block asks again once its text changes; now the page answers.
    block.update("b = 3", "python", false);
    await waitFor(() => expect(idle).toHaveLength(1), WAIT);
    idle.shift()!({ didTimeout: false, timeRemaining: () => 45 });
    await waitFor(() => expect(second).toHaveBeenCalledTimes(1), WAIT);
    expect(textOf(second.mock.calls[0]![0])).toBe("b = 3");
    expect(worker().requests).toHaveLength(2);
  }, 30_000);
});

describe("checking the worker's tokens", () => {
  it.each([
    ["tokens that make up the text", [[["a", "#fff", "#000000"]], [["b", "#123", "#abcdef80"]]], "a\nb", [[["a", "#fff", "#000000"]], [["b", "#123", "#abcdef80"]]]],
    ["a colour that is not one is dropped", [[["a", "red;background:url(x)", "#000"]]], "a", [[["a", "", "#000"]]]],
    ["an empty block", [[]], "", [[]]],
    ["text that differs from the block's", [[["a", "#fff", "#000"]]], "ab", null],
    ["a lost line", [[["a", "#fff", "#000"]]], "a\n", null],
    ["markup instead of tokens", "<span>a</span>", "a", null],
    ["a token without text", [[[1, "#fff", "#000"]]], "1", null],
  ])("%s", (_, raw, code, expected) => {
    expect(checkedLines(raw, code)).toEqual(expected);
  });
});

describe("a code block", () => {
  it("shows plain text, then the same text coloured; while growing it keeps its colours and the new text plain", async () => {
    const code = "def f(x):\n    return x  # twice";
    const { container, rerender } = render(<CodeBlock code={code} language="python" isStreaming={true} />);
    const pre = () => container.querySelector("pre")!;
    expect(pre().textContent).toBe(code);
    await waitFor(() => expect(pre().dataset.highlighted).toBe("true"), WAIT);
    expect(pre().textContent).toBe(code);
    const keyword = [...pre().querySelectorAll("span")].find((span) => span.textContent === "def")!;
    expect(keyword.className).toBe("qv-tl-d73a49 qv-td-f97583");
    expect(getComputedStyle(keyword).color).toBe("rgb(215, 58, 73)");
    document.documentElement.classList.add("dark");
    expect(getComputedStyle(keyword).color).toBe("rgb(249, 117, 131)");
    document.documentElement.classList.remove("dark");

    worker().held = [];
    const grown = code + "\nprint(f(2))";
    rerender(<CodeBlock code={grown} language="python" isStreaming={true} />);
    expect(pre().textContent).toBe(grown);
    expect(pre().dataset.highlighted).toBe("true");
    expect(pre().lastChild?.lastChild?.textContent).toBe("\nprint(f(2))");
    await waitFor(() => expect(worker().requests).toHaveLength(2), WAIT);
    worker().release();
    await waitFor(() => expect([...pre().querySelectorAll("span")].some((s) => s.textContent === "print")).toBe(true), WAIT);
    expect(pre().textContent).toBe(grown);
    expect(screen.getByText("python")).toBeInTheDocument();
  }, 30_000);
});
