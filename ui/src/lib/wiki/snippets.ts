/** The excerpt block of an answer's system prompt. */
import type { WikiSearchHit } from "@/lib/wiki/fusion";

export function formatWikiSnippets(hits: readonly WikiSearchHit[]): string {
  const blocks = hits.map((hit, i) => `[Prep ${i + 1}] ${hit.documentTitle} (score ${hit.score.toFixed(2)})\n${hit.text}`);
  return ["Relevant prep document excerpts (use silently as factual grounding):", ...blocks].join("\n\n");
}
