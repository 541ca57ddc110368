import { afterEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import ReactMarkdown, { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import MarkdownRenderer, { clearSettledBlockCache } from "./MarkdownRenderer";
import { markdownTree, parseAhead, treeElement } from "./pipeline";
import { splitMarkdownBlocks } from "./streaming";

afterEach(() => clearSettledBlockCache());

// Answer shapes whose rendering depends on text far from the cut: a fence or
// math block still open, a list continued after a blank line, a table's
// delimiter row, a setext heading's underline.
const SHAPES: Array<[string, string]> = [
  ["headings", "# Title\n\nIntro line.\n\n## Part two\n\nSetext\n===\n\nText after **bold** and `code`.\n"],
  ["lists", "- one\n- two\n\n- loose three\n\n1. first\n\n   more of first\n2) other\n\nAfter the list.\n"],
  ["code fences", "Intro\n\n```ts\nfunction f() {\n\n  return 1;\n}\n```\n\n~~~\nraw ``` inside\n~~~\n\n    indented code\n\nEnd."],
  ["tables", "| case | cost |\n|---|:---:|\n| best | O(1) |\n| worst | O(log n) |\n\nText.\n\n| a |\n|---|\n| 1 |"],
  ["math", "Energy $$E=mc^2$$ inline.\n\n$$\n\\sum_{i=1}^{n} i\n\n= \\frac{n(n+1)}{2}\n$$\n\nAfter the formula."],
  ["quotes and links", "> quoted\n> more\n\nSee [docs](https://example.com) and <https://example.org>.\n\n---\n\nLast."],
  ["raw html and unsafe links", "<b>raw</b> text\n\n<!-- a\n\nb -->\n\n[x](javascript:alert(1))\n\n<script>alert(1)</script>\n\nDone."],
];

/** The markup of `text` rendered whole, as a settled answer. */
function wholeMarkup(text: string): string {
  clearSettledBlockCache();
  const view = render(<MarkdownRenderer>{text}</MarkdownRenderer>);
  const markup = view.container.innerHTML;
  view.unmount();
  return markup;
}

/** Streams `text` in pieces of `step` characters; `stopAt` ends the stream early. */
function streamedMarkup(text: string, step: number, stopAt = text.length): string {
  clearSettledBlockCache();
  let end = Math.min(step, stopAt);
  const view = render(<MarkdownRenderer isStreaming>{text.slice(0, end)}</MarkdownRenderer>);
  while (end < stopAt) {
    end = Math.min(stopAt, end + step);
    view.rerender(<MarkdownRenderer isStreaming>{text.slice(0, end)}</MarkdownRenderer>);
  }
  view.rerender(<MarkdownRenderer>{text.slice(0, stopAt)}</MarkdownRenderer>);
  const markup = view.container.innerHTML;
  view.unmount();
  return markup;
}

describe("a streamed answer", () => {
  it.each(SHAPES)("%s: ends with the same DOM as the whole text, at any piece size", (_name, text) => {
    const whole = wholeMarkup(text);
    for (const step of [1, 3, 7, 16]) {
      expect(streamedMarkup(text, step), `pieces of ${step}`).toBe(whole);
    }
  });

  it.each(SHAPES)("%s: stopped part-way, shows what had arrived as the whole of it", (_name, text) => {
    for (let stopAt = 5; stopAt < text.length; stopAt += 11) {
      expect(streamedMarkup(text, 4, stopAt), `stopped at ${stopAt}`).toBe(wholeMarkup(text.slice(0, stopAt)));
    }
  });

  it("keeps the DOM of settled blocks while the last one grows", () => {
    const text = SHAPES.map(([, t]) => t).join("\n\n");
    const view = render(<MarkdownRenderer isStreaming>{text.slice(0, 200)}</MarkdownRenderer>);
    const first = view.container.firstElementChild;
    for (let end = 210; end <= text.length; end += 10) {
      view.rerender(<MarkdownRenderer isStreaming>{text.slice(0, end)}</MarkdownRenderer>);
    }
    view.rerender(<MarkdownRenderer>{text}</MarkdownRenderer>);
    expect(view.container.firstElementChild).toBe(first);
    expect(view.container.textContent).toContain("Done.");
  });
});

describe("the parsing pipeline", () => {
  // The renderer's settings as the stock component takes them: the pipeline,
  // set up once, must render exactly what the component renders.
  const schema = {
    ...defaultSchema,
    attributes: { ...defaultSchema.attributes, code: [["className", /^language-./, "math-inline", "math-display"]] },
  };
  const reference = (text: string) =>
    renderToStaticMarkup(
      ReactMarkdown({
        children: text,
        remarkPlugins: [remarkGfm, [remarkMath, { singleDollarTextMath: false }]],
        rehypePlugins: [
          [rehypeSanitize, schema],
          [rehypeKatex, { throwOnError: false, trust: false, strict: "ignore" }],
        ],
        skipHtml: true,
        urlTransform: defaultUrlTransform,
      } as Parameters<typeof ReactMarkdown>[0]),
    );

  it.each([
    ...SHAPES,
    ["hostile", '<img src=x onerror="alert(1)">\n\n![p](javascript:alert(2))\n\n[d](data:text/html,x)\n\n$$\\href{javascript:alert(3)}{x}$$'],
    ["footnotes and references", "Claim[^1] and [ref][r].\n\n[^1]: Source.\n\n[r]: https://example.com \"T\""],
  ])("%s renders as the stock component does", (_name, text) => {
    expect(renderToStaticMarkup(treeElement(markdownTree(text), {}))).toBe(reference(text));
  });

  const alone = (text: string) => renderToStaticMarkup(treeElement(markdownTree(text), {}));

  it.each(SHAPES)("%s: blocks parsed in one go render as each does alone", (_name, text) => {
    const blocks = splitMarkdownBlocks(text);
    parseAhead([]);
    const expected = blocks.map(alone);
    parseAhead(blocks);
    const trees = blocks.map((block) => markdownTree(block));
    // The trees came from the one parse: their places are in the joined text.
    expect(trees.slice(1).some((tree) => (tree.children[0]?.position?.start.offset ?? 0) > 0)).toBe(true);
    expect(trees.map((tree) => renderToStaticMarkup(treeElement(tree, {})))).toEqual(expected);
  });

  it.each([
    ["a block that the next text continues", ["- item\n\n", "  continued"]],
    ["a text without a blank line at its end", ["A line\n", "next line"]],
    ["an open fence", ["```\ncode\n\n", "Not code."]],
  ])("%s: each text is parsed alone", (_name, texts) => {
    parseAhead([]);
    const expected = texts.map(alone);
    parseAhead(texts);
    expect(texts.map(alone)).toEqual(expected);
  });
});

describe("a streamed block settling", () => {
  // Enough blocks to fill several runs of blocks, with lists and emphasis.
  const text = Array.from({ length: 75 }, (_, i) => (i % 3 === 2 ? `- item ${i}\n- more **${i}**` : `Paragraph ${i} with *some* text.`)).join("\n\n");

  it("keeps the element each block was first shown with, from its first piece to the end", () => {
    const view = render(<MarkdownRenderer isStreaming>{text.slice(0, 4)}</MarkdownRenderer>);
    const firstShown: Element[] = [];
    const note = () => {
      // Blocks after the first run sit in their run's element.
      const shown = [...view.container.children].flatMap((el) =>
        el.classList.contains("qv-markdown-run") ? [...el.children] : [el],
      );
      // The growing block is the last element; every earlier one was noted when it was growing.
      shown.forEach((el, i) => {
        if (firstShown[i] === undefined) firstShown[i] = el;
      });
      return shown;
    };
    note();
    for (let end = 9; end < text.length; end += 5) {
      view.rerender(<MarkdownRenderer isStreaming>{text.slice(0, end)}</MarkdownRenderer>);
      note();
    }
    view.rerender(<MarkdownRenderer>{text}</MarkdownRenderer>);
    const shown = note();
    expect(shown).toHaveLength(75);
    shown.forEach((el, i) => expect(el, `block ${i}`).toBe(firstShown[i]));
  });

  it("keeps the DOM of code blocks, tables and links as their block settles", () => {
    // Each case: an answer's earlier text, then the block that settles. A
    // code block settles with its fence closed (it grew with the fence
    // closed for it); the others settle with the text they grew with.
    const cases: Array<[string, string, string]> = [
      ["code", "Intro.\n\n", "```ts\nconst a = 1;\nconst b = 2;\n```"],
      ["open code", "Intro.\n\n", "```py\nx = 1\n"],
      ["table", "Intro.\n\n", "| case | cost |\n|---|---|\n| best | O(1) |"],
      ["link", "Intro.\n\n", "See [docs](https://example.com) and <https://example.org> now."],
    ];
    for (const [name, before, block] of cases) {
      clearSettledBlockCache();
      const view = render(<MarkdownRenderer isStreaming>{before}</MarkdownRenderer>);
      for (let end = 1; end <= block.length; end += 1) {
        view.rerender(<MarkdownRenderer isStreaming>{before + block.slice(0, end)}</MarkdownRenderer>);
      }
      const growing = [...view.container.querySelectorAll("*")];
      view.rerender(<MarkdownRenderer>{before + block}</MarkdownRenderer>);
      const settled = [...view.container.querySelectorAll("*")];
      expect(settled, name).toHaveLength(growing.length);
      settled.forEach((el, i) => expect(el, `${name}: element ${i} (${el.tagName})`).toBe(growing[i]));
      view.unmount();
    }
  });

});
