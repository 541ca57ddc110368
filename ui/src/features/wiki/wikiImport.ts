/** Importing wiki files into the knowledge base: a selection of the folder, picked files, and changed files. */
import { errorText } from "@/lib/core";
import type { ProgressCallback } from "@/lib/embeddings/embedTexts";
import { ingestWikiDocumentBySource } from "@/lib/wiki/ingest";
import { readWikiFiles, readWikiFilesAbsolute, type WikiFile } from "./wikiCommands";
import { normalizeWikiPath } from "./wikiTree";

export interface WikiImportResult {
  imported: number;
  skipped: number;
  failed: number;
  totalChunks: number;
  /** "path: message" per failed file. */
  errors: string[];
}

export interface WikiSyncResult {
  updated: number;
  skipped: number;
  failed: number;
  totalChunks: number;
}

/** A document's title: the file name without a final ".md". */
export function titleFromPath(path: string): string {
  return (path.split("/").pop() ?? path).replace(/\.md$/i, "");
}

export async function ingestFiles(files: readonly WikiFile[], onProgress?: ProgressCallback): Promise<WikiImportResult> {
  const result: WikiImportResult = { imported: 0, skipped: 0, failed: 0, totalChunks: 0, errors: [] };
  for (const file of files) {
    const path = normalizeWikiPath(file.relative_path);
    onProgress?.(`Importing ${path}…`);
    try {
      const outcome = await ingestWikiDocumentBySource(titleFromPath(path), path, file.content, onProgress);
      if (outcome.skipped) {
        result.skipped += 1;
      } else {
        result.imported += 1;
        result.totalChunks += outcome.chunkCount;
      }
    } catch (error) {
      result.failed += 1;
      result.errors.push(`${path}: ${errorText(error)}`);
    }
  }
  onProgress?.("Import complete.");
  return result;
}

export async function importWikiSelection(
  folder: string,
  paths: readonly string[],
  onProgress?: ProgressCallback,
): Promise<WikiImportResult> {
  if (paths.length === 0) throw new Error("Select at least one file or folder to import");
  onProgress?.(`Reading ${paths.length} file(s)…`);
  return ingestFiles(await readWikiFiles(folder, paths), onProgress);
}

export async function importWikiAbsoluteFiles(paths: readonly string[], onProgress?: ProgressCallback): Promise<WikiImportResult> {
  if (paths.length === 0) throw new Error("Select at least one markdown file");
  onProgress?.(`Reading ${paths.length} file(s)…`);
  return ingestFiles(await readWikiFilesAbsolute(paths), onProgress);
}

/** Re-imports files of the folder that changed on disk; files deleted from disk keep their documents. */
export async function syncWikiFilesByPath(paths: readonly string[], folder: string): Promise<WikiSyncResult> {
  const result: WikiSyncResult = { updated: 0, skipped: 0, failed: 0, totalChunks: 0 };
  const normalized = paths.map((p) => p.replace(/\\/g, "/"));
  if (normalized.length === 0) return result;
  for (const file of await readWikiFiles(folder, normalized)) {
    const path = file.relative_path.replace(/\\/g, "/");
    try {
      const outcome = await ingestWikiDocumentBySource(titleFromPath(path), path, file.content);
      if (outcome.skipped) {
        result.skipped += 1;
      } else {
        result.updated += 1;
        result.totalChunks += outcome.chunkCount;
      }
    } catch (error) {
      result.failed += 1;
      console.error(`Failed to sync wiki file ${path}:`, errorText(error));
    }
  }
  return result;
}
