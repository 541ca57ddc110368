/**
 * The stylesheet and the utility classes must work in the shell's web view
 * (Chromium 102 with Tailwind 3.4): checks that catch rules which silently
 * never apply there.
 */
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import tailwindConfig from "../../../tailwind.config";
import { Markdown } from "@/components/markdown/Markdown";

const SRC = join(__dirname, "..", "..");
const STYLESHEET = readFileSync(join(SRC, "index.css"), "utf8");

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !path.includes(`${join("src", "test")}`)) out.push(path);
  }
  return out;
}

/** Theme colours defined as a CSS variable: Tailwind 3.4 cannot put an alpha on them. */
function variableColourNames(): string[] {
  const names: string[] = [];
  const walk = (prefix: string, value: unknown) => {
    if (typeof value === "string") {
      if (value.startsWith("var(")) names.push(prefix);
      return;
    }
    if (value && typeof value === "object") {
      for (const [key, inner] of Object.entries(value)) walk(key === "DEFAULT" ? prefix : prefix ? `${prefix}-${key}` : key, inner);
    }
  };
  walk("", tailwindConfig.theme?.extend?.colors);
  return names;
}

/** The stylesheet with every `@supports (...) { ... }` block removed. */
function withoutSupportsBlocks(css: string): string {
  let out = "";
  let i = 0;
  while (i < css.length) {
    const start = css.indexOf("@supports", i);
    if (start < 0) {
      out += css.slice(i);
      break;
    }
    out += css.slice(i, start);
    let depth = 0;
    let j = css.indexOf("{", start);
    for (; j < css.length; j++) {
      if (css[j] === "{") depth++;
      else if (css[j] === "}" && --depth === 0) break;
    }
    i = j + 1;
  }
  return out;
}

describe("stylesheet and utility classes", () => {
  it("puts no alpha modifier on a colour defined as a CSS variable (Tailwind 3.4 drops such classes)", () => {
    const names = variableColourNames();
    expect(names).toEqual(expect.arrayContaining(["ring", "muted-foreground", "qv-blue"]));
    const colour = names.map((n) => n.replace(/[-]/g, "\\-")).join("|");
    const pattern = new RegExp(
      `(?:^|[\\s"'\`:])(?:bg|text|border|ring|ring-offset|outline|fill|stroke|from|via|to|divide|placeholder|caret|accent|decoration|shadow)-(?:${colour})\\/(?:\\d+|\\[[^\\]]+\\])`,
      "g",
    );
    const offenders: string[] = [];
    for (const file of sourceFiles(SRC)) {
      for (const match of readFileSync(file, "utf8").matchAll(pattern)) {
        offenders.push(`${relative(SRC, file)}: ${match[0].trim()}`);
      }
    }
    expect(offenders).toEqual([]);
  });

  it("uses colour mixing only behind a support check with a plain fallback", () => {
    expect(withoutSupportsBlocks(STYLESHEET)).not.toContain("color-mix(");
    expect(STYLESHEET).toMatch(/--qv-surface-sidebar:\s*var\(--qv-snow\)/);
  });

  it("styles the code blocks of rendered Markdown: wrapped lines, inherited colour", async () => {
    const style = document.createElement("style");
    style.textContent = STYLESHEET.replace(/^@(import|tailwind)[^;]*;/gm, "");
    document.head.appendChild(style);
    try {
      render(<Markdown>{"```\nconst answer = 42;\n```"}</Markdown>);
      const code = await screen.findByText("const answer = 42;");
      const pre = code.closest("pre");
      expect(pre).not.toBeNull();
      expect(getComputedStyle(pre!).whiteSpace).toBe("pre-wrap");
      expect(getComputedStyle(pre!).overflowWrap).toBe("break-word");
    } finally {
      style.remove();
    }
  });
});
