/**
 * The wiki's documents (the notes searched during interviews) and their
 * chunks, each chunk with its embedding vector stored as JSON text.
 */
import { getDatabase, loadedDatabase, type SqlRunner } from "@/lib/database/client";
import { hashContent } from "@/lib/wiki/hash";

export interface WikiDocument {
  id: number;
  title: string;
  source_name: string;
  content: string;
  content_hash: string;
  created_at: string;
  updated_at: string;
}

/** A chunk as search reads it: with its document's title and source, and its stored vector text. */
export interface WikiChunkRow {
  id: number;
  document_id: number;
  chunk_index: number;
  text: string;
  document_title: string;
  source_name: string;
}

export interface StoredWikiChunkRow extends WikiChunkRow {
  /** The vector as JSON text. */
  embedding: string;
}

export interface NewWikiChunk {
  chunkIndex: number;
  text: string;
  vector: number[];
}

const DOCUMENT_COLUMNS = "id, title, source_name, content, content_hash, created_at, updated_at";

function requireTitle(title: string): string {
  const trimmed = (title ?? "").trim();
  if (trimmed === "") throw new Error("Document title cannot be empty");
  return trimmed;
}

function requireContent(content: string): string {
  const trimmed = (content ?? "").trim();
  if (trimmed === "") throw new Error("Document content cannot be empty");
  return trimmed;
}

/** Every wiki document, most recently updated first. */
export async function getAllWikiDocuments(): Promise<WikiDocument[]> {
  const db = await getDatabase();
  return db.select<WikiDocument>(`SELECT ${DOCUMENT_COLUMNS} FROM wiki_documents ORDER BY updated_at DESC, id DESC`);
}

async function documentById(runner: SqlRunner, id: number): Promise<WikiDocument | null> {
  const rows = await runner.select<WikiDocument>(`SELECT ${DOCUMENT_COLUMNS} FROM wiki_documents WHERE id = ?`, [id]);
  return rows[0] ?? null;
}

export async function getWikiDocumentById(id: number): Promise<WikiDocument | null> {
  return documentById(await getDatabase(), id);
}

/** The first document whose source name equals the trimmed name. */
export async function getWikiDocumentBySourceName(name: string): Promise<WikiDocument | null> {
  const db = loadedDatabase() ?? (await getDatabase());
  const rows = await db.select<WikiDocument>(
    `SELECT ${DOCUMENT_COLUMNS} FROM wiki_documents WHERE source_name = ? LIMIT 1`,
    [(name ?? "").trim()],
  );
  return rows[0] ?? null;
}

/**
 * Chunk rows with their stored vector text: of one document by position, or
 * of all documents by insertion.
 */
export async function getWikiChunks(documentId?: number): Promise<StoredWikiChunkRow[]> {
  const db = await getDatabase();
  const base = `SELECT c.id, c.document_id, c.chunk_index, c.text, c.embedding, d.title AS document_title, d.source_name
    FROM wiki_chunks c JOIN wiki_documents d ON d.id = c.document_id`;
  return documentId === undefined
    ? db.select<StoredWikiChunkRow>(`${base} ORDER BY c.id ASC`)
    : db.select<StoredWikiChunkRow>(`${base} WHERE c.document_id = ? ORDER BY c.chunk_index ASC`, [documentId]);
}

/** The length of the document's first stored vector, or null when it has no chunks. */
export async function getWikiDocumentVectorLength(documentId: number): Promise<number | null> {
  const db = await getDatabase();
  const rows = await db.select<{ embedding: string }>(
    "SELECT embedding FROM wiki_chunks WHERE document_id = ? ORDER BY chunk_index ASC LIMIT 1",
    [documentId],
  );
  if (!rows[0]) return null;
  const parsed: unknown = JSON.parse(rows[0].embedding);
  return Array.isArray(parsed) ? parsed.length : 0;
}

export async function createWikiDocument(title: string, sourceName: string | undefined, content: string): Promise<WikiDocument> {
  const db = await getDatabase();
  return insertDocument(db, title, sourceName, content);
}

async function insertDocument(
  runner: SqlRunner,
  title: string,
  sourceName: string | undefined,
  content: string,
): Promise<WikiDocument> {
  const cleanTitle = requireTitle(title);
  const cleanContent = requireContent(content);
  const source = sourceName !== undefined && sourceName.trim() !== "" ? sourceName.trim() : cleanTitle;
  const result = await runner.execute(
    "INSERT INTO wiki_documents (title, source_name, content, content_hash) VALUES (?, ?, ?, ?)",
    [cleanTitle, source, cleanContent, hashContent(cleanContent)],
  );
  const created = await documentById(runner, result.lastInsertId);
  if (!created) throw new Error("Failed to retrieve created wiki document");
  return created;
}

export async function updateWikiDocumentContent(id: number, content: string, title?: string): Promise<WikiDocument> {
  const db = await getDatabase();
  return updateDocument(db, id, content, title);
}

async function updateDocument(runner: SqlRunner, id: number, content: string, title?: string): Promise<WikiDocument> {
  const cleanContent = requireContent(content);
  const hash = hashContent(cleanContent);
  if (title !== undefined) {
    await runner.execute(
      "UPDATE wiki_documents SET content = ?, content_hash = ?, title = ?, updated_at = datetime('now') WHERE id = ?",
      [cleanContent, hash, requireTitle(title), id],
    );
  } else {
    await runner.execute(
      "UPDATE wiki_documents SET content = ?, content_hash = ?, updated_at = datetime('now') WHERE id = ?",
      [cleanContent, hash, id],
    );
  }
  const updated = await documentById(runner, id);
  if (!updated) throw new Error("Wiki document not found after update");
  return updated;
}

async function writeChunks(runner: SqlRunner, documentId: number, chunks: readonly NewWikiChunk[]): Promise<void> {
  await runner.execute("DELETE FROM wiki_chunks WHERE document_id = ?", [documentId]);
  for (const chunk of chunks) {
    await runner.execute("INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (?, ?, ?, ?)", [
      documentId,
      chunk.chunkIndex,
      chunk.text,
      JSON.stringify(chunk.vector),
    ]);
  }
  await runner.execute("UPDATE wiki_documents SET updated_at = datetime('now') WHERE id = ?", [documentId]);
}

/**
 * Replaces every chunk of the document in one transaction: a failure half-way
 * (or a second replacement at the same time) never leaves mixed or missing chunks.
 */
export async function replaceWikiChunks(documentId: number, chunks: readonly NewWikiChunk[]): Promise<void> {
  const db = await getDatabase();
  await db.transaction((tx) => writeChunks(tx, documentId, chunks));
}

/**
 * Writes a document's new text and its chunks together: updates the document
 * `existingId` (title and content) or, without one, creates it. Nothing is
 * written when any statement fails.
 */
export async function storeWikiDocumentWithChunks(input: {
  existingId: number | null;
  title: string;
  sourceName: string;
  content: string;
  chunks: readonly NewWikiChunk[];
}): Promise<WikiDocument> {
  const db = await getDatabase();
  return db.transaction(async (tx) => {
    const document =
      input.existingId !== null
        ? await updateDocument(tx, input.existingId, input.content, input.title)
        : await insertDocument(tx, input.title, input.sourceName, input.content);
    await writeChunks(tx, document.id, input.chunks);
    return document;
  });
}

/** Deletes the document's chunks and the document, in one transaction. */
export async function deleteWikiDocument(id: number): Promise<void> {
  const db = await getDatabase();
  await db.transaction(async (tx) => {
    await tx.execute("DELETE FROM wiki_chunks WHERE document_id = ?", [id]);
    const result = await tx.execute("DELETE FROM wiki_documents WHERE id = ?", [id]);
    if (result.rowsAffected === 0) throw new Error("Wiki document not found");
  });
}

export async function getWikiChunkCount(): Promise<number> {
  const db = await getDatabase();
  const rows = await db.select<{ count: unknown }>("SELECT COUNT(*) AS count FROM wiki_chunks");
  return Number(rows[0]?.count ?? 0) || 0;
}
