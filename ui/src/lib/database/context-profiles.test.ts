import { beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import {
  createContextProfile,
  deactivateAllContextProfiles,
  deleteContextProfile,
  getActiveContextProfile,
  getAllContextProfiles,
  normalizeProfile,
  setActiveContextProfile,
  updateContextProfile,
} from "@/lib/database/context-profiles";
import { getInterviewSettings } from "@/lib/database/interview-settings";
import { getAllWikiDocuments } from "@/lib/database/wiki-documents";
import { fakeBridge } from "@/test/bridge-fake";
import { installSqlCore, type SqlFake } from "@/test/sql-fake";

setCoreBridge(fakeBridge);

let sql: SqlFake;

beforeEach(async () => {
  sql = await installSqlCore();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const activeNames = () =>
  sql.rows<{ name: string }>("SELECT name FROM context_profiles WHERE is_active = 1").map((r) => r.name);

describe("context profile store", () => {
  it("creates trimmed, inactive profiles with the defaults and refuses a blank name", async () => {
    const created = await createContextProfile({ name: "  Acme — SRE ", jobDescription: "  JD  " });
    expect(created).toMatchObject({
      name: "Acme — SRE",
      job_description: "JD",
      prep_notes: "",
      resume: "",
      is_active: 0,
      wiki_document_id: null,
      context_strategy: "auto",
      profile_type: "generic",
    });
    await expect(createContextProfile({ name: "   " })).rejects.toThrow("Profile name cannot be empty");
    // Values travel as parameters: quotes and SQL in a name are stored as typed.
    const tricky = await createContextProfile({ name: "x'); DROP TABLE context_profiles;--" });
    expect(tricky.name).toBe("x'); DROP TABLE context_profiles;--");
  });

  it("keeps one profile active; activating a missing id keeps the earlier one active", async () => {
    const a = await createContextProfile({ name: "A" });
    const b = await createContextProfile({ name: "B" });
    await setActiveContextProfile(a.id);
    await setActiveContextProfile(b.id);
    expect(activeNames()).toEqual(["B"]);
    expect((await getActiveContextProfile())?.name).toBe("B");

    await expect(setActiveContextProfile(9999)).rejects.toThrow("Context profile not found");
    expect(activeNames()).toEqual(["B"]);

    // A failure half-way (after all were switched off) is rolled back as well.
    sql.failWhen((q) => q.includes("SET is_active = 1"));
    await expect(setActiveContextProfile(a.id)).rejects.toThrow(/injected failure/);
    expect(activeNames()).toEqual(["B"]);

    await deactivateAllContextProfiles();
    expect(await getActiveContextProfile()).toBeNull();
  });

  it("two activations at once end with exactly one active profile", async () => {
    const a = await createContextProfile({ name: "A" });
    const b = await createContextProfile({ name: "B" });
    await Promise.all([setActiveContextProfile(a.id), setActiveContextProfile(b.id)]);
    expect(activeNames()).toHaveLength(1);
  });

  it("updates only the given fields and reports missing rows", async () => {
    const p = await createContextProfile({ name: "P", prepNotes: "notes", profileType: "interview_prep" });
    const updated = await updateContextProfile(p.id, { resume: " CV ", contextStrategy: "rag", wikiDocumentId: 7 });
    expect(updated).toMatchObject({
      name: "P",
      prep_notes: "notes",
      resume: "CV",
      context_strategy: "rag",
      wiki_document_id: 7,
      profile_type: "interview_prep",
    });
    await expect(updateContextProfile(p.id, {})).rejects.toThrow("No fields to update");
    await expect(updateContextProfile(p.id, { name: " " })).rejects.toThrow("Profile name cannot be empty");
    await expect(updateContextProfile(4242, { name: "x" })).rejects.toThrow("Context profile not found after update");
  });

  it("lists the most recently updated first and deletes by id", async () => {
    const old = await createContextProfile({ name: "old" });
    sql.db.run("UPDATE context_profiles SET updated_at = '2020-01-01 00:00:00' WHERE id = ?", [old.id]);
    await createContextProfile({ name: "new" });
    expect((await getAllContextProfiles()).map((p) => p.name)).toEqual(["new", "old"]);
    await deleteContextProfile(old.id);
    await expect(deleteContextProfile(old.id)).rejects.toThrow("Context profile not found");
    expect((await getAllContextProfiles()).map((p) => p.name)).toEqual(["new"]);
  });

  it("reads rows of older schema versions with the later columns' defaults", () => {
    expect(normalizeProfile({ id: 3, name: "n", is_active: 1 })).toMatchObject({
      id: 3,
      is_active: 1,
      job_description: "",
      wiki_document_id: null,
      context_strategy: "auto",
      profile_type: "generic",
    });
  });
});

describe("knowledge-base reads of the home page", () => {
  it("reads the settings row and the documents", async () => {
    expect(await getInterviewSettings()).toEqual({
      ragEnabled: true,
      embeddingModel: "text-embedding-3-small",
      wikiSyncPath: "",
      wikiSyncEnabled: false,
    });
    sql.db.run("DELETE FROM interview_settings");
    expect((await getInterviewSettings()).embeddingModel).toBe("sentence-transformers/all-MiniLM-L6-v2");
    sql.db.run("INSERT INTO wiki_documents (title, content, content_hash) VALUES ('a', 'x', 'h')");
    expect((await getAllWikiDocuments()).map((d) => d.title)).toEqual(["a"]);
  });
});
