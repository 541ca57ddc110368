/** The confirmation shown before interview mode starts while the overlay is visible to recordings. */
import { EyeOff } from "lucide-react";
import { cn } from "@/lib/utils";


export function StealthOffInterviewConfirm({
  open,
  onContinueWithoutStealth,
  onEnableStealthAndContinue,
  onDismiss,
  className,
}: {
  open: boolean;
  onContinueWithoutStealth: () => void;
  onEnableStealthAndContinue: () => void;
  onDismiss: () => void;
  className?: string;
}) {
  if (!open) return null;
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
      <p id="qv-stealth-confirm-text">
        The overlay may appear in screen recordings and screen share. Continue with it visible, or hide it before starting interview
        mode.
      </p>
      <div className="flex gap-2">
        <button type="button" className="rounded-full bg-qv-blue px-3 py-1 text-white" onClick={onEnableStealthAndContinue}>
          Hide overlay
        </button>
        <button type="button" className="rounded-full border border-border px-3 py-1" onClick={onContinueWithoutStealth}>
          Continue visible
        </button>
        <button type="button" className="rounded-full px-3 py-1" onClick={onDismiss}>
          Cancel
        </button>
      </div>
    </div>
  );
}

