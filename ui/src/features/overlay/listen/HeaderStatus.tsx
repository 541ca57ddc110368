/** Interview mode's status in the overlay's header: expand, stop, error and what it is doing. */
import { memo, useCallback } from "react";
import { AlertTriangle, ChevronDown, Square } from "lucide-react";
import { cn } from "@/lib/utils";
import { SteppedPulse } from "@/lib/steppedPulse";
import { OverlayActionButton, QuorvelListenIcon, useOverlayChrome } from "../chrome";
import { useLatest } from "./useLatest";

export function StatusIndicator({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  speechFailed = false,
  failure = "",
  variant = "inline",
}: {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  /** Speech is not being transcribed: never shown as listening. */
  speechFailed?: boolean;
  /** Why, as the tooltip of that state. */
  failure?: string;
  variant?: "inline" | "chip";
}) {
  if (!capturing && !isProcessing && !isAIProcessing && !error) return null;
  let content;
  if (error && !setupRequired) {
    content = (
      <span className={cn("truncate text-red-600", variant === "inline" && "max-w-[120px]")} title={error}>
        {error}
      </span>
    );
  } else if (capturing && speechFailed && !setupRequired) {
    content = (
      <span className="inline-flex items-center gap-1 text-red-600" title={failure || undefined}>
        <AlertTriangle className="size-3.5" aria-hidden="true" />
        Not transcribing
      </span>
    );
  } else if (isAIProcessing) content = <span>Thinking…</span>;
  else if (isProcessing) content = <span>Transcribing…</span>;
  else if (capturing) {
    content = (
      <span className="inline-flex items-center gap-1">
        <QuorvelListenIcon className="size-3.5 animate-pulse-stepped" />
        <SteppedPulse />
        Listening
      </span>
    );
  } else return null;
  return (
    <span role="status" className={cn("inline-flex shrink-0 items-center text-xs", variant === "chip" && "qv-overlay-chip rounded-full border border-border")}>
      {content}
    </span>
  );
}

interface HeaderStatusProps {
  setupRequired: boolean;
  error: string;
  speechFailed?: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  listenPanelExpanded?: boolean;
  onExpandListenPanel?: () => void;
  onStop?: () => void;
}

export function ListenOverlayHeaderStatus(props: HeaderStatusProps) {
  // The handlers may be new functions on every render; the view only needs the latest.
  const latest = useLatest(props);
  const onExpandListenPanel = useCallback(() => latest.current.onExpandListenPanel?.(), [latest]);
  const onStop = useCallback(() => latest.current.onStop?.(), [latest]);
  return (
    <HeaderStatusView
      {...props}
      listenPanelExpanded={props.listenPanelExpanded ?? true}
      onExpandListenPanel={onExpandListenPanel}
      onStop={onStop}
    />
  );
}

const HeaderStatusView = memo(function HeaderStatusView({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  speechFailed = false,
  listenPanelExpanded,
  onExpandListenPanel,
  onStop,
}: HeaderStatusProps) {
  const { isControlEnabled } = useOverlayChrome();
  const statusShown = capturing && !setupRequired && isControlEnabled("statusIndicator");
  // A speech failure shows as the status itself, with its text in the panel.
  const failureInStatus = statusShown && speechFailed;
  const parts = [];
  if (capturing && !setupRequired && !listenPanelExpanded) {
    parts.push(
      <OverlayActionButton key="expand" className="shrink-0" iconOnly icon={<ChevronDown className="size-4" />} label="Expand" title="Expand interview panel" onClick={onExpandListenPanel} />,
    );
  }
  if (capturing && !setupRequired) {
    parts.push(<OverlayActionButton key="stop" className="shrink-0" icon={<Square className="size-3.5" />} label="Stop" title="Stop interview mode" danger onClick={onStop} />);
  }
  if (error && !setupRequired && !failureInStatus) {
    parts.push(
      <span key="error" className="min-w-0 max-w-[160px] truncate rounded-full border border-red-500/40 px-2 py-0.5 text-xs text-red-600" title={error}>
        {error}
      </span>,
    );
  }
  if (statusShown) {
    parts.push(
      <StatusIndicator
        key="status"
        variant="chip"
        setupRequired={setupRequired}
        error=""
        isProcessing={isProcessing}
        isAIProcessing={isAIProcessing}
        capturing={capturing}
        speechFailed={speechFailed}
        failure={error}
      />,
    );
  }
  if (parts.length === 0) return null;
  // Gives way before the bar's other controls do: only the error chip shortens (its full text is in the panel).
  return <div className="flex min-w-0 items-center gap-1 whitespace-nowrap">{parts}</div>;
});

// ---- sections ----
