/**
 * Putting documents into the wiki: cut them into chunks, embed the chunks in
 * batches and store them with their vectors.
 */
import {
  createWikiDocument,
  getWikiDocumentBySourceName,
  getWikiDocumentVectorLength,
  replaceWikiChunks,
  storeWikiDocumentWithChunks,
  type NewWikiChunk,
} from "@/lib/database/wiki-documents";
import { getInterviewSettings } from "@/lib/database/interview-settings";
import { embedTexts, type ProgressCallback } from "@/lib/embeddings/embedTexts";
import { vectorFitsEngine } from "@/lib/embeddings/engines";
import { chunkText } from "@/lib/wiki/chunking";
import { hashContent } from "@/lib/wiki/hash";
import { invalidateWikiIndexCache, isWikiIndexSource } from "@/lib/wiki/indexDocument";

/** Chunks per embedding request. */
export const EMBEDDING_BATCH_SIZE = 16;

/**
 * Longest document the wiki takes (about 550 chunks): longer texts would hold
 * the page for long stretches while they cross the bridge and are embedded.
 */
export const WIKI_DOCUMENT_MAX_CHARS = 1_000_000;

function checkDocumentSize(content: string): void {
  const length = (content ?? "").trim().length;
  if (length > WIKI_DOCUMENT_MAX_CHARS) {
    throw new Error(
      `Document is too large (${length.toLocaleString("en-US")} characters); the limit is ${WIKI_DOCUMENT_MAX_CHARS.toLocaleString("en-US")}.`,
    );
  }
}

/** Gives the window's event loop one turn. */
function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Cuts and embeds the text; nothing is stored. */
export async function embedChunks(text: string, model: string, onProgress?: ProgressCallback): Promise<NewWikiChunk[]> {
  const chunks = chunkText(text);
  if (chunks.length === 0) throw new Error("No text chunks were generated from this document");
  const vectors: number[][] = [];
  for (let start = 0; start < chunks.length; start += EMBEDDING_BATCH_SIZE) {
    const batch = chunks.slice(start, start + EMBEDDING_BATCH_SIZE);
    onProgress?.(`Embedding chunks ${start + 1}–${start + batch.length} of ${chunks.length}…`);
    vectors.push(...(await embedTexts(batch, model, onProgress)));
    await yieldToEventLoop();
  }
  if (vectors.length !== chunks.length) throw new Error("Embedding count did not match chunk count");
  return chunks.map((chunk, i) => ({ chunkIndex: i, text: chunk, vector: vectors[i]! }));
}

/** Embeds the text and replaces the document's chunks with the result; returns the chunk count. */
export async function embedAndStoreChunks(
  documentId: number,
  text: string,
  model: string,
  onProgress?: ProgressCallback,
): Promise<number> {
  const chunks = await embedChunks(text, model, onProgress);
  await replaceWikiChunks(documentId, chunks);
  return chunks.length;
}

function invalidateWhenIndex(sourceName: string): void {
  if (isWikiIndexSource(sourceName.replace(/\\/g, "/"))) invalidateWikiIndexCache();
}

/** Ingestions of one source name in this window run one after the other. */
const sourceQueues = new Map<string, Promise<unknown>>();

function serialisedBySource<T>(sourceName: string, task: () => Promise<T>): Promise<T> {
  const previous = sourceQueues.get(sourceName) ?? Promise.resolve();
  const run = previous.then(task, task);
  const tail = run.catch(() => undefined);
  sourceQueues.set(sourceName, tail);
  void tail.then(() => {
    if (sourceQueues.get(sourceName) === tail) sourceQueues.delete(sourceName);
  });
  return run;
}

/** A new document (made every time, also for a known source name), embedded and stored. */
export async function ingestWikiDocument(input: {
  title: string;
  sourceName?: string;
  content: string;
}): Promise<{ documentId: number; chunkCount: number }> {
  checkDocumentSize(input.content);
  const settings = await getInterviewSettings();
  const document = await createWikiDocument(input.title, input.sourceName, input.content);
  const chunkCount = await embedAndStoreChunks(document.id, input.content, settings.embeddingModel);
  invalidateWhenIndex(input.sourceName ?? input.title);
  return { documentId: document.id, chunkCount };
}

export interface SourceIngestResult {
  documentId: number;
  chunkCount: number;
  skipped: boolean;
}

/**
 * The document of a source (a wiki file): skipped when its trimmed text is
 * unchanged and its chunks were made by the current engine; otherwise
 * embedded first and then stored with its chunks in one transaction, so a
 * failure leaves the previous text and chunks in place.
 */
export function ingestWikiDocumentBySource(
  title: string,
  sourceName: string,
  content: string,
  onProgress?: ProgressCallback,
): Promise<SourceIngestResult> {
  const source = (sourceName ?? "").trim();
  return serialisedBySource(source, async () => {
    checkDocumentSize(content);
    const existing = await getWikiDocumentBySourceName(source);
    const settings = await getInterviewSettings();
    if (existing && existing.content_hash === hashContent((content ?? "").trim())) {
      const length = await getWikiDocumentVectorLength(existing.id);
      if (length !== null && vectorFitsEngine(length, settings.embeddingModel)) {
        return { documentId: existing.id, chunkCount: 0, skipped: true };
      }
    }
    const chunks = await embedChunks(content, settings.embeddingModel, onProgress);
    const document = await storeWikiDocumentWithChunks({
      existingId: existing?.id ?? null,
      title,
      sourceName: source,
      content,
      chunks,
    });
    invalidateWhenIndex(source);
    return { documentId: document.id, chunkCount: chunks.length, skipped: false };
  });
}
