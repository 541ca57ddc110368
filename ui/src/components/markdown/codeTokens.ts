/**
 * Turning code into coloured tokens with a light and a dark theme: the one
 * tokenizer behind the highlighting worker and the page's own fallback. The
 * engine and both themes are bundled; grammars are handed in by the page.
 */
import type { GrammarState, HighlighterCore, LanguageRegistration } from "shiki/core";
import { createHighlighterCore } from "shiki/core";
import { createOnigurumaEngine } from "shiki/engine/oniguruma";
import githubDark from "shiki/themes/github-dark.mjs";
import githubLight from "shiki/themes/github-light.mjs";
import { ensureResponseBytes } from "./responseBytes";

/** One token: its text and its colour in the light and the dark theme (`#rgb[a]` / `#rrggbb[aa]`). */
export type CodeToken = readonly [text: string, light: string, dark: string];
export type CodeLine = readonly CodeToken[];

const THEMES = { light: "github-light", dark: "github-dark" } as const;

/** A highlighter with the engine and both themes, and no grammar yet. */
export function createCodeHighlighter(): Promise<HighlighterCore> {
  ensureResponseBytes();
  return createHighlighterCore({
    themes: [githubLight, githubDark],
    langs: [],
    engine: createOnigurumaEngine(import("shiki/wasm")),
  });
}

/** Adds the grammars it does not have yet (a language with the ones it embeds). */
export function addGrammars(highlighter: HighlighterCore, grammars: readonly LanguageRegistration[]): void {
  const loaded = new Set(highlighter.getLoadedLanguages());
  const missing = grammars.filter((grammar) => !loaded.has(grammar.name));
  if (missing.length > 0) highlighter.loadLanguageSync(missing);
}

/**
 * Tokenizes `code` as `lang` (a loaded grammar), carrying on from `state`
 * when given (a slice of a longer block), and returns its lines and the
 * grammar state after its last line. Throws for a language not loaded.
 */
export function tokenizeCode(
  highlighter: HighlighterCore,
  code: string,
  lang: string,
  state?: GrammarState,
): { lines: CodeLine[]; state: GrammarState | undefined } {
  const result = highlighter.codeToTokens(code, { lang, themes: THEMES, defaultColor: false, grammarState: state });
  const lines = result.tokens.map((line) =>
    line.map((token): CodeToken => [token.content, token.htmlStyle?.["--shiki-light"] ?? "", token.htmlStyle?.["--shiki-dark"] ?? ""]),
  );
  return { lines, state: result.grammarState };
}
