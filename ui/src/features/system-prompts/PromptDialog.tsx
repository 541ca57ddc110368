/** Creating or editing one system prompt. */
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogTitle,
  Input,
  Label,
  Textarea,
} from "@/components/ui";
import { GeneratorPopover } from "./PromptGenerator";
import type { GeneratedPrompt } from "./usePromptGenerator";

export interface PromptForm {
  id?: number;
  name: string;
  prompt: string;
}

export function PromptDialog({
  open,
  form,
  isSaving,
  onChange,
  onGenerated,
  onCancel,
  onSave,
}: {
  open: boolean;
  form: PromptForm;
  isSaving: boolean;
  onChange: (form: PromptForm) => void;
  onGenerated: (generated: GeneratedPrompt) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const editing = form.id !== undefined;
  const canSave = form.name.trim() !== "" && form.prompt.trim() !== "" && !isSaving;
  return (
    <Dialog open={open} onOpenChange={(next) => (next || isSaving ? undefined : onCancel())}>
      <DialogContent className="max-w-2xl">
        <div className="flex items-start justify-between gap-4 pr-6">
          <div className="flex flex-col gap-1">
            <DialogTitle>{editing ? "Edit System Prompt" : "Create System Prompt"}</DialogTitle>
            <DialogDescription>
              {editing ? "Update your system prompt details below." : "Define a new AI behavior and personality."}
            </DialogDescription>
          </div>
          <GeneratorPopover onGenerated={onGenerated} />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="system-prompt-name">Name</Label>
          <Input
            id="system-prompt-name"
            placeholder="e.g., Code Review Expert, Creative Writer..."
            disabled={isSaving}
            value={form.name}
            onChange={(event) => onChange({ ...form, name: event.target.value })}
          />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="system-prompt-text">System Prompt</Label>
          <Textarea
            id="system-prompt-text"
            rows={10}
            placeholder="You are a helpful AI assistant. Be concise, accurate, and friendly in your responses..."
            disabled={isSaving}
            value={form.prompt}
            onChange={(event) => onChange({ ...form, prompt: event.target.value })}
          />
          <p className="text-xs text-muted-foreground">💡 Tip: Be specific about tone, expertise level, and response format</p>
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={isSaving} onClick={onCancel}>
            Cancel
          </Button>
          <Button disabled={!canSave} onClick={onSave}>
            {editing ? (isSaving ? "Updating..." : "Update") : isSaving ? "Creating..." : "Create"}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
