/** The knowledge base's settings record: the single row of `interview_settings`. */
import { getDatabase } from "@/lib/database/client";

/** The on-device embedding engine's model name. */
export const LOCAL_EMBEDDING_MODEL = "sentence-transformers/all-MiniLM-L6-v2";

export interface InterviewSettings {
  ragEnabled: boolean;
  embeddingModel: string;
  wikiSyncPath: string;
  wikiSyncEnabled: boolean;
}

export const DEFAULT_INTERVIEW_SETTINGS: InterviewSettings = {
  ragEnabled: true,
  embeddingModel: LOCAL_EMBEDDING_MODEL,
  wikiSyncPath: "",
  wikiSyncEnabled: false,
};

interface SettingsRow {
  id: number;
  rag_enabled: unknown;
  embedding_model: unknown;
  wiki_sync_path: unknown;
  wiki_sync_enabled: unknown;
}

/** Creates the row with the defaults when it is missing; an existing row is left alone. */
export async function ensureSettingsRow(): Promise<void> {
  const db = await getDatabase();
  await db.execute("INSERT OR IGNORE INTO interview_settings (id, rag_enabled, embedding_model) VALUES (1, 1, ?)", [
    LOCAL_EMBEDDING_MODEL,
  ]);
}

export async function getInterviewSettings(): Promise<InterviewSettings> {
  await ensureSettingsRow();
  const db = await getDatabase();
  const rows = await db.select<SettingsRow>(
    "SELECT id, rag_enabled, embedding_model, wiki_sync_path, wiki_sync_enabled FROM interview_settings WHERE id = 1",
  );
  const row = rows[0];
  if (!row) return { ...DEFAULT_INTERVIEW_SETTINGS };
  const model = typeof row.embedding_model === "string" ? row.embedding_model : "";
  return {
    ragEnabled: Number(row.rag_enabled) === 1,
    embeddingModel: model !== "" ? model : LOCAL_EMBEDDING_MODEL,
    wikiSyncPath: typeof row.wiki_sync_path === "string" ? row.wiki_sync_path : "",
    wikiSyncEnabled: Number(row.wiki_sync_enabled) === 1,
  };
}
