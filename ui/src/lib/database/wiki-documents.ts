/** Reading the wiki's documents (the notes searched during interviews). */
import { getDatabase } from "@/lib/database/client";

export interface WikiDocument {
  id: number;
  title: string;
  source_name: string;
  content: string;
  content_hash: string;
  created_at: string;
  updated_at: string;
}

/** Every wiki document, most recently updated first. */
export async function getAllWikiDocuments(): Promise<WikiDocument[]> {
  const db = await getDatabase();
  return db.select<WikiDocument>("SELECT * FROM wiki_documents ORDER BY updated_at DESC, id DESC");
}
