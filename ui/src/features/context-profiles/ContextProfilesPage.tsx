import { useState } from "react";
import { PageLayout } from "@/app/layout/PageLayout";
import { EmbeddingStatus } from "@/components/documents/EmbeddingStatus";
import { MarkdownDropZone } from "@/components/documents/MarkdownDropZone";
import { errorText } from "@/lib/core";
import type { ContextProfile } from "@/lib/database/context-profiles";
import { parsePrepDocument } from "@/lib/profiles/aiParse";
import { importPrepMarkdownProfile } from "@/lib/profiles/import";
import { FULL_CONTEXT_CHAR_LIMIT } from "@/lib/profiles/prompt";
import { WIKI_DOCUMENT_MAX_CHARS } from "@/lib/wiki/ingest";
import { PrepPreviewCard, type PrepPreview } from "./PrepPreviewCard";
import { EMPTY_PROFILE_FORM, ProfileFormCard, type ProfileForm } from "./ProfileFormCard";
import { ProfileList } from "./ProfileList";
import { useContextProfiles } from "./useContextProfiles";
import { ErrorLine } from "@/components/ui/error-line";

/** Why a dropped file cannot be used, or null. */
function unusableDocument(fileName: string, text: string): string | null {
  const length = text.trim().length;
  if (length === 0) return `${fileName} is empty.`;
  if (length > WIKI_DOCUMENT_MAX_CHARS) {
    return `${fileName} is too large (${length.toLocaleString("en-US")} characters); the limit is ${WIKI_DOCUMENT_MAX_CHARS.toLocaleString("en-US")}.`;
  }
  return null;
}

/** The Interview Prep page: turn a prep document into the active profile, or manage profiles by hand. */
export default function ContextProfilesPage() {
  const hook = useContextProfiles();
  const [preview, setPreview] = useState<PrepPreview | null>(null);
  const [form, setForm] = useState<ProfileForm>(EMPTY_PROFILE_FORM);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [useAi, setUseAi] = useState(true);
  const [parsing, setParsing] = useState(false);
  const [importing, setImporting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);
  const busy = parsing || importing;

  const resetForm = () => {
    setForm(EMPTY_PROFILE_FORM);
    setEditingId(null);
  };

  const onDrop = async (file: File, text: string) => {
    setImportError(null);
    const refused = unusableDocument(file.name, text);
    if (refused) {
      setImportError(refused);
      return;
    }
    setParsing(true);
    try {
      const parsed = await parsePrepDocument(text, file.name, useAi);
      setPreview({ fileName: file.name, text, strategy: parsed.recommendedStrategy, parsed });
      setForm({ name: parsed.name, jobDescription: parsed.job_description, prepNotes: parsed.prep_notes, resume: parsed.resume });
      setEditingId(null);
    } finally {
      setParsing(false);
    }
  };

  const load = async () => {
    if (!preview) return;
    setImportError(null);
    hook.clearError();
    setImporting(true);
    try {
      await importPrepMarkdownProfile({
        content: preview.text,
        fileName: preview.fileName,
        contextStrategy: preview.strategy,
        useLlmParse: useAi,
      });
      setPreview(null);
      resetForm();
      await hook.refresh();
    } catch (failure) {
      setImportError(errorText(failure) || "Failed to import prep document");
    } finally {
      setImporting(false);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      const fields = { name: form.name, jobDescription: form.jobDescription, prepNotes: form.prepNotes, resume: form.resume };
      if (editingId !== null) {
        await hook.updateProfile(editingId, fields);
      } else {
        const created = await hook.createProfile(fields);
        await hook.activateProfile(created.id);
      }
      resetForm();
    } catch (failure) {
      console.error("Failed to save profile:", failure);
    } finally {
      setSaving(false);
    }
  };

  const edit = (profile: ContextProfile) => {
    setEditingId(profile.id);
    setForm({ name: profile.name, jobDescription: profile.job_description, prepNotes: profile.prep_notes, resume: profile.resume });
  };

  const run = (change: () => Promise<unknown>, what: string) => () => {
    change().catch((failure: unknown) => console.error(`Failed to ${what}:`, failure));
  };

  return (
    <PageLayout
      title="Interview Prep"
      description="Drop your AI-generated prep markdown before each call. One profile is active at a time — activate today's interview before you open the overlay. Keep past profiles; switch with Activate."
    >
      <div className="grid grid-cols-1 gap-4 pb-12 lg:grid-cols-2">
        <div className="flex flex-col gap-4">
          <MarkdownDropZone disabled={busy} onFile={(file, text) => void onDrop(file, text)} />
          {!preview && <ErrorLine message={importError} />}
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={useAi} disabled={busy} onChange={(e) => setUseAi(e.target.checked)} />
            Parse structure with AI (Vid Orede provider) — works with any prep format
          </label>
          <EmbeddingStatus
            active={parsing}
            title="Analyzing prep document…"
            description="Reading your markdown and mapping sections with AI when enabled."
          />
          {preview && (
            <PrepPreviewCard
              preview={preview}
              importing={importing}
              error={importError}
              onStrategyChange={(strategy) => setPreview({ ...preview, strategy })}
              onLoad={() => void load()}
              onCancel={() => {
                setPreview(null);
                setImportError(null);
              }}
            />
          )}
          <ProfileFormCard
            form={form}
            onChange={setForm}
            editing={editingId !== null}
            saving={saving}
            error={hook.error}
            onSave={() => void save()}
            onCancel={resetForm}
          />
          <p className="text-xs text-muted-foreground">
            Full context limit: ~{FULL_CONTEXT_CHAR_LIMIT / 1000}k chars. Larger docs use local MiniLM embedding (Wiki
            settings) — no API key required.
          </p>
        </div>
        <ProfileList
          profiles={hook.profiles}
          activeProfile={hook.activeProfile}
          isLoading={hook.isLoading}
          onActivate={(id) => run(() => hook.activateProfile(id), "activate profile")()}
          onEdit={edit}
          onDelete={(id) => run(() => hook.removeProfile(id), "delete profile")()}
          onDeactivateAll={run(() => hook.deactivateAll(), "deactivate profiles")}
        />
      </div>
    </PageLayout>
  );
}
