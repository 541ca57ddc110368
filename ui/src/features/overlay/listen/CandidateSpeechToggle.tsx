/** "Include my mic": adds what the candidate said to the next question, with its permission state. */
import { memo } from "react";
import { Mic } from "lucide-react";
import { Switch } from "@/components/ui/primitives";
import { APP_NAME } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import { SteppedPulse } from "@/lib/steppedPulse";
import { shortenCandidateSpeech } from "./panelLogic";

export const CandidateSpeechToggle = memo(function CandidateSpeechToggle({
  enabled,
  onEnabledChange,
  isListening,
  recordingSeconds = 0,
  lastCandidateSpeech,
  notice,
  micPermissionBlocked = false,
  micPermissionRequesting = false,
  onOpenMicSettings,
  disabled = false,
  variant = "inline",
}: {
  enabled: boolean;
  onEnabledChange: (on: boolean) => void;
  isListening: boolean;
  recordingSeconds?: number;
  lastCandidateSpeech: string;
  notice: string;
  micPermissionBlocked?: boolean;
  micPermissionRequesting?: boolean;
  onOpenMicSettings?: () => void;
  disabled?: boolean;
  variant?: "inline" | "chip";
}) {
  const toggle = (
    <label
      className={cn("inline-flex items-center gap-1.5 whitespace-nowrap text-xs", enabled && micPermissionBlocked && "text-amber-600")}
      title={enabled ? "Your mic will be included on the next question" : "Add what you said to the next answer"}
    >
      <Switch
        aria-label="Include my mic on the next question"
        checked={enabled}
        disabled={disabled || micPermissionRequesting}
        onCheckedChange={onEnabledChange}
      />
      <Mic className="size-3.5" aria-hidden="true" />
      Include my mic
      {enabled && isListening && !micPermissionBlocked ? (
        <>
          <span className="size-1.5 animate-pulse-stepped rounded-full bg-red-500" aria-hidden="true" />
          <SteppedPulse />
        </>
      ) : null}
    </label>
  );
  if (variant === "chip") return toggle;
  return (
    <div className="flex flex-col gap-1 rounded-lg border border-border p-2 text-xs">
      {toggle}
      <span className="text-muted-foreground">Uses your mic once, on the next question</span>
      {micPermissionRequesting ? <span>Waiting for microphone permission…</span> : null}
      {enabled && micPermissionBlocked && !micPermissionRequesting ? (
        <>
          <span>Allow {APP_NAME} in System Settings, then try again.</span>
          <button type="button" className="self-start rounded-full border border-border px-2 py-0.5" onClick={onOpenMicSettings}>
            Open Microphone Settings
          </button>
        </>
      ) : null}
      {enabled && isListening && !micPermissionBlocked ? (
        <span>Recording your mic{recordingSeconds > 0 ? ` (${recordingSeconds}s)` : ""}</span>
      ) : null}
      {enabled && !micPermissionBlocked && notice.trim() !== "" ? <span>{notice}</span> : null}
      {enabled && !micPermissionBlocked && lastCandidateSpeech.trim() !== "" ? (
        <span>
          Last sent: {shortenCandidateSpeech(lastCandidateSpeech)}
        </span>
      ) : null}
    </div>
  );
});
