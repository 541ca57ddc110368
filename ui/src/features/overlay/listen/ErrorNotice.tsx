/** Interview mode's error in full inside the panel; a speech failure says that speech is not being transcribed. */
import { memo } from "react";
import { AlertTriangle } from "lucide-react";

export const ErrorNotice = memo(function ErrorNotice({ error, speechFailed }: { error: string; speechFailed: boolean }) {
  return (
    <div
      role="alert"
      data-slot="listen-error"
      className="qv-overlay-alert qv-overlay-alert--error mx-2 flex max-h-40 shrink-0 gap-2 overflow-y-auto rounded-lg border border-red-500/40 p-2 text-xs"
    >
      <AlertTriangle className="mt-0.5 size-3.5 shrink-0" aria-hidden="true" />
      <div className="min-w-0">
        <strong className="block">{speechFailed ? "Speech is not being transcribed" : "Error"}</strong>
        <span className="whitespace-pre-wrap break-words">{error}</span>
      </div>
    </div>
  );
});
