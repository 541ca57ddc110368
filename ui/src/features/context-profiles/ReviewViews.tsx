import { CircleCheck, LoaderCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Markdown } from "@/components/markdown/Markdown";
import { cn } from "@/lib/utils";

/** The prep document, rendered; dimmed under a strip while a refine runs. */
export function Preview({ markdown, busy }: { markdown: string; busy: boolean }) {
  return (
    <div className="relative rounded-2xl border border-border bg-qv-snow" data-slot="prep-preview">
      {busy && (
        <div className="absolute inset-x-0 top-0 z-10 flex items-center gap-2 rounded-t-2xl bg-[#0358f714] px-3 py-1.5 text-xs text-qv-blue">
          <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
          Updating prep…
        </div>
      )}
      <div className={cn("max-h-64 overflow-y-auto px-4 py-3 text-sm", busy && "opacity-60")}>
        <Markdown>{markdown}</Markdown>
      </div>
    </div>
  );
}

export function ReviewActions({ saving, onRefine, onSave }: { saving: boolean; onRefine: () => void; onSave: () => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      {saving && (
        <span className="flex items-center gap-2 text-xs text-muted-foreground">
          <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
          Saving profile and indexing prep…
        </span>
      )}
      <div className="ml-auto flex gap-2">
        <Button variant="outline" disabled={saving} onClick={onRefine}>
          Refine with chat
        </Button>
        <Button disabled={saving} onClick={onSave}>
          {saving ? "Saving…" : "Save as Interview Prep"}
        </Button>
      </div>
    </div>
  );
}

export function DoneBanner() {
  return (
    <div role="status" className="qv-callout qv-callout--info flex items-center gap-2 text-sm font-medium">
      <CircleCheck className="size-4 text-qv-blue" aria-hidden="true" />
      Active profile ready for live overlay
    </div>
  );
}
