/** The row at the top of the panel: recording mode, mic, sources, screenshot, new, collapse and close. */
import { memo } from "react";
import { Camera, ChevronUp, Loader2, Plus, X } from "lucide-react";
import { OverlayActionButton } from "../chrome";
import { CandidateSpeechToggle } from "./CandidateSpeechToggle";
import { micToggleProps, type MicState } from "./MicControls";
import { RagSourceIndicator } from "./RagSourceIndicator";
import { ModeSwitcher } from "./RecordingPanel";
import type { PanelActions } from "./usePanelActions";

export const PanelToolbar = memo(function PanelToolbar({
  setupRequired,
  isVadMode,
  modeLocked,
  capturing,
  mic,
  showRag,
  showScreenshot,
  capturingShot,
  hasScreenshot,
  showCollapse,
  actions,
}: {
  setupRequired: boolean;
  isVadMode: boolean;
  modeLocked: boolean;
  capturing: boolean;
  mic: MicState;
  showRag: boolean;
  showScreenshot: boolean;
  capturingShot: boolean;
  hasScreenshot: boolean;
  showCollapse: boolean;
  actions: PanelActions;
}) {
  return (
    <div className="flex items-center gap-1 px-2 py-1">
      {setupRequired ? (
        <span className="text-sm font-semibold">Setup required</span>
      ) : (
        <ModeSwitcher isVadMode={isVadMode} onModeChange={actions.switchRecordingMode} disabled={modeLocked} />
      )}
      <div className="ml-auto flex items-center gap-1">
        {capturing ? <CandidateSpeechToggle variant="chip" {...micToggleProps(mic, actions)} /> : null}
        {showRag ? <RagSourceIndicator variant="footer" /> : null}
        {showScreenshot ? (
          <OverlayActionButton
            icon={capturingShot ? <Loader2 className="size-3.5 animate-spin" /> : <Camera className="size-3.5" />}
            label={capturingShot ? "Capturing…" : "Screenshot"}
            title="Capture the active window for context"
            disabled={capturingShot}
            active={hasScreenshot}
            onClick={() => void actions.takeScreenshot()}
          />
        ) : null}
        {!setupRequired ? (
          <OverlayActionButton icon={<Plus className="size-3.5" />} label="New" title="Start a new conversation" onClick={actions.startNewConversation} />
        ) : null}
        {showCollapse ? (
          <OverlayActionButton iconOnly icon={<ChevronUp className="size-4" />} label="Collapse" title="Collapse panel (interview keeps running)" onClick={actions.collapse} />
        ) : null}
        {!capturing ? (
          <OverlayActionButton iconOnly icon={<X className="size-4" />} label="Close" title="Close panel" onClick={actions.close} />
        ) : null}
      </div>
    </div>
  );
});
