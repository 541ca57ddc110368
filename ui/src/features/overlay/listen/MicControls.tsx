/** The candidate's mic as the panel shows it: in the toolbar as a chip, in the panel with its notices. */
import { memo } from "react";
import { CandidateSpeechToggle } from "./CandidateSpeechToggle";
import type { PanelActions } from "./usePanelActions";

export interface MicState {
  includeMySpeech: boolean;
  isCandidateMicListening: boolean;
  candidateSpeechRecordingSeconds: number;
  lastCandidateSpeech: string;
  candidateSpeechNotice: string;
  micPermissionBlocked: boolean;
  micPermissionRequesting: boolean;
  busy: boolean;
}

export function micToggleProps(mic: MicState, actions: PanelActions) {
  return {
    enabled: mic.includeMySpeech,
    onEnabledChange: actions.toggleMySpeech,
    isListening: mic.isCandidateMicListening,
    recordingSeconds: mic.candidateSpeechRecordingSeconds,
    lastCandidateSpeech: mic.lastCandidateSpeech,
    notice: mic.candidateSpeechNotice,
    micPermissionBlocked: mic.micPermissionBlocked,
    micPermissionRequesting: mic.micPermissionRequesting,
    onOpenMicSettings: actions.openMicSettings,
    disabled: mic.busy,
  };
}

export const MicBlock = memo(function MicBlock({ mic, actions }: { mic: MicState; actions: PanelActions }) {
  return <CandidateSpeechToggle {...micToggleProps(mic, actions)} />;
});
