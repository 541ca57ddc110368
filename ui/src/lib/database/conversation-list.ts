/**
 * Light reads of the saved conversations for lists: a page of rows at a time
 * with their message counts, never the messages themselves.
 */
import { getDatabase, type Row } from "@/lib/database/client";

export interface ConversationSummary {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
}

/** The fields a title search needs, for every conversation. */
export interface ConversationTitle {
  id: string;
  title: string;
  updatedAt: number;
}

const SUMMARY_COLUMNS =
  "c.id, c.title, c.created_at, c.updated_at, (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count";

/** Stays well under SQLite's limit on placeholders in one statement. */
const IN_CLAUSE_BATCH = 500;

function toSummary(row: Row): ConversationSummary {
  return {
    id: String(row.id),
    title: String(row.title),
    createdAt: Number(row.created_at),
    updatedAt: Number(row.updated_at),
    messageCount: Number(row.message_count ?? 0),
  };
}

/** One page of conversations, newest `updatedAt` first. */
export async function getConversationSummaries(limit: number, offset: number): Promise<ConversationSummary[]> {
  const db = await getDatabase();
  const rows = await db.select<Row>(
    `SELECT ${SUMMARY_COLUMNS} FROM conversations c ORDER BY c.updated_at DESC, c.id LIMIT ? OFFSET ?`,
    [limit, offset],
  );
  return rows.map(toSummary);
}

/** Id, title and time of every conversation, newest first (no messages, no counts). */
export async function getConversationTitles(): Promise<ConversationTitle[]> {
  const db = await getDatabase();
  const rows = await db.select<Row>("SELECT id, title, updated_at FROM conversations ORDER BY updated_at DESC, id");
  return rows.map((row) => ({ id: String(row.id), title: String(row.title), updatedAt: Number(row.updated_at) }));
}

/** The summaries of the given conversations, in the order of `ids`; ids without a row are left out. */
export async function getConversationSummariesByIds(ids: readonly string[]): Promise<ConversationSummary[]> {
  if (ids.length === 0) return [];
  const db = await getDatabase();
  const byId = new Map<string, ConversationSummary>();
  for (let start = 0; start < ids.length; start += IN_CLAUSE_BATCH) {
    const batch = ids.slice(start, start + IN_CLAUSE_BATCH);
    const rows = await db.select<Row>(
      `SELECT ${SUMMARY_COLUMNS} FROM conversations c WHERE c.id IN (${batch.map(() => "?").join(",")})`,
      batch,
    );
    for (const row of rows) byId.set(String(row.id), toSummary(row));
  }
  return ids.flatMap((id) => byId.get(id) ?? []);
}
