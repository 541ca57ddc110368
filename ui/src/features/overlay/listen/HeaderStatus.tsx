/** Interview mode's status in the overlay's header: expand, stop, error and what it is doing. */
import { memo, useCallback } from "react";
import { ChevronDown, Square } from "lucide-react";
import { cn } from "@/lib/utils";
import { OverlayActionButton, QuorvelListenIcon, useOverlayChrome } from "../chrome";
import { useLatest } from "./useLatest";

export function StatusIndicator({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  variant = "inline",
}: {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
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
  } else if (isAIProcessing) content = <span>Thinking…</span>;
  else if (isProcessing) content = <span>Transcribing…</span>;
  else if (capturing) {
    content = (
      <span className="inline-flex items-center gap-1">
        <QuorvelListenIcon className="size-3.5 animate-pulse" />
        Listening
      </span>
    );
  } else return null;
  return (
    <span role="status" className={cn("inline-flex items-center text-xs", variant === "chip" && "qv-overlay-chip rounded-full border border-border")}>
      {content}
    </span>
  );
}

interface HeaderStatusProps {
  setupRequired: boolean;
  error: string;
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
  listenPanelExpanded,
  onExpandListenPanel,
  onStop,
}: HeaderStatusProps) {
  const { isControlEnabled } = useOverlayChrome();
  const parts = [];
  if (capturing && !setupRequired && !listenPanelExpanded) {
    parts.push(
      <OverlayActionButton key="expand" iconOnly icon={<ChevronDown className="size-4" />} label="Expand" title="Expand interview panel" onClick={onExpandListenPanel} />,
    );
  }
  if (capturing && !setupRequired) {
    parts.push(<OverlayActionButton key="stop" icon={<Square className="size-3.5" />} label="Stop" title="Stop interview mode" danger onClick={onStop} />);
  }
  if (error && !setupRequired) {
    parts.push(
      <span key="error" className="max-w-[160px] truncate rounded-full border border-red-500/40 px-2 py-0.5 text-xs text-red-600" title={error}>
        {error}
      </span>,
    );
  }
  if (capturing && !setupRequired && isControlEnabled("statusIndicator")) {
    parts.push(
      <StatusIndicator key="status" variant="chip" setupRequired={setupRequired} error="" isProcessing={isProcessing} isAIProcessing={isAIProcessing} capturing={capturing} />,
    );
  }
  if (parts.length === 0) return null;
  return <div className="flex items-center gap-1">{parts}</div>;
});

// ---- sections ----
