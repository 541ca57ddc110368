/**
 * Importing a preparation document as the active context profile: read it,
 * decide how it reaches the answers, index it in the wiki when it is to be
 * searched, store the profile and activate it.
 */
import {
  createContextProfile,
  getActiveContextProfile,
  setActiveContextProfile,
  type ContextProfile,
  type ContextStrategy,
} from "@/lib/database/context-profiles";
import { parsePrepDocument } from "@/lib/profiles/aiParse";
import { resolveContextStrategy } from "@/lib/profiles/prompt";
import { ingestWikiDocument as ingestIntoWiki } from "@/lib/wiki/ingest";

/** Stores a whole document in the wiki, cut and embedded for search. */
export type WikiDocumentIngest = (input: {
  title: string;
  sourceName?: string;
  content: string;
}) => Promise<{ documentId: number; chunkCount: number }>;

let ingestWikiDocument: WikiDocumentIngest = ingestIntoWiki;

/** Replaces the wiki's document ingestion (tests); `null` restores it. */
export function setWikiDocumentIngest(ingest: WikiDocumentIngest | null): void {
  ingestWikiDocument = ingest ?? ingestIntoWiki;
}

export const EMBEDDINGS_SKIPPED_NOTE = "Embeddings unavailable — saved with full prep text instead of RAG index.";

export interface PrepImportOptions {
  content: string;
  fileName?: string;
  contextStrategy?: ContextStrategy;
  useLlmParse?: boolean;
}

/** Imports the document as a new profile of type "interview_prep" and makes it the active one. */
export async function importPrepMarkdownProfile(options: PrepImportOptions): Promise<ContextProfile> {
  const content = (options.content ?? "").trim();
  const parsed = await parsePrepDocument(content, options.fileName, options.useLlmParse ?? true);
  const requested = options.contextStrategy ?? parsed.recommendedStrategy;
  let mode = resolveContextStrategy(requested, parsed.totalChars);

  let wikiDocumentId: number | null = null;
  let indexFailed = false;
  if (mode === "rag") {
    try {
      const ingested = await ingestWikiDocument({ title: parsed.name, sourceName: options.fileName, content });
      wikiDocumentId = ingested.documentId;
    } catch (error) {
      console.warn("RAG ingest failed, falling back to full context:", error instanceof Error ? error.message : String(error));
      mode = "full";
      indexFailed = true;
    }
  }

  const briefPrefix = parsed.interview_brief !== "" ? `Interview brief: ${parsed.interview_brief}\n\n` : "";
  const created = await createContextProfile({
    name: parsed.name,
    jobDescription: parsed.job_description,
    resume: parsed.resume,
    prepNotes: mode === "full" ? briefPrefix + content : briefPrefix.trim(),
    wikiDocumentId: mode === "full" ? null : wikiDocumentId,
    contextStrategy: mode === "full" ? "full" : requested === "rag" ? "rag" : "auto",
    profileType: "interview_prep",
  });
  await setActiveContextProfile(created.id);
  const active = await getActiveContextProfile();
  if (!active) throw new Error("Failed to activate imported prep profile");
  if (indexFailed) console.info(EMBEDDINGS_SKIPPED_NOTE);
  return active;
}
