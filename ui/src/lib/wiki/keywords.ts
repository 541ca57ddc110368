/** Keyword ranking of chunks: query words found in a chunk's path, title and opening text. */
import type { WikiChunkRow } from "@/lib/database/wiki-documents";

export const STOP_WORDS: ReadonlySet<string> = new Set([
  "a", "an", "the", "and", "or", "to", "of", "in", "on", "for", "with", "is", "are", "was",
  "were", "be", "me", "my", "you", "your", "about", "tell", "what", "how", "did", "do", "does",
]);

/** Characters of a chunk's text that keyword scoring reads. */
export const KEYWORD_TEXT_PREFIX = 1200;
export const KEYWORD_CANDIDATE_K = 20;

/** Lower-case words longer than two characters that are not stop words, in order, repeats kept. */
export function tokenizeQuery(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, " ")
    .split(/\s+/)
    .filter((token) => token.length > 2 && !STOP_WORDS.has(token));
}

type KeywordRow = Pick<WikiChunkRow, "document_title" | "source_name" | "text">;

export function scoreKeywordRow(row: KeywordRow, tokens: readonly string[], aliasPaths: ReadonlySet<string>): number {
  if (tokens.length === 0) return 0;
  const title = row.document_title ?? "";
  const source = row.source_name ?? "";
  const pathText = (source !== "" ? source : title).replace(/\\/g, "/").toLowerCase();
  const lowerTitle = title.toLowerCase();
  const searchText = [title, source, (row.text ?? "").slice(0, KEYWORD_TEXT_PREFIX)].join(" ").toLowerCase();
  let score = 0;
  for (const token of tokens) {
    if (pathText.includes(token)) score += 4;
    if (lowerTitle.includes(token)) score += 3;
    if (searchText.includes(token)) score += 1;
  }
  for (const alias of aliasPaths) {
    if (pathText.endsWith(alias.toLowerCase())) score += 6;
  }
  return score;
}

/** Positions of the best-scoring rows (score above 0), best first, ties in row order, at most 20. */
export function rankKeywordRows(
  rows: readonly KeywordRow[],
  tokens: readonly string[],
  aliasPaths: ReadonlySet<string>,
): number[] {
  const scored: { index: number; score: number }[] = [];
  rows.forEach((row, index) => {
    const score = scoreKeywordRow(row, tokens, aliasPaths);
    if (score > 0) scored.push({ index, score });
  });
  // Array.prototype.sort is stable: equal scores keep row order.
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, KEYWORD_CANDIDATE_K).map((s) => s.index);
}
