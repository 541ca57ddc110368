/**
 * The store of context profiles: the material of one interview (role and
 * company, the candidate's background, notes or the whole prep document) that
 * goes into every interview answer while the profile is active. At most one
 * profile is active at a time.
 */
import { getDatabase, loadedDatabase } from "@/lib/database/client";
import type { SqlValue } from "@/lib/database/client";

export type ContextStrategy = "auto" | "full" | "rag";
export type ProfileType = "generic" | "interview_prep";

export interface ContextProfile {
  id: number;
  name: string;
  job_description: string;
  prep_notes: string;
  resume: string;
  is_active: number;
  created_at: string;
  updated_at: string;
  wiki_document_id: number | null;
  context_strategy: string;
  profile_type: string;
}

export interface NewContextProfile {
  name: string;
  jobDescription?: string;
  prepNotes?: string;
  resume?: string;
  wikiDocumentId?: number | null;
  contextStrategy?: ContextStrategy;
  profileType?: ProfileType;
}

export interface ContextProfilePatch {
  name?: string;
  jobDescription?: string;
  prepNotes?: string;
  resume?: string;
  wikiDocumentId?: number | null;
  contextStrategy?: ContextStrategy;
}

/** A row as read from the database, with the columns of later schema versions filled in. */
export function normalizeProfile(row: Record<string, unknown>): ContextProfile {
  const text = (value: unknown) => (typeof value === "string" ? value : value == null ? "" : String(value));
  const link = row.wiki_document_id;
  return {
    id: Number(row.id),
    name: text(row.name),
    job_description: text(row.job_description),
    prep_notes: text(row.prep_notes),
    resume: text(row.resume),
    is_active: Number(row.is_active) === 1 ? 1 : 0,
    created_at: text(row.created_at),
    updated_at: text(row.updated_at),
    wiki_document_id: link === null || link === undefined || link === "" ? null : Number(link),
    context_strategy: typeof row.context_strategy === "string" && row.context_strategy !== "" ? row.context_strategy : "auto",
    profile_type: typeof row.profile_type === "string" && row.profile_type !== "" ? row.profile_type : "generic",
  };
}

/** Characters of the profile's own texts (job description, notes and resume). */
export function profileContentCharCount(profile: Pick<ContextProfile, "job_description" | "prep_notes" | "resume">): number {
  return (profile.job_description ?? "").length + (profile.prep_notes ?? "").length + (profile.resume ?? "").length;
}

function requireName(name: string): string {
  const trimmed = (name ?? "").trim();
  if (trimmed === "") throw new Error("Profile name cannot be empty");
  return trimmed;
}

async function getContextProfileById(id: number): Promise<ContextProfile | null> {
  const db = await getDatabase();
  const rows = await db.select<Record<string, unknown>>("SELECT * FROM context_profiles WHERE id = ?", [id]);
  return rows[0] ? normalizeProfile(rows[0]) : null;
}

/** Stores a new, inactive profile and returns it as stored. */
export async function createContextProfile(input: NewContextProfile): Promise<ContextProfile> {
  const name = requireName(input.name);
  const db = await getDatabase();
  const result = await db.execute(
    `INSERT INTO context_profiles
       (name, job_description, prep_notes, resume, wiki_document_id, context_strategy, profile_type)
     VALUES (?, ?, ?, ?, ?, ?, ?)`,
    [
      name,
      (input.jobDescription ?? "").trim(),
      (input.prepNotes ?? "").trim(),
      (input.resume ?? "").trim(),
      input.wikiDocumentId ?? null,
      input.contextStrategy ?? "auto",
      input.profileType ?? "generic",
    ],
  );
  const created = await getContextProfileById(result.lastInsertId);
  if (!created) throw new Error("Failed to retrieve created context profile");
  return created;
}

/** Every profile, most recently updated first. */
export async function getAllContextProfiles(): Promise<ContextProfile[]> {
  const db = await getDatabase();
  const rows = await db.select<Record<string, unknown>>(
    "SELECT * FROM context_profiles ORDER BY updated_at DESC, id DESC",
  );
  return rows.map(normalizeProfile);
}

/** The active profile, or null when none is active. */
export async function getActiveContextProfile(): Promise<ContextProfile | null> {
  const db = loadedDatabase() ?? (await getDatabase());
  const rows = await db.select<Record<string, unknown>>(
    "SELECT * FROM context_profiles WHERE is_active = 1 ORDER BY id ASC LIMIT 1",
  );
  return rows[0] ? normalizeProfile(rows[0]) : null;
}

/**
 * Makes `id` the one active profile. Both statements run in one transaction:
 * when the profile does not exist (or a statement fails), the profile that
 * was active before stays active.
 */
export async function setActiveContextProfile(id: number): Promise<void> {
  const db = await getDatabase();
  await db.transaction(async (tx) => {
    await tx.execute("UPDATE context_profiles SET is_active = 0 WHERE is_active <> 0");
    const result = await tx.execute(
      "UPDATE context_profiles SET is_active = 1, updated_at = datetime('now') WHERE id = ?",
      [id],
    );
    if (result.rowsAffected === 0) throw new Error("Context profile not found");
  });
}

/** Changes the given fields only; the profile type never changes. */
export async function updateContextProfile(id: number, patch: ContextProfilePatch): Promise<ContextProfile> {
  const assignments: string[] = [];
  const values: SqlValue[] = [];
  const set = (column: string, value: SqlValue) => {
    assignments.push(`${column} = ?`);
    values.push(value);
  };
  if (patch.name !== undefined) set("name", requireName(patch.name));
  if (patch.jobDescription !== undefined) set("job_description", patch.jobDescription.trim());
  if (patch.prepNotes !== undefined) set("prep_notes", patch.prepNotes.trim());
  if (patch.resume !== undefined) set("resume", patch.resume.trim());
  if (patch.wikiDocumentId !== undefined) set("wiki_document_id", patch.wikiDocumentId);
  if (patch.contextStrategy !== undefined) set("context_strategy", patch.contextStrategy);
  if (assignments.length === 0) throw new Error("No fields to update");
  assignments.push("updated_at = datetime('now')");
  const db = await getDatabase();
  await db.execute(`UPDATE context_profiles SET ${assignments.join(", ")} WHERE id = ?`, [...values, id]);
  const updated = await getContextProfileById(id);
  if (!updated) throw new Error("Context profile not found after update");
  return updated;
}

export async function deactivateAllContextProfiles(): Promise<void> {
  const db = await getDatabase();
  await db.execute("UPDATE context_profiles SET is_active = 0 WHERE is_active <> 0");
}

/** Deletes the profile; its linked wiki document stays in the wiki. */
export async function deleteContextProfile(id: number): Promise<void> {
  const db = await getDatabase();
  const result = await db.execute("DELETE FROM context_profiles WHERE id = ?", [id]);
  if (result.rowsAffected === 0) throw new Error("Context profile not found");
}
