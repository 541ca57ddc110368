/** Cutting a document into overlapping chunks for embedding and search. */

/** Characters (UTF-16 code units) per chunk. */
export const CHUNK_SIZE = 2000;
/** Characters shared by consecutive chunks. */
export const CHUNK_OVERLAP = 200;

/**
 * Chunks begin at 0, 1,800, 3,600, …; every chunk but the last is 2,000
 * characters long. Boundaries fall on any character.
 */
export function chunkText(text: string): string[] {
  const normalized = text.replace(/\r\n/g, "\n").trim();
  if (normalized === "") return [];
  if (normalized.length <= CHUNK_SIZE) return [normalized];
  const chunks: string[] = [];
  let start = 0;
  for (;;) {
    const end = Math.min(start + CHUNK_SIZE, normalized.length);
    chunks.push(normalized.slice(start, end));
    if (end >= normalized.length) break;
    start = Math.max(end - CHUNK_OVERLAP, start + 1);
  }
  return chunks;
}
