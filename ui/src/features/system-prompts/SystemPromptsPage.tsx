import { useCallback, useMemo, useState } from "react";
import { FileText, Plus } from "lucide-react";
import { PageLayout } from "@/app/layout/PageLayout";
import { Button, Empty } from "@/components/ui";
import { SearchInput } from "@/components/ui/search-input";
import { ConfirmDialog } from "@/components/ui/confirm-dialog";
import { PromptCard } from "./PromptCard";
import { PromptDialog, type PromptForm } from "./PromptDialog";
import { GeneratorCard } from "./PromptGenerator";
import { visiblePrompts } from "./selection";
import type { GeneratedPrompt } from "./usePromptGenerator";
import { useSystemPrompts } from "./useSystemPrompts";

const EMPTY_FORM: PromptForm = { name: "", prompt: "" };

/** "System Prompts": keep, select, search and generate the standing instructions of every answer. */
export default function SystemPrompts() {
  const hook = useSystemPrompts();
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<PromptForm>(EMPTY_FORM);
  const [dialog, setDialog] = useState<"edit" | "delete" | null>(null);
  const [isSaving, setIsSaving] = useState(false);
  const [isDeleting, setIsDeleting] = useState(false);
  const shown = useMemo(() => visiblePrompts(hook.prompts, search), [hook.prompts, search]);

  const close = () => {
    setForm(EMPTY_FORM);
    setDialog(null);
  };

  const fillFromGenerator = useCallback(({ prompt_name, system_prompt }: GeneratedPrompt) => {
    // Without an id: the dialog creates a new prompt, also when it was editing one.
    setForm({ name: prompt_name, prompt: system_prompt });
    setDialog("edit");
  }, []);

  const save = async () => {
    setIsSaving(true);
    hook.clearError();
    try {
      if (form.id !== undefined) {
        await hook.updatePrompt(form.id, form.name, form.prompt);
      } else {
        const created = await hook.createPrompt(form.name, form.prompt);
        hook.handleSelectPrompt(created.id);
      }
      close();
    } catch (failure) {
      console.error("Failed to save prompt:", failure);
    } finally {
      setIsSaving(false);
    }
  };

  const remove = async () => {
    if (form.id === undefined) return;
    setIsDeleting(true);
    try {
      await hook.deletePrompt(form.id);
      close();
    } catch (failure) {
      console.error("Failed to delete system prompt:", failure);
    } finally {
      setIsDeleting(false);
    }
  };

  return (
    <PageLayout title="System Prompts" description="Manage your AI behavior profiles and create new ones">
      <div className="flex flex-col gap-6">
        {hook.error ? (
          <div role="alert" className="rounded-md border border-destructive px-3 py-2 text-sm text-destructive">
            {hook.error}
          </div>
        ) : null}
        <GeneratorCard onGenerated={fillFromGenerator} />
        <div className="flex gap-2">
          <SearchInput className="flex-1" placeholder="Search system prompts..." value={search} onChange={setSearch} />
          <Button
            onClick={() => {
              setForm(EMPTY_FORM);
              setDialog("edit");
            }}
          >
            <Plus />
            Create New
          </Button>
        </div>
        {shown.length === 0 ? (
          <Empty isLoading={hook.isLoading} icon={<FileText />} title="No prompts found" description="Create a new prompt to get started" />
        ) : (
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
            {shown.map((prompt) => (
              <PromptCard
                key={prompt.id}
                prompt={prompt}
                selected={prompt.id === hook.selectedPromptId}
                onSelect={() => hook.handleSelectPrompt(prompt.id)}
                onEdit={() => {
                  setForm({ id: prompt.id, name: prompt.name, prompt: prompt.prompt });
                  setDialog("edit");
                }}
                onDelete={() => {
                  setForm({ id: prompt.id, name: prompt.name, prompt: prompt.prompt });
                  setDialog("delete");
                }}
              />
            ))}
          </div>
        )}
      </div>
      <PromptDialog
        open={dialog === "edit"}
        form={form}
        isSaving={isSaving}
        onChange={setForm}
        onGenerated={fillFromGenerator}
        onCancel={close}
        onSave={() => void save()}
      />
      <ConfirmDialog
        open={dialog === "delete"}
        title="Delete System Prompt"
        confirmLabel={isDeleting ? "Deleting..." : "Delete"}
        busy={isDeleting}
        onCancel={close}
        onConfirm={() => void remove()}
      >
        <p>{`Are you sure you want to delete "${form.name}"?`}</p>
        <p>This action cannot be undone. This will permanently delete the system prompt from the database.</p>
      </ConfirmDialog>
    </PageLayout>
  );
}
