/** The store of saved conversations and their messages. */
import { getDatabase, type Row, type SqlRunner, type SqlValue } from "@/lib/database/client";
import { CHAT_HISTORY_KEY, CHAT_HISTORY_MIGRATED_KEY } from "@/lib/settings/keys";
import { isPlainObject, safeLocalStorage } from "@/lib/settings/safe-storage";

export interface Attachment {
  id: string;
  name: string;
  type: string;
  base64: string;
  size: number;
}

export type ChatRole = "user" | "assistant" | "system";

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  timestamp: number;
  attachedFiles?: Attachment[];
}

export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ChatMessage[];
}

export interface MigrationResult {
  success: boolean;
  migratedCount: number;
  error?: string;
}

const ROLES: readonly string[] = ["user", "assistant", "system"];
/** Stays well under SQLite's limit on placeholders in one statement. */
const IN_CLAUSE_BATCH = 500;

const INSERT_CONVERSATION = "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)";
const INSERT_MESSAGE =
  "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, ?)";

function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

export function validateConversation(value: unknown): value is Conversation {
  if (!isPlainObject(value)) return false;
  if (!isNonEmptyText(value.id)) {
    console.error("Invalid conversation: missing or invalid id");
    return false;
  }
  if (!isNonEmptyText(value.title)) {
    console.error("Invalid conversation: missing or invalid title");
    return false;
  }
  if (!Array.isArray(value.messages)) {
    console.error("Invalid conversation: messages is not an array");
    return false;
  }
  return true;
}

export function validateMessage(value: unknown): value is ChatMessage {
  if (!isPlainObject(value)) return false;
  if (!isNonEmptyText(value.id)) {
    console.error("Invalid message: missing or invalid id");
    return false;
  }
  if (typeof value.role !== "string" || !ROLES.includes(value.role)) {
    console.error("Invalid message: missing or invalid role");
    return false;
  }
  if (typeof value.content !== "string") {
    console.error("Invalid message: content must be a string");
    return false;
  }
  if (typeof value.timestamp !== "number" || Number.isNaN(value.timestamp) || value.timestamp < 0) {
    console.error("Invalid message: invalid timestamp");
    return false;
  }
  return true;
}

function orNow(time: unknown): number {
  return typeof time === "number" && time !== 0 && Number.isFinite(time) ? time : Date.now();
}

function attachmentsText(files: unknown): string | null {
  return Array.isArray(files) && files.length > 0 ? JSON.stringify(files) : null;
}

function messageValues(conversationId: string, m: ChatMessage): SqlValue[] {
  return [m.id, conversationId, m.role, m.content, m.timestamp, attachmentsText(m.attachedFiles)];
}

function parseAttachments(text: unknown): Attachment[] | undefined {
  if (typeof text !== "string" || text === "") return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as Attachment[]) : undefined;
  } catch (error) {
    console.error("Failed to parse JSON:", error);
    return undefined;
  }
}

function toMessage(row: Row): ChatMessage {
  const message: ChatMessage = {
    id: String(row.id),
    role: row.role as ChatRole,
    content: String(row.content ?? ""),
    timestamp: Number(row.timestamp),
  };
  const files = parseAttachments(row.attached_files);
  if (files) message.attachedFiles = files;
  return message;
}

function toConversation(row: Row, messages: ChatMessage[]): Conversation {
  return {
    id: String(row.id),
    title: String(row.title),
    createdAt: Number(row.created_at),
    updatedAt: Number(row.updated_at),
    messages,
  };
}

async function insertMessages(
  runner: SqlRunner,
  conversation: Conversation,
  skipWarning: string,
): Promise<void> {
  for (const message of conversation.messages) {
    if (!validateMessage(message)) {
      console.warn(skipWarning);
      continue;
    }
    await runner.execute(INSERT_MESSAGE, messageValues(conversation.id, message));
  }
}

export async function createConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error("Invalid conversation data");
  const db = await getDatabase();
  try {
    await db.execute(INSERT_CONVERSATION, [
      conversation.id,
      conversation.title,
      orNow(conversation.createdAt),
      orNow(conversation.updatedAt),
    ]);
    await insertMessages(db, conversation, "Skipping invalid message in conversation creation");
    return conversation;
  } catch (error) {
    console.error("Failed to create conversation:", error);
    try {
      // The schema removes the messages inserted so far with the row.
      await db.execute("DELETE FROM conversations WHERE id = ?", [conversation.id]);
    } catch {
      // the original failure is the one reported
    }
    throw error;
  }
}

export async function getAllConversations(): Promise<Conversation[]> {
  try {
    const db = await getDatabase();
    const rows = await db.select<Row>("SELECT * FROM conversations ORDER BY updated_at DESC");
    if (rows.length === 0) return [];
    const byConversation = new Map<string, ChatMessage[]>();
    const ids = rows.map((r) => String(r.id));
    for (let start = 0; start < ids.length; start += IN_CLAUSE_BATCH) {
      const batch = ids.slice(start, start + IN_CLAUSE_BATCH);
      const messageRows = await db.select<Row>(
        "SELECT * FROM messages WHERE conversation_id IN (" +
          batch.map(() => "?").join(",") +
          ") ORDER BY conversation_id, timestamp ASC",
        batch,
      );
      for (const row of messageRows) {
        const key = String(row.conversation_id);
        const list = byConversation.get(key) ?? [];
        list.push(toMessage(row));
        byConversation.set(key, list);
      }
    }
    return rows.map((row) => toConversation(row, byConversation.get(String(row.id)) ?? []));
  } catch (error) {
    console.error("Failed to get all conversations:", error);
    throw error;
  }
}

export async function getConversationById(id: string): Promise<Conversation | undefined> {
  if (!isNonEmptyText(id)) {
    console.error("Invalid conversation id");
    return undefined;
  }
  try {
    const db = await getDatabase();
    const rows = await db.select<Row>("SELECT * FROM conversations WHERE id = ?", [id]);
    const row = rows[0];
    if (!row) return undefined;
    const messageRows = await db.select<Row>(
      "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC",
      [id],
    );
    return toConversation(row, messageRows.map(toMessage));
  } catch (error) {
    console.error("Failed to get conversation " + id + ":", error);
    return undefined;
  }
}

/**
 * Replaces the title, time and whole message list of a stored conversation.
 * Runs as one transaction: when any statement fails, the stored messages
 * stay exactly as they were.
 */
export async function updateConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error("Invalid conversation data");
  try {
    const db = await getDatabase();
    await db.transaction(async (tx) => {
      const updated = await tx.execute("UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?", [
        conversation.title,
        conversation.updatedAt,
        conversation.id,
      ]);
      if (updated.rowsAffected === 0) throw new Error("Conversation not found");
      await tx.execute("DELETE FROM messages WHERE conversation_id = ?", [conversation.id]);
      try {
        await insertMessages(tx, conversation, "Skipping invalid message in conversation update");
      } catch (error) {
        console.error("Failed to insert new messages, rolling back:", error);
        throw error;
      }
    });
    return conversation;
  } catch (error) {
    console.error("Failed to update conversation:", error);
    throw error;
  }
}

export async function saveConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error("Invalid conversation data");
  try {
    const existing = await getConversationById(conversation.id);
    return existing ? await updateConversation(conversation) : await createConversation(conversation);
  } catch (error) {
    console.error("Failed to save conversation:", error);
    throw error;
  }
}

export async function deleteConversation(id: string): Promise<boolean> {
  if (!isNonEmptyText(id)) {
    console.error("Invalid conversation id");
    return false;
  }
  try {
    const db = await getDatabase();
    const result = await db.execute("DELETE FROM conversations WHERE id = ?", [id]);
    return result.rowsAffected > 0;
  } catch (error) {
    console.error("Failed to delete conversation " + id + ":", error);
    throw error;
  }
}

export async function deleteAllConversations(): Promise<void> {
  try {
    const db = await getDatabase();
    await db.execute("DELETE FROM messages");
    await db.execute("DELETE FROM conversations");
  } catch (error) {
    console.error("Failed to delete all conversations:", error);
    throw error;
  }
}

export function generateConversationTitle(text: string): string {
  return text.trim();
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Moves the conversation list kept in local storage by older versions into
 * the database. Conversations that could not be moved stay in local storage.
 */
export async function migrateLocalStorageToSQLite(): Promise<MigrationResult> {
  if (safeLocalStorage.getItem(CHAT_HISTORY_MIGRATED_KEY) === "true") return { success: true, migratedCount: 0 };
  const markDone = () => safeLocalStorage.setItem(CHAT_HISTORY_MIGRATED_KEY, "true");
  try {
    const stored = safeLocalStorage.getItem(CHAT_HISTORY_KEY);
    if (stored === null) {
      markDone();
      return { success: true, migratedCount: 0 };
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(stored);
    } catch (error) {
      console.error("Failed to parse localStorage chat history:", error);
      markDone();
      return { success: false, migratedCount: 0, error: "Failed to parse localStorage data" };
    }
    const legacy: unknown[] = Array.isArray(parsed) ? parsed : [];
    if (legacy.length === 0) {
      markDone();
      return { success: true, migratedCount: 0 };
    }

    const db = await getDatabase();
    let migrated = 0;
    const notMoved: unknown[] = [];
    for (const item of legacy) {
      const conv = isPlainObject(item) ? item : {};
      const id = conv.id;
      if (!id || !conv.title) {
        console.warn("Skipping invalid conversation:", item);
        notMoved.push(item);
        continue;
      }
      const idText = String(id);
      if (await getConversationById(idText)) {
        console.log("Conversation " + idText + " already exists, skipping");
        continue;
      }
      try {
        await db.execute(INSERT_CONVERSATION, [idText, String(conv.title), orNow(conv.createdAt), orNow(conv.updatedAt)]);
        const messages = Array.isArray(conv.messages) ? conv.messages : [];
        for (const raw of messages) {
          const m = isPlainObject(raw) ? raw : {};
          if (!m.id || !m.role || typeof m.content !== "string") {
            console.warn("Skipping invalid message in conversation " + idText + ":", raw);
            continue;
          }
          await db.execute(INSERT_MESSAGE, [
            String(m.id),
            idText,
            String(m.role),
            m.content,
            orNow(m.timestamp),
            attachmentsText(m.attachedFiles),
          ]);
        }
        migrated += 1;
      } catch (error) {
        console.error("Failed to migrate conversation " + idText + ":", error);
        notMoved.push(item);
        try {
          await db.execute("DELETE FROM conversations WHERE id = ?", [idText]);
        } catch {
          // the conversation stays in local storage either way
        }
      }
    }

    const failed = notMoved.length;
    markDone();
    if (failed === 0) {
      safeLocalStorage.removeItem(CHAT_HISTORY_KEY);
      console.log("Successfully migrated " + migrated + " conversations");
    } else {
      // Keep what could not be moved rather than dropping it.
      safeLocalStorage.setItem(CHAT_HISTORY_KEY, JSON.stringify(notMoved));
      console.log("Migrated " + migrated + "/" + legacy.length + " conversations (" + failed + " failed)");
    }
    const result: MigrationResult = { success: migrated > 0 || failed === 0, migratedCount: migrated };
    if (failed > 0) result.error = failed + " conversations failed to migrate";
    return result;
  } catch (error) {
    console.error("Migration failed:", error);
    markDone();
    return { success: false, migratedCount: 0, error: errorMessage(error) };
  }
}
