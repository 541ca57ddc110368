/** The store of system prompts and the upkeep of the built-in prompt. */
import { getDatabase } from "@/lib/database/client";
import {
  BUILT_IN_PROMPT_UPGRADE_SOURCES,
  BUILT_IN_SYSTEM_PROMPTS,
  CHEAT_SHEET_SYSTEM_PROMPT_NAME,
  DEFAULT_SYSTEM_PROMPT,
  FULL_ANSWER_SYSTEM_PROMPT_NAME,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT_NAME,
  LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME,
  LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
  LEGACY_FULL_ANSWER_SYSTEM_PROMPT_NAME,
  LEGACY_GENERIC_SYSTEM_PROMPT,
} from "@/lib/prompts";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { safeLocalStorage } from "@/lib/settings/safe-storage";

export interface SystemPrompt {
  id: number;
  name: string;
  prompt: string;
  created_at: string;
  updated_at: string;
}

export interface SystemPromptInput {
  name: string;
  prompt: string;
}

function requireName(name: string): string {
  const trimmed = name.trim();
  if (trimmed === "") throw new Error("System prompt name cannot be empty");
  return trimmed;
}

function requirePrompt(prompt: string): string {
  const trimmed = prompt.trim();
  if (trimmed === "") throw new Error("System prompt text cannot be empty");
  return trimmed;
}

async function getSystemPromptById(id: number): Promise<SystemPrompt | undefined> {
  const db = await getDatabase();
  const rows = await db.select<SystemPrompt>("SELECT * FROM system_prompts WHERE id = ?", [id]);
  return rows[0];
}

export async function createSystemPrompt(input: SystemPromptInput): Promise<SystemPrompt> {
  const name = requireName(input.name);
  const prompt = requirePrompt(input.prompt);
  const db = await getDatabase();
  const result = await db.execute("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", [name, prompt]);
  const byId = await getSystemPromptById(result.lastInsertId);
  if (byId) return byId;
  const byName = await db.select<SystemPrompt>(
    "SELECT * FROM system_prompts WHERE name = ? ORDER BY id DESC LIMIT 1",
    [name],
  );
  if (byName[0]) return byName[0];
  throw new Error("Failed to retrieve created system prompt");
}

export async function getAllSystemPrompts(): Promise<SystemPrompt[]> {
  const db = await getDatabase();
  // Prompts created within the same second keep their order of creation.
  return db.select<SystemPrompt>("SELECT * FROM system_prompts ORDER BY created_at DESC, id DESC");
}

export async function updateSystemPrompt(
  id: number,
  changes: { name?: string; prompt?: string },
): Promise<SystemPrompt> {
  const assignments: string[] = [];
  const values: string[] = [];
  if (changes.name !== undefined) {
    values.push(requireName(changes.name));
    assignments.push("name = ?");
  }
  if (changes.prompt !== undefined) {
    values.push(requirePrompt(changes.prompt));
    assignments.push("prompt = ?");
  }
  if (assignments.length === 0) throw new Error("No fields to update");
  const db = await getDatabase();
  await db.execute("UPDATE system_prompts SET " + assignments.join(", ") + " WHERE id = ?", [...values, id]);
  const row = await getSystemPromptById(id);
  if (!row) throw new Error("System prompt not found after update");
  return row;
}

export async function deleteSystemPrompt(id: number): Promise<void> {
  const db = await getDatabase();
  const result = await db.execute("DELETE FROM system_prompts WHERE id = ?", [id]);
  if (result.rowsAffected === 0) throw new Error("System prompt not found");
}

/** The full-answer row: current name first, then its earlier names. */
export function findFullAnswerRow(rows: readonly SystemPrompt[]): SystemPrompt | undefined {
  return (
    rows.find((r) => r.name === FULL_ANSWER_SYSTEM_PROMPT_NAME) ??
    rows.find((r) => r.name === LEGACY_FULL_ANSWER_SYSTEM_PROMPT_NAME) ??
    rows.find((r) => r.name === LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME)
  );
}

async function renameLegacyPrompts(): Promise<void> {
  const db = await getDatabase();
  const rename = "UPDATE system_prompts SET name = ? WHERE name = ?";
  await db.execute(rename, [FULL_ANSWER_SYSTEM_PROMPT_NAME, LEGACY_FULL_ANSWER_SYSTEM_PROMPT_NAME]);
  await db.execute(rename, [CHEAT_SHEET_SYSTEM_PROMPT_NAME, LEGACY_CHEAT_SHEET_SYSTEM_PROMPT_NAME]);
  const existing = await db.select<{ id: number }>("SELECT id FROM system_prompts WHERE name = ? LIMIT 1", [
    FULL_ANSWER_SYSTEM_PROMPT_NAME,
  ]);
  if (existing.length === 0) {
    await db.execute(rename, [FULL_ANSWER_SYSTEM_PROMPT_NAME, LEGACY_DEFAULT_INTERVIEW_SYSTEM_PROMPT_NAME]);
  }
}

async function removeDuplicateBuiltIns(): Promise<void> {
  const db = await getDatabase();
  for (const builtIn of BUILT_IN_SYSTEM_PROMPTS) {
    await db.execute(
      "DELETE FROM system_prompts WHERE name = ? AND id NOT IN (SELECT MIN(id) FROM system_prompts WHERE name = ?)",
      [builtIn.name, builtIn.name],
    );
  }
}

async function runBuiltInMaintenance(): Promise<SystemPrompt[]> {
  await renameLegacyPrompts();
  await removeDuplicateBuiltIns();
  const rows = await getAllSystemPrompts();
  const result: SystemPrompt[] = [];
  for (const builtIn of BUILT_IN_SYSTEM_PROMPTS) {
    const row =
      builtIn.name === FULL_ANSWER_SYSTEM_PROMPT_NAME
        ? findFullAnswerRow(rows)
        : rows.find((r) => r.name === builtIn.name);
    if (row) {
      const sources = BUILT_IN_PROMPT_UPGRADE_SOURCES[builtIn.name] ?? [];
      if (row.prompt !== builtIn.prompt && sources.includes(row.prompt)) {
        result.push(await updateSystemPrompt(row.id, { prompt: builtIn.prompt }));
      } else {
        result.push(row);
      }
    } else {
      result.push(await createSystemPrompt(builtIn));
    }
  }
  return result;
}

let maintenanceRun: Promise<SystemPrompt[]> | null = null;

/** Seeds and upgrades the built-in prompts; concurrent callers share one run. */
export function ensureBuiltInSystemPrompts(): Promise<SystemPrompt[]> {
  if (maintenanceRun) return maintenanceRun;
  maintenanceRun = runBuiltInMaintenance().finally(() => {
    maintenanceRun = null;
  });
  return maintenanceRun;
}

function isDefaultPromptText(text: string): boolean {
  if (text === "") return true;
  const defaults = [
    LEGACY_GENERIC_SYSTEM_PROMPT,
    DEFAULT_SYSTEM_PROMPT,
    LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
    LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
    ...BUILT_IN_SYSTEM_PROMPTS.map((p) => p.prompt),
  ];
  return defaults.includes(text);
}

/** Selects the built-in prompt unless the user has chosen or written one of their own. */
export async function activateDefaultSystemPromptIfNeeded(): Promise<SystemPrompt | undefined> {
  const builtIns = await ensureBuiltInSystemPrompts();
  const selectedRaw = (safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID) ?? "").trim();
  const storedText = (safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) ?? "").trim();
  const selectedId = selectedRaw === "" ? NaN : Number(selectedRaw);
  if (Number.isFinite(selectedId) && builtIns.some((row) => row.id === selectedId)) return undefined;
  if (!isDefaultPromptText(storedText)) return undefined;
  const chosen = findFullAnswerRow(builtIns) ?? builtIns[0];
  if (!chosen) return undefined;
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(chosen.id));
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, chosen.prompt);
  return chosen;
}
