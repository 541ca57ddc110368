import { describe, expect, it } from "vitest";
import type { Element, Root } from "hast";
import { visit } from "unist-util-visit";
import { markdownTree, TREE_EXTENSIONS } from "./pipeline";

function links(tree: Root): string[] {
  const hrefs: string[] = [];
  visit(tree, "element", (node: Element) => {
    if (node.tagName === "a") hrefs.push(String(node.properties.href));
  });
  return hrefs;
}

describe("bare addresses", () => {
  // A text runs the address-linking pass only when its characters may make an
  // address; escapes and character references may make one out of others.
  it.each([
    ["see www.example.com today", "http://www.example.com"],
    ["see WWW.EXAMPLE.COM today", "http://WWW.EXAMPLE.COM"],
    ["go to https://example.com/a", "https://example.com/a"],
    ["write to me@example.com", "mailto:me@example.com"],
    ["write to mailto:me@example.com", "mailto:me@example.com"],
    ["see www&#46;example.com today", "http://www.example.com"],
    ["write to me&#64;example.com", "mailto:me@example.com"],
    ["see http\\://example.com/x today", "http://example.com/x"],
    ["- an item with http://example.com/x in it", "http://example.com/x"],
  ])("links %j", (text, href) => {
    expect(links(markdownTree(text))).toEqual([href]);
  });

  it.each(["plain words", "wwwexample com", "http example", "a [link](https://example.com) only"])(
    "leaves %j as written",
    (text) => {
      expect(links(markdownTree(text))).toEqual(text.includes("](") ? ["https://example.com"] : []);
    },
  );

  it("is the only pass a text may skip", () => {
    // Texts without an address skip the parser's tree transforms; a plugin
    // that brings another transform must not be skipped with it.
    expect(TREE_EXTENSIONS.filter((extension) => (extension.transforms ?? []).length > 0)).toHaveLength(1);
  });
});

describe("math", () => {
  const typeset = (text: string) => {
    let found = false;
    visit(markdownTree(text), "element", (node: Element) => {
      if ((node.properties.className as string[] | undefined)?.includes("katex")) found = true;
    });
    return found;
  };

  // Texts without math skip the typesetter; every way of writing math still reaches it.
  it.each([
    ["inline", "Energy $$E=mc^2$$ here"],
    ["display", "$$\nE=mc^2\n$$"],
    ["a math code block", "```math\nE=mc^2\n```"],
    ["a math code block named with character references", "```&#109;&#97;&#116;&#104;\nE=mc^2\n```"],
    ["a math code block in a list", "- item\n\n  ~~~math\n  x^2\n  ~~~"],
  ])("typesets %s", (_name, text) => {
    expect(typeset(text)).toBe(true);
  });

  it.each(["one $ dollar, two $ dollars", "```ts\nconst math = 1;\n```", "```Math\nx\n```"])("leaves %j as written", (text) => {
    expect(typeset(text)).toBe(false);
  });

  it("sanitises a text without math as one with math", () => {
    for (const tail of ["", " $$x$$"]) {
      const tree = markdownTree(`<img src="x" onerror="alert(1)"> [a](javascript:alert(1)) <b onclick="x()">b</b>${tail}`);
      visit(tree, "element", (node: Element) => {
        expect(node.tagName).not.toBe("img");
        expect(Object.keys(node.properties).filter((key) => key.startsWith("on"))).toEqual([]);
        if (node.tagName === "a") expect(String(node.properties.href ?? "")).not.toMatch(/javascript/);
      });
    }
  });
});
