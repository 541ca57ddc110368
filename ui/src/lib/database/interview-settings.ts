/** The knowledge base's settings record: the single row of `interview_settings`. */
import { getDatabase, loadedDatabase } from "@/lib/database/client";
import { LOCAL_EMBEDDING_MODEL } from "@/lib/embeddings/engines";

export { LOCAL_EMBEDDING_MODEL };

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

const SELECT_SETTINGS =
  "SELECT id, rag_enabled, embedding_model, wiki_sync_path, wiki_sync_enabled FROM interview_settings WHERE id = 1";

/** The settings; the row is created with the defaults first when it is missing. */
export async function getInterviewSettings(): Promise<InterviewSettings> {
  const db = loadedDatabase() ?? (await getDatabase());
  let row = (await db.select<SettingsRow>(SELECT_SETTINGS))[0];
  if (!row) {
    await ensureSettingsRow();
    row = (await db.select<SettingsRow>(SELECT_SETTINGS))[0];
  }
  if (!row) return { ...DEFAULT_INTERVIEW_SETTINGS };
  const model = typeof row.embedding_model === "string" ? row.embedding_model : "";
  return {
    ragEnabled: Number(row.rag_enabled) === 1,
    embeddingModel: model !== "" ? model : LOCAL_EMBEDDING_MODEL,
    wikiSyncPath: typeof row.wiki_sync_path === "string" ? row.wiki_sync_path : "",
    wikiSyncEnabled: Number(row.wiki_sync_enabled) === 1,
  };
}

/**
 * Changes the given fields (false and the empty text count as values) and
 * writes the whole row; texts are stored trimmed, booleans as 1 or 0.
 */
export async function updateInterviewSettings(patch: Partial<InterviewSettings>): Promise<InterviewSettings> {
  const current = await getInterviewSettings();
  const next: InterviewSettings = {
    ragEnabled: patch.ragEnabled ?? current.ragEnabled,
    embeddingModel: patch.embeddingModel ?? current.embeddingModel,
    wikiSyncPath: patch.wikiSyncPath ?? current.wikiSyncPath,
    wikiSyncEnabled: patch.wikiSyncEnabled ?? current.wikiSyncEnabled,
  };
  const db = await getDatabase();
  await db.execute(
    "UPDATE interview_settings SET rag_enabled = ?, embedding_model = ?, wiki_sync_path = ?, wiki_sync_enabled = ? WHERE id = 1",
    [next.ragEnabled ? 1 : 0, next.embeddingModel.trim(), next.wikiSyncPath.trim(), next.wikiSyncEnabled ? 1 : 0],
  );
  return getInterviewSettings();
}
