import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { FakeCore } from "@/features/audio/fakeCore";
import { setCoreBridge } from "@/features/audio/core";
import { Markdown } from "@/features/overlay/Markdown";
import { linkAction } from "./links";
import { closeIncompleteMarkdown } from "./streaming";

let fake: FakeCore;

beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
});

afterEach(() => setCoreBridge(null));

async function renderAnswer(text: string, props: { isStreaming?: boolean } = {}) {
  const view = render(<Markdown overlayAnswer {...props}>{text}</Markdown>);
  // The renderer loads on first use.
  await waitFor(() => expect(view.container.querySelector(".overlay-answer > :not(.whitespace-pre-wrap)")).not.toBeNull(), {
    timeout: 10_000,
  });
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
