/** The confirmation shown before interview mode starts while the overlay is visible to recordings. */
import { EyeOff } from "lucide-react";
import type { StealthRefusal } from "@/lib/stealth";
import { cn } from "@/lib/utils";

export function StealthOffInterviewConfirm({
  open,
  onContinueWithoutStealth,
  onEnableStealthAndContinue,
  onDismiss,
  refusal = null,
  className,
}: {
  open: boolean;
  onContinueWithoutStealth: () => void;
  onEnableStealthAndContinue: () => void;
  onDismiss: () => void;
  /** Why hiding failed, when it did: shown instead of offering what cannot work. */
  refusal?: StealthRefusal | null;
  className?: string;
}) {
  if (!open) return null;
  const canHide = !refusal?.unsupported;
  return (
    <div
      role="alertdialog"
      aria-labelledby="qv-stealth-confirm-title"
      aria-describedby="qv-stealth-confirm-text"
      className={cn("qv-stealth-confirm flex flex-col gap-2 rounded-xl border border-amber-500/40 p-3 text-xs", className)}
    >
      <div className="flex items-center gap-2">
        <EyeOff className="size-4" aria-hidden="true" />
        <strong id="qv-stealth-confirm-title">Overlay is visible</strong>
      </div>
      {canHide ? (
        <p id="qv-stealth-confirm-text">
          The overlay may appear in screen recordings and screen share. Continue with it visible, or hide it before starting
          interview mode.
        </p>
      ) : (
        <p id="qv-stealth-confirm-text">
          The overlay will appear in screen recordings and screen share. Continue with it visible, or cancel.
        </p>
      )}
      {refusal ? (
        <p role="alert" data-testid="stealth-refusal" className="font-medium text-amber-700 dark:text-amber-400">
          {refusal.message}
        </p>
      ) : null}
      <div className="flex flex-wrap gap-2">
        {canHide ? (
          <button
            type="button"
            className="whitespace-nowrap rounded-full bg-qv-blue px-3 py-1 text-white"
            onClick={onEnableStealthAndContinue}
          >
            Hide overlay
          </button>
        ) : null}
        <button type="button" className="whitespace-nowrap rounded-full border border-border px-3 py-1" onClick={onContinueWithoutStealth}>
          Continue visible
        </button>
        <button type="button" className="whitespace-nowrap rounded-full px-3 py-1" onClick={onDismiss}>
          Cancel
        </button>
      </div>
    </div>
  );
}
