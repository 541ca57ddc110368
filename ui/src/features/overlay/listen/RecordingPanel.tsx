/** Choosing between automatic and push-to-record capture, and the manual recording controls. */
import { memo } from "react";
import { Circle } from "lucide-react";
import { cn } from "@/lib/utils";
import { recordingPercent } from "./panelLogic";

export const ModeSwitcher = memo(function ModeSwitcher({
  isVadMode,
  onModeChange,
  disabled,
}: {
  isVadMode: boolean;
  onModeChange: (auto: boolean) => void;
  disabled: boolean;
}) {
  const option = (auto: boolean, label: string, title: string) => (
    <button
      type="button"
      title={title}
      aria-pressed={isVadMode === auto}
      disabled={disabled}
      className={cn("rounded-full px-2.5 py-0.5 text-xs disabled:opacity-50", isVadMode === auto && "bg-qv-blue text-white")}
      onClick={() => onModeChange(auto)}
    >
      {label}
    </button>
  );
  return (
    <div role="group" aria-label="Recording mode" className="inline-flex rounded-full border border-border p-0.5">
      {option(true, "Auto", "Auto-detect interviewer speech")}
      {option(false, "Manual", "Manual push-to-record")}
    </div>
  );
});

export const RecordingPanel = memo(function RecordingPanel({
  isVadMode,
  isRecording,
  isProcessing,
  isAIProcessing,
  recordingProgress,
  maxDuration,
  onStartRecording,
  onStopAndSend,
  onIgnore,
}: {
  isVadMode: boolean;
  isRecording: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  recordingProgress: number;
  maxDuration: number;
  onStartRecording: () => void;
  onStopAndSend: () => void;
  onIgnore: () => void;
}) {
  if (isVadMode) return null;
  if (isProcessing || isAIProcessing) {
    return <div className="rounded-full border border-border px-2 py-0.5 text-xs">{isProcessing ? "Transcribing…" : "Thinking…"}</div>;
  }
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-2 text-xs">
      <div>
        <p className="font-medium">{isRecording ? "Recording…" : "Hold to record"}</p>
        <p className="text-muted-foreground">
          {isRecording ? "Release Space to send, or tap Stop" : "Hold Spacebar to capture the interviewer, release to send"}
        </p>
      </div>
      {isRecording ? (
        <div className="flex flex-col gap-1">
          <div className="h-1.5 overflow-hidden rounded-full bg-muted">
            <div className="h-full bg-red-500" style={{ width: `${recordingPercent(recordingProgress, maxDuration)}%` }} />
          </div>
          <div className="flex justify-between text-[11px] text-muted-foreground">
            <span>{recordingProgress}s</span>
            <span>{maxDuration}s max</span>
          </div>
        </div>
      ) : null}
      <div className="flex gap-2">
        {isRecording ? (
          <>
            <button type="button" className="rounded-full bg-qv-blue px-3 py-1 text-white" onClick={onStopAndSend}>
              Stop &amp; Send
            </button>
            <button type="button" className="rounded-full border border-border px-3 py-1" onClick={onIgnore}>
              Discard
            </button>
          </>
        ) : (
          <button type="button" className="inline-flex items-center gap-1 rounded-full bg-red-500 px-3 py-1 text-white" onClick={onStartRecording}>
            <Circle className="size-3" aria-hidden="true" />
            Tap to record
          </button>
        )}
      </div>
      <div className="flex gap-3 text-[11px] text-muted-foreground">
        {isRecording ? (
          <>
            <span>
              <kbd>Space</kbd> release to send
            </span>
            <span>
              <kbd>Esc</kbd> discard
            </span>
          </>
        ) : (
          <span>
            <kbd>Space</kbd> hold to record
          </span>
        )}
      </div>
    </div>
  );
});
