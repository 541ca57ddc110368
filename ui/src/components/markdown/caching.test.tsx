import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import MarkdownRenderer, { MarkdownBlock, SETTLED_CACHE_BLOCKS, clearSettledBlockCache, warmUpParser } from "./MarkdownRenderer";
import { markdownTree } from "./pipeline";
import { splitGrownMarkdown, splitMarkdownBlocks, type MarkdownSplit } from "./streaming";

// The real parser, watched: every call is one block parsed.
vi.mock("./pipeline", async (importOriginal) => {
  const real = await importOriginal<typeof import("./pipeline")>();
  return { ...real, markdownTree: vi.fn(real.markdownTree) };
});

const parse = vi.mocked(markdownTree);
const parsedTexts = () => parse.mock.calls.map(([text]) => text);

beforeEach(() => {
  clearSettledBlockCache();
  parse.mockClear();
});
afterEach(() => clearSettledBlockCache());

describe("cutting a growing answer", () => {
  // Texts whose cut depends on how a line ends or on lines far back.
  const texts = [
    "# Title\n\nFirst **bold** line.\n\n## Next\n\nSecond.\n\nThird.\n\nFourth.",
    "Intro\n\nMore\n\n1\n\nAfter the number.\n\n1. a list\n\n2) more list\n\n- dash\n\n-x not a list\n\nEnd.",
    "A\n\nB\n\n```py\ndef f():\n\nx = 1\n````\n\nstill code\n```\n\nAfter.\n\n~~~\na\n\nb\n~~~\n\nC",
    "A\n\nB\n\n$$\na\n\nb\n$$\n\nText\n\n<!-- hidden\n\nstill hidden -->\n\n<pre>\nx\n\ny\n</pre>\n\nShown.",
    "A\n\nB\n\n> quote\n\n> more\n\nC\n\n    code\n\nD\n\nSee [docs][d].\n\nMore.\n\n[d]: https://example.com\n\nEnd.",
    "One\r\n\r\nTwo\r\n\r\nThree\r\n\r\nFour",
    // What a reference definition looks like may end far from where it began, after a "]" or right after one.
    "A\n\nx] y\n\n[open\n\nC\n\nD\n\nmore]: here\n\nE",
    "A\n\nB\n\nC\n\n[ref]: https://example.com\n\nD",
    "A\n\nB a[i]: x\n\nC\n\nD",
  ];

  it.each([1, 3, 10])("gives the same blocks as cutting the whole text, %i characters at a time", (step) => {
    for (const text of texts) {
      let split: MarkdownSplit | null = null;
      for (let end = 0; end <= text.length; end = end === text.length ? end + 1 : Math.min(text.length, end + step)) {
        const prefix = text.slice(0, end);
        split = splitGrownMarkdown(split, prefix);
        expect(split.blocks, JSON.stringify(prefix)).toEqual(splitMarkdownBlocks(prefix));
      }
    }
  });

  it("cuts a text that does not extend the previous one from scratch", () => {
    const first = splitGrownMarkdown(null, "A\n\nB\n\nC\n\nD");
    expect(splitGrownMarkdown(first, "X\n\nB\n\nC\n\nD").blocks).toEqual(["X\n\n", "B\n\n", "C\n\n", "D"]);
    expect(splitGrownMarkdown(first, "A\n\nB").blocks).toEqual(["A\n\n", "B"]);
  });

  it("keeps the earlier blocks' strings", () => {
    const first = splitGrownMarkdown(null, "A\n\nB\n\nC\n\nD");
    const next = splitGrownMarkdown(first, "A\n\nB\n\nC\n\nDone\n\nE");
    expect(next.blocks.slice(0, 2)).toEqual(first.blocks.slice(0, 2));
  });
});

describe("rendering settled blocks once", () => {
  const settled = "# Heading\n\nFirst paragraph with a [link](https://example.com).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";

  it("parses only the growing block when a piece arrives", () => {
    const { container, rerender } = render(<MarkdownRenderer isStreaming>{`${settled}Grow`}</MarkdownRenderer>);
    expect(parsedTexts()).toHaveLength(4);
    parse.mockClear();
    rerender(<MarkdownRenderer isStreaming>{`${settled}Growing more`}</MarkdownRenderer>);
    expect(parsedTexts()).toEqual(["Growing more"]);
    parse.mockClear();
    // The end of the stream settles the last block with the tree it was last
    // shown with: nothing is parsed again.
    const streamed = container.innerHTML;
    rerender(<MarkdownRenderer>{`${settled}Growing more`}</MarkdownRenderer>);
    expect(parsedTexts()).toEqual([]);
    expect(container.innerHTML).toBe(streamed);
    // A block whose text changed at the end (an unclosed fence) is parsed.
    rerender(<MarkdownRenderer isStreaming>{`${settled}\`\`\`py\nx = 1`}</MarkdownRenderer>);
    parse.mockClear();
    rerender(<MarkdownRenderer>{`${settled}\`\`\`py\nx = 1`}</MarkdownRenderer>);
    expect(parsedTexts()).toEqual(["```py\nx = 1"]);
  });

  it("settles a block that only lacked its closing blank line without parsing it again", () => {
    const table = "| a | b |\n|---|---|\n| 1 | 2 |";
    const { container, rerender } = render(<MarkdownRenderer isStreaming>{`Intro.\n\n${table}`}</MarkdownRenderer>);
    const shown = container.querySelector("table");
    parse.mockClear();
    rerender(<MarkdownRenderer isStreaming>{`Intro.\n\n${table}\n \n\nNext`}</MarkdownRenderer>);
    expect(parsedTexts()).toEqual(["Next"]);
    expect(container.querySelector("table")).toBe(shown);
    // Anything more than white space is parsed.
    rerender(<MarkdownRenderer isStreaming>{`Intro.\n\n${table}\n\nNext line`}</MarkdownRenderer>);
    parse.mockClear();
    rerender(<MarkdownRenderer isStreaming>{`Intro.\n\n${table}\n\nNext line.\n\nLast`}</MarkdownRenderer>);
    expect(parsedTexts()).toEqual(["Next line.\n\n", "Last"]);
  });

  it("shows an answer again without parsing it, exactly as before", () => {
    const text = `${settled}Last line.`;
    const first = render(<MarkdownRenderer>{text}</MarkdownRenderer>);
    const markup = first.container.innerHTML;
    first.unmount();
    parse.mockClear();
    const again = render(<MarkdownRenderer>{text}</MarkdownRenderer>);
    expect(parsedTexts()).toEqual([]);
    expect(again.container.innerHTML).toBe(markup);
    clearSettledBlockCache();
    expect(renderToStaticMarkup(<MarkdownRenderer>{text}</MarkdownRenderer>)).toBe(markup);
  });

  it("keeps a bounded number of blocks, forgetting the least recently shown", () => {
    const block = (i: number) => `Block ${i}.`;
    for (let i = 0; i <= SETTLED_CACHE_BLOCKS; i += 1) renderToStaticMarkup(<MarkdownBlock text={block(i)} isStreaming={false} />);
    parse.mockClear();
    renderToStaticMarkup(<MarkdownBlock text={block(SETTLED_CACHE_BLOCKS)} isStreaming={false} />);
    renderToStaticMarkup(<MarkdownBlock text={block(1)} isStreaming={false} />);
    expect(parsedTexts()).toEqual([]);
    renderToStaticMarkup(<MarkdownBlock text={block(0)} isStreaming={false} />);
    expect(parsedTexts()).toEqual([block(0)]);
  });
});

describe("warming the parser up", () => {
  it("parses only while the page is idle, a slice at a time, and once per page", () => {
    const idle: Array<(deadline: IdleDeadline) => void> = [];
    vi.stubGlobal("requestIdleCallback", (run: (deadline: IdleDeadline) => void) => idle.push(run));
    vi.stubGlobal("cancelIdleCallback", () => {});
    try {
      const slice = (ms: number) => {
        let left = ms;
        idle.shift()!({ didTimeout: false, timeRemaining: () => (left -= 1) });
      };
      warmUpParser();
      expect(parsedTexts()).toEqual([]);
      // A period too short for a block parses nothing and waits for the next one.
      slice(2);
      expect(parsedTexts()).toEqual([]);
      slice(5);
      expect(parsedTexts()).toHaveLength(2);
      while (idle.length > 0) slice(50);
      const parsed = parse.mock.calls.length;
      expect(parsed).toBeGreaterThan(2);
      warmUpParser();
      expect(idle).toEqual([]);
      expect(parse.mock.calls).toHaveLength(parsed);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
