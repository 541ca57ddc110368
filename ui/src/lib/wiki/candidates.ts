/**
 * The chunks a search ranks, with their vectors parsed, kept per window
 * between questions. Each search first reads a small fingerprint of the stored
 * chunks (count, highest id, latest document update); chunk ids only grow, so
 * any import, re-embedding or deletion, in this window or another, changes it
 * and the rows are read again. Reading every vector through the bridge and
 * parsing it again for every question would cost far more than the ranking.
 *
 * The vectors are kept at the precision the engines give them (single
 * precision, nine significant digits): every bit of a float32 survives, and
 * the text that crosses the bridge to the core for every question is a third
 * shorter than with the seventeen digits of the widened doubles.
 */
import { getDatabase, loadedDatabase } from "@/lib/database/client";
import { getWikiChunks, type WikiChunkRow } from "@/lib/database/wiki-documents";

export interface SearchCandidates {
  rows: WikiChunkRow[];
  /** The stored vectors at single precision, in row order. */
  vectors: number[][];
}

/** The vector at single precision: the shortest text that reads back to each float32. */
export function toSinglePrecision(vector: readonly number[]): number[] {
  return vector.map((x) => (Number.isFinite(x) ? Number(Math.fround(x).toPrecision(9)) : x));
}

interface Entry extends SearchCandidates {
  fingerprint: string;
}

/** One entry per scope (all documents, or one document); the two most recent scopes stay. */
const cache = new Map<string, Entry>();
const MAX_SCOPES = 2;

/** The fingerprint of the stored chunks of the scope (all documents, or one document). */
export async function candidatesFingerprint(documentId?: number): Promise<string> {
  const db = loadedDatabase() ?? (await getDatabase());
  const where = documentId === undefined ? "" : " WHERE c.document_id = ?";
  const rows = await db.select<{ n: unknown; top: unknown; touched: unknown }>(
    `SELECT COUNT(*) AS n, MAX(c.id) AS top, MAX(d.updated_at) AS touched
       FROM wiki_chunks c JOIN wiki_documents d ON d.id = c.document_id${where}`,
    documentId === undefined ? [] : [documentId],
  );
  const row = rows[0];
  return `${Number(row?.n ?? 0)}:${String(row?.top ?? "")}:${String(row?.touched ?? "")}`;
}

/**
 * The rows and parsed vectors of the scope; a stored vector that is not JSON
 * fails the read. `fingerprint` is the scope's fingerprint when the caller
 * has started reading it already.
 */
export async function getSearchCandidates(documentId?: number, fingerprint?: Promise<string>): Promise<SearchCandidates> {
  const scope = documentId === undefined ? "all" : String(documentId);
  const current = await (fingerprint ?? candidatesFingerprint(documentId));
  const hit = cache.get(scope);
  if (hit && hit.fingerprint === current) {
    cache.delete(scope);
    cache.set(scope, hit);
    return hit;
  }
  // The fingerprint starts with the count: without chunks there is nothing to read.
  const stored = current.startsWith("0:") ? [] : await getWikiChunks(documentId);
  const vectors = stored.map((row) => toSinglePrecision(JSON.parse(row.embedding) as number[]));
  const rows: WikiChunkRow[] = stored.map(({ embedding: _embedding, ...row }) => row);
  const entry: Entry = { fingerprint: current, rows, vectors };
  cache.delete(scope);
  cache.set(scope, entry);
  while (cache.size > MAX_SCOPES) cache.delete(cache.keys().next().value as string);
  return entry;
}

export function clearSearchCandidatesForTests(): void {
  cache.clear();
}
