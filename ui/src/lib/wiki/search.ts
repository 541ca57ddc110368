/**
 * Hybrid search over the wiki for one question: the chunks ranked once by
 * vector similarity (scored by the core) and once by keywords, fused by
 * reciprocal rank, at most two per document.
 */
import { invoke } from "@/lib/core";
import { getInterviewSettings, type InterviewSettings } from "@/lib/database/interview-settings";
import { embedTexts } from "@/lib/embeddings/embedTexts";
import { candidatesFingerprint, getSearchCandidates, toSinglePrecision } from "@/lib/wiki/candidates";
import { fuseHybridRankings, MAX_CHUNKS_PER_DOCUMENT, type WikiSearchHit } from "@/lib/wiki/fusion";
import { buildAliasMap, findWikiIndexDocument, parseWikiIndex } from "@/lib/wiki/indexDocument";
import { rankKeywordRows, tokenizeQuery } from "@/lib/wiki/keywords";

export const DEFAULT_TOP_K = 8;
export const VECTOR_CANDIDATE_K = 20;

interface SimilarityResult {
  indices: number[];
  scores: number[];
}

/** Candidate positions ranked by cosine similarity to the query, best first. */
export async function rankByVector(query: number[], candidates: number[][], topK = VECTOR_CANDIDATE_K): Promise<number[]> {
  const result = await invoke<SimilarityResult>("search_similar_embeddings", {
    request: { query_embedding: query, candidates, top_k: topK },
  });
  return result?.indices ?? [];
}

/** The alias paths a question names: those of every alias equal to one of its words. */
async function aliasPathsFor(tokens: readonly string[]): Promise<Set<string>> {
  const index = await findWikiIndexDocument();
  const paths = new Set<string>();
  if (!index) return paths;
  const aliases = buildAliasMap(parseWikiIndex(index.content));
  for (const token of tokens) for (const path of aliases.get(token) ?? []) paths.add(path);
  return paths;
}

/**
 * Records how long one step of the last search took as a user-timing measure
 * ("wiki-search:<step>"), for the performance panel and the benchmark.
 */
function timed<T>(step: string, work: () => Promise<T>): Promise<T> {
  const start = performance.now();
  return work().then((value) => {
    const name = `wiki-search:${step}`;
    performance.clearMeasures?.(name);
    performance.measure?.(name, { start, end: performance.now() });
    return value;
  });
}

/**
 * The reads a search starts with, started before the search itself: the
 * settings, and the fingerprint of the chunks of all documents (a search of
 * one document reads its own).
 */
export interface WikiSearchReads {
  settings: Promise<InterviewSettings>;
  fingerprint: Promise<string>;
}

/** Starts a search's reads, given the settings read already on its way. */
export function startWikiSearchReads(settings: Promise<InterviewSettings> = getInterviewSettings()): WikiSearchReads {
  const fingerprint = candidatesFingerprint();
  // Taken by the search, if one comes.
  fingerprint.catch(() => {});
  return { settings, fingerprint };
}

/** The best chunks for `query`; `early` are its reads when they were started before (`startWikiSearchReads`). */
export function searchWikiForQuery(
  query: string,
  options: { documentId?: number; topK?: number } = {},
  early?: WikiSearchReads,
): Promise<WikiSearchHit[]> {
  const question = (query ?? "").trim();
  if (question === "") return Promise.resolve([]);
  return timed("total", () => search(question, options, early));
}

async function search(
  question: string,
  options: { documentId?: number; topK?: number },
  early: WikiSearchReads | undefined,
): Promise<WikiSearchHit[]> {
  // The settings and the stored chunks' fingerprint are read side by side:
  // each is a round trip to the core, and the answer waits for the search.
  const settingsRead = early?.settings ?? getInterviewSettings();
  const fingerprint =
    early && options.documentId === undefined ? early.fingerprint : candidatesFingerprint(options.documentId);
  fingerprint.catch(() => {});
  const settings = await settingsRead;
  if (!settings.ragEnabled) return [];
  const { rows, vectors } = await timed("load", () => getSearchCandidates(options.documentId, fingerprint));
  if (rows.length === 0) return [];
  const [queryVector] = await timed("embed", () => embedTexts([question], settings.embeddingModel));
  if (!queryVector) return [];
  const vectorRanking = await timed("vector", () => rankByVector(toSinglePrecision(queryVector), vectors));
  return timed("keywords-and-fusion", async () => {
    const tokens = tokenizeQuery(question);
    const keywordRanking = rankKeywordRows(rows, tokens, await aliasPathsFor(tokens));
    return fuseHybridRankings(rows, vectorRanking, keywordRanking, options.topK ?? DEFAULT_TOP_K, MAX_CHUNKS_PER_DOCUMENT);
  });
}
