/**
 * What the page and the highlighting worker say to each other. The worker
 * answers with tokens (text and colours), never markup: the page builds the
 * code's elements itself.
 */
import type { HighlighterCore, LanguageRegistration } from "shiki/core";
import { addGrammars, tokenizeCode, type CodeLine } from "./codeTokens";

/** The worker's first message: whether its engine and themes loaded. */
export type WorkerStatus = { kind: "ready" } | { kind: "failed"; message: string };

export interface HighlightRequest {
  id: number;
  lang: string;
  code: string;
  /** Grammars the worker has not been sent yet. */
  grammars?: LanguageRegistration[];
}

export type HighlightReply = { kind: "tokens"; id: number; lines: CodeLine[] } | { kind: "error"; id: number; message: string };

/** The worker's side: answers one request at a time. */
export function requestHandler(highlighter: HighlighterCore): (request: HighlightRequest) => HighlightReply {
  return ({ id, lang, code, grammars }) => {
    try {
      if (grammars) addGrammars(highlighter, grammars);
      return { kind: "tokens", id, lines: tokenizeCode(highlighter, code, lang).lines };
    } catch (error) {
      return { kind: "error", id, message: error instanceof Error ? error.message : String(error) };
    }
  };
}
