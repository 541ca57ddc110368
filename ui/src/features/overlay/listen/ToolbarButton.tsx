/** The interview-mode button in the overlay's toolbar. */
import { memo, useCallback } from "react";
import { AlertTriangle, Square } from "lucide-react";
import type { SystemAudio as SystemAudioState } from "@/features/interview/useSystemAudio";
import { OverlayActionButton, QuorvelListenIcon } from "../chrome";
import { useLatest } from "./useLatest";

export function SystemAudio(c: SystemAudioState) {
  const latest = useLatest(c);
  const onClick = useCallback(() => {
    const now = latest.current;
    void (now.capturing ? now.stopCapture() : now.requestStartCapture());
  }, [latest]);
  return (
    <SystemAudioButton
      panelOpen={c.isPopoverOpen}
      setupRequired={c.setupRequired}
      capturing={c.capturing}
      error={c.error}
      onClick={onClick}
    />
  );
}

const SystemAudioButton = memo(function SystemAudioButton(c: {
  panelOpen: boolean;
  setupRequired: boolean;
  capturing: boolean;
  error: string;
  onClick: () => void;
}) {
  const panelOpen = c.panelOpen;
  let icon = <QuorvelListenIcon className="size-4" />;
  let label = "Interview mode";
  let title = "Listens to the interviewer and suggests answers automatically";
  let danger = false;
  if (c.setupRequired) {
    icon = <AlertTriangle className="size-4" />;
    label = "Setup";
    title = "Setup required - Click for instructions";
  } else if (c.capturing) {
    icon = <Square className="size-4" />;
    label = "Stop";
    title = "Stop interview mode";
  } else if (c.error) {
    icon = <AlertTriangle className="size-4" />;
    label = "Error";
    title = "Error: " + c.error;
    danger = true;
  }
  const iconOnly = c.capturing || panelOpen || (Boolean(c.error) && !c.setupRequired);
  return (
    <OverlayActionButton
      id="overlay-tour-interview"
      icon={icon}
      label={label}
      title={title}
      danger={danger}
      iconOnly={iconOnly}
      active={panelOpen && !c.capturing}
      className={c.capturing ? "pointer-events-none size-0 overflow-hidden p-0 opacity-0" : undefined}
      tabIndex={c.capturing ? -1 : undefined}
      onClick={c.onClick}
    />
  );
});
