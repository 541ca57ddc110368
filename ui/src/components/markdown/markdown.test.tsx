import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactElement } from "react";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { FakeCore } from "@/test/core-fake";
import { setCoreBridge } from "@/lib/core";
import { Markdown } from "@/components/markdown/Markdown";
import { linkAction } from "./links";
import { renderToStaticMarkup } from "react-dom/server";
import MarkdownRenderer, { MarkdownBlock } from "./MarkdownRenderer";
import { closeIncompleteMarkdown, splitMarkdownBlocks } from "./streaming";

let fake: FakeCore;

beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
});

afterEach(() => setCoreBridge(null));

async function renderAnswer(text: string, props: { isStreaming?: boolean } = {}) {
  const view = render(<Markdown overlayAnswer {...props}>{text}</Markdown>);
  // The renderer loads on first use.
  await waitFor(() => expect(view.container.querySelector(".overlay-answer > :not(.whitespace-pre-wrap)")).not.toBeNull());
  return view;
}

describe("answer rendering", () => {
  it("renders hostile answers inert", async () => {
    const hostile = [
      "Lead line",
      "",
      "<script>window.__pwned = 1</script>",
      '<img src="x" onerror="window.__pwned = 2">',
      '<a href="#" onclick="window.__pwned = 3">raw link</a>',
      "[click me](javascript:window.__pwned=4)",
      "[data](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)",
      "![pic](javascript:window.__pwned=5)",
      "$$\\href{javascript:window.__pwned=6}{x}$$",
      "Inline <span onmouseover=\"window.__pwned = 7\">hover</span> text",
    ].join("\n\n");
    const { container } = await renderAnswer(hostile);

    expect(container.querySelector("script")).toBeNull();
    expect(container.querySelector("iframe, object, embed")).toBeNull();
    for (const element of Array.from(container.querySelectorAll("*"))) {
      for (const attr of Array.from(element.attributes)) {
        expect(attr.name.startsWith("on"), `${element.tagName} has ${attr.name}`).toBe(false);
        expect(/^\s*(javascript|data|vbscript):/i.test(attr.value), `${element.tagName} ${attr.name}=${attr.value}`).toBe(false);
      }
    }
    const link = screen.getByText("click me");
    expect(link.getAttribute("href")).toBeNull();
    fireEvent.click(link);
    fireEvent.click(screen.getByText("data"));
    expect(fake.callsOf("plugin:opener|open_url")).toHaveLength(0);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("opens web links in the system browser and keeps the page where it is", async () => {
    await renderAnswer("See [the docs](https://example.com/docs) or [mail](mailto:a@b.c).");
    const link = screen.getByText("the docs");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    fireEvent.click(screen.getByText("mail"));
    expect(fake.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://example.com/docs",
      "mailto:a@b.c",
    ]);
  });

  it("logs a failed open and does not throw", async () => {
    fake.on("plugin:opener|open_url", () => {
      throw "no browser";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderAnswer("[site](http://example.org)");
    fireEvent.click(screen.getByText("site"));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to open URL:", expect.anything()));
  });

  it("renders tables, math and code", async () => {
    const { container } = await renderAnswer(
      ["| a | b |", "|---|---|", "| 1 | 2 |", "", "Energy $$E=mc^2$$", "", "```ts", "const x = 1;", "```"].join("\n"),
    );
    expect(container.querySelector("table td")?.textContent).toBe("1");
    expect(container.querySelector(".katex")).not.toBeNull();
    expect(container.querySelector("[data-language='ts']")?.textContent).toContain("const x = 1;");
  });
});

describe("copy buttons", () => {
  it("copy a growing code block and table as they are when pressed", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const code = "```ts\nconst a = 1;\n";
    const table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    const view = await renderAnswer(`${code}\`\`\`\n\n${table}`, { isStreaming: true });
    const buttons = () => screen.getAllByRole("button", { name: "Copy to clipboard" });
    const copied = async (index: number) => {
      writeText.mockClear();
      fireEvent.click(buttons()[index]!);
      await waitFor(() => expect(writeText).toHaveBeenCalledTimes(1));
      return writeText.mock.calls[0]![0];
    };
    expect(await copied(1)).toBe("a\tb\n1\t2");
    view.rerender(
      <Markdown overlayAnswer isStreaming>
        {`${code}\`\`\`\n\n${table}| 3 | 4 |\n`}
      </Markdown>,
    );
    expect(await copied(1)).toBe("a\tb\n1\t2\n3\t4");
    view.rerender(<Markdown overlayAnswer isStreaming>{`${code}const b = 2;\n`}</Markdown>);
    expect(await copied(0)).toBe("const a = 1;\nconst b = 2;");
  });
});

describe("link policy", () => {
  it.each([
    ["https://example.com", "open-external"],
    ["http://example.com/a?b=c", "open-external"],
    ["mailto:someone@example.com", "open-external"],
    ["  HTTPS://EXAMPLE.COM  ", "open-external"],
    ["javascript:alert(1)", "inert"],
    [" JavaScript:alert(1)", "inert"],
    ["data:text/html,<script>alert(1)</script>", "inert"],
    ["vbscript:msgbox(1)", "inert"],
    ["file:///etc/passwd", "inert"],
    ["ftp://example.com", "inert"],
    ["quorvel://settings", "inert"],
    ["/relative/path", "inert"],
    ["#anchor", "inert"],
    ["", "inert"],
    [undefined, "inert"],
  ])("%s -> %s", (href, action) => {
    expect(linkAction(href)).toBe(action);
  });
});

describe("streaming text", () => {
  it.each([
    ["```js\nconst a", "```js\nconst a\n```"],
    ["done\n```\ncode\n```\n", "done\n```\ncode\n```\n"],
    ["formula $$x^2", "formula $$x^2$$"],
    ["plain", "plain"],
  ])("%j -> %j", (input, output) => {
    expect(closeIncompleteMarkdown(input)).toBe(output);
  });
});

describe("answers rendered block by block", () => {
  // Each case: the text and the number of blocks it is cut into.
  const cases: Array<[string, string, number]> = [
    ["paragraphs and headings", "# Title\n\nFirst **bold** line.\n\n## Next\n\nSecond.", 4],
    ["loose list stays one list", "- one\n\n- two\n\n1) three\n\n2) four\n\nAfter.", 2],
    ["list item continued after a blank line", "1. Step\n\n   More about the step.\n\n       indented code\n\nEnd.", 2],
    ["fenced code with blank lines", "Intro\n\n```py\ndef f():\n\nx = 1\n````\n\nstill code\n```\n\nAfter.", 3],
    ["tilde fence", "~~~\na\n\nb\n~~~\n\nAfter.", 2],
    ["display math with blank lines", "$$\na\n\nb\n$$\n\nEnergy $$E=mc^2$$ inline\n\nEnd.", 3],
    ["quote over blank lines", "> one\n\n> two\n\nAfter.", 2],
    ["table and rule", "| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\nSetext\n===\n\n    code", 3],
    ["comment over blank lines", "Text\n\n<!-- hidden\n\nstill hidden -->\n\nShown.", 3],
    ["pre block over blank lines", "<pre>\nx\n\ny\n</pre>\n\nShown.", 2],
    ["reference links are never cut", "See [docs][d].\n\nMore.\n\n[d]: https://example.com", 1],
    ["footnotes are never cut", "Claim[^1].\n\nMore.\n\n[^1]: Source.", 1],
    ["windows line ends", "One\r\n\r\nTwo\r\n", 2],
  ];

  it.each(cases)("%s renders as the whole text does", (_name, text, count) => {
    const blocks = splitMarkdownBlocks(text);
    expect(blocks.join("")).toBe(text);
    expect(blocks).toHaveLength(count);
    // Line breaks between top-level elements are layout-neutral.
    const markup = (node: ReactElement) => renderToStaticMarkup(node).replace(/>\s+</g, "><").trim();
    const whole = markup(<MarkdownBlock text={text} isStreaming={false} />);
    expect(markup(<MarkdownRenderer>{text}</MarkdownRenderer>)).toBe(whole);
  });

  it("every prefix of a streamed answer is cut without losing text", () => {
    const text = cases.map(([, t]) => t).join("\n\n");
    for (let i = 0; i <= text.length; i += 1) {
      expect(splitMarkdownBlocks(text.slice(0, i)).join("")).toBe(text.slice(0, i));
    }
  });

  it("re-parses only the growing block while streaming", async () => {
    const settled = "# Heading\n\nFirst paragraph.\n\n";
    const { container, rerender } = render(<Markdown isStreaming>{`${settled}Grow`}</Markdown>);
    await waitFor(() => expect(container.querySelector("h1")).not.toBeNull());
    const heading = container.querySelector("h1");
    rerender(<Markdown isStreaming>{`${settled}Growing more`}</Markdown>);
    expect(container.querySelector("h1")).toBe(heading);
    expect(container.textContent).toContain("Growing more");
  });
});
