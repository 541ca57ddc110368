/**
 * The knowledge-base commands of the core for tests: embeddings made from the
 * words of a text (texts sharing words get similar vectors) and the cosine
 * ranking of "search_similar_embeddings", on the shared `fakeBridge`.
 */
import { setCoreBridge } from "@/lib/core";
import { updateInterviewSettings } from "@/lib/database/interview-settings";
import { resetLocalEmbeddingModelForTests } from "@/lib/embeddings/embedTexts";
import { LOCAL_EMBEDDING_MODEL } from "@/lib/embeddings/engines";
import { clearSearchCandidatesForTests } from "@/lib/wiki/candidates";
import { invalidateWikiIndexCache } from "@/lib/wiki/indexDocument";
import { fakeBridge, type FakeBridge } from "@/test/bridge-fake";
import { installSqlCore, type SqlFake } from "@/test/sql-fake";

/** A unit vector of `size` numbers counting the text's words by bucket. */
export function wordVector(text: string, size = 384): number[] {
  const vector = new Array<number>(size).fill(0);
  for (const word of text.toLowerCase().match(/[a-z0-9]+/g) ?? []) {
    let h = 7;
    for (let i = 0; i < word.length; i++) h = (h * 31 + word.charCodeAt(i)) >>> 0;
    vector[h % size]! += 1;
  }
  const norm = Math.hypot(...vector);
  return norm === 0 ? vector : vector.map((x) => x / norm);
}

/** Cosine ranking as the core does it: 0 for other lengths or zero norms, ties in candidate order. */
export function rankSimilar(query: number[], candidates: number[][], topK: number): { indices: number[]; scores: number[] } {
  const cosine = (a: number[], b: number[]) => {
    if (a.length === 0 || a.length !== b.length) return 0;
    let dot = 0, na = 0, nb = 0;
    for (let i = 0; i < a.length; i++) {
      dot += a[i]! * b[i]!;
      na += a[i]! * a[i]!;
      nb += b[i]! * b[i]!;
    }
    return na === 0 || nb === 0 ? 0 : dot / Math.sqrt(na * nb);
  };
  const scored = candidates.map((c, index) => ({ index, score: cosine(query, c) })).sort((a, b) => b.score - a.score);
  const top = scored.slice(0, Math.min(candidates.length, Math.max(topK, 1)));
  return { indices: top.map((s) => s.index), scores: top.map((s) => s.score) };
}

/** Installs the embedding and similarity commands; returns the texts each engine embedded. */
export function installWikiCommands(bridge: FakeBridge): { localTexts: string[][]; cloudTexts: string[][] } {
  const seen = { localTexts: [] as string[][], cloudTexts: [] as string[][] };
  bridge.on("ensure_local_embedding_model", () => null);
  bridge.on("create_local_embeddings", (args) => {
    const texts = (args.request as { texts: string[] }).texts;
    seen.localTexts.push(texts);
    return texts.map((t) => wordVector(t));
  });
  bridge.on("embeddings_via_backend", (args) => {
    const texts = args.texts as string[];
    seen.cloudTexts.push(texts);
    return texts.map((t) => wordVector(t, 1536));
  });
  bridge.on("search_similar_embeddings", (args) => {
    const request = args.request as { query_embedding: number[]; candidates: number[][]; top_k: number };
    return rankSimilar(request.query_embedding, request.candidates, request.top_k);
  });
  return seen;
}

/**
 * A fresh core for knowledge-base tests: the shared fake bridge on a new
 * in-memory SQLite, the embedding and similarity commands, the window's
 * caches emptied and the local engine chosen.
 */
export async function installWikiTestCore(): Promise<{ sql: SqlFake; embedded: ReturnType<typeof installWikiCommands> }> {
  setCoreBridge(fakeBridge);
  resetLocalEmbeddingModelForTests();
  invalidateWikiIndexCache();
  clearSearchCandidatesForTests();
  const sql = await installSqlCore();
  const embedded = installWikiCommands(fakeBridge);
  await updateInterviewSettings({ embeddingModel: LOCAL_EMBEDDING_MODEL });
  return { sql, embedded };
}
