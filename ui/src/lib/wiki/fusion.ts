/** Reciprocal-rank fusion of the vector and keyword rankings, with a per-document limit. */
import type { WikiChunkRow } from "@/lib/database/wiki-documents";

export const RRF_K = 60;
export const MAX_CHUNKS_PER_DOCUMENT = 2;

export interface WikiSearchHit {
  chunkId: number;
  documentId: number;
  documentTitle: string;
  text: string;
  /** The fused score. */
  score: number;
}

/** What a row at rank `rank` (0 for the first) adds: 1 / (60 + rank + 1). */
export function rrfContribution(rank: number): number {
  return 1 / (RRF_K + rank + 1);
}

export function fuseHybridRankings(
  rows: readonly Pick<WikiChunkRow, "id" | "document_id" | "document_title" | "text">[],
  vectorRanking: readonly number[],
  keywordRanking: readonly number[],
  wanted: number,
  perDocumentLimit = MAX_CHUNKS_PER_DOCUMENT,
): WikiSearchHit[] {
  // A Map keeps first-insertion order: vector ranking first, then rows found only by keywords.
  const fused = new Map<number, number>();
  for (const ranking of [vectorRanking, keywordRanking]) {
    ranking.forEach((position, rank) => fused.set(position, (fused.get(position) ?? 0) + rrfContribution(rank)));
  }
  const order = [...fused.entries()].sort((a, b) => b[1] - a[1]);
  const perDocument = new Map<number, number>();
  const hits: WikiSearchHit[] = [];
  for (const [position, score] of order) {
    if (hits.length >= wanted) break;
    const row = rows[position];
    if (!row) continue;
    const taken = perDocument.get(row.document_id) ?? 0;
    if (taken >= perDocumentLimit) continue;
    perDocument.set(row.document_id, taken + 1);
    hits.push({ chunkId: row.id, documentId: row.document_id, documentTitle: row.document_title, text: row.text, score });
  }
  return hits;
}
