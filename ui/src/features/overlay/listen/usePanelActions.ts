import { useMemo, useRef, useState } from "react";
import { ensureScreenRecordingAccess } from "@/features/audio/permissions";
import { screenCaptureSettingsMessage } from "@/features/capture/captureNotice";
import type { VadConfig } from "@/features/interview/interviewState";
import type { SystemAudio as SystemAudioState } from "@/features/interview/useSystemAudio";
import { invoke } from "@/lib/core";
import { SCREEN_CAPTURE_TIMEOUT_MESSAGE, SCREEN_CAPTURE_TIMEOUT_MS, withTimeout } from "../chatShared";
import { describeInvokeError, screenshotLabel } from "./panelLogic";
import { useLatest } from "./useLatest";

/** The panel's handlers: created once, each calls the controller as it is now. */
export function usePanelActions(c: SystemAudioState) {
  const latest = useLatest(c);
  const [capturingShot, setCapturingShot] = useState(false);
  const shotRunning = useRef(false);
  const actions = useMemo(
    () => ({
      switchRecordingMode: (auto: boolean) => void latest.current.switchRecordingMode(auto),
      toggleMySpeech: () => void latest.current.setIncludeMySpeech(!latest.current.includeMySpeech),
      openMicSettings: () => void latest.current.handleOpenMicSettings(),
      startNewConversation: () => latest.current.startNewConversation(),
      collapse: () => latest.current.collapseListenPanel(),
      close: () => {
        latest.current.setIsPopoverOpen(false);
        latest.current.resizeWindow(false);
      },
      removeScreenshot: () => {
        latest.current.setAttachedScreenshot(null);
        latest.current.setAttachedScreenshotLabel("");
      },
      continueWithoutStealth: () => void latest.current.continueInterviewWithoutStealth(),
      startWithStealth: () => void latest.current.startInterviewWithStealth(),
      dismissStealthConfirm: () => latest.current.dismissStealthOffConfirm(),
      requestStartCapture: () => void latest.current.requestStartCapture(),
      startRecording: () => void latest.current.startContinuousRecording(),
      stopAndSend: () => void latest.current.manualStopAndSend(),
      ignoreRecording: () => void latest.current.ignoreContinuousRecording(),
      updateVadConfig: (config: VadConfig) => void latest.current.updateVadConfiguration(config),
      setUseSystemPrompt: (on: boolean) => latest.current.setUseSystemPrompt(on),
      setContextContent: (text: string) => latest.current.setContextContent(text),
      quickAction: (label: string) => void latest.current.handleQuickActionClick(label),
      addQuickAction: (label: string) => latest.current.addQuickAction(label),
      removeQuickAction: (label: string) => latest.current.removeQuickAction(label),
      setIsManagingQuickActions: (on: boolean) => latest.current.setIsManagingQuickActions(on),
      setShowQuickActions: (on: boolean) => latest.current.setShowQuickActions(on),
      takeScreenshot: async () => {
        if (shotRunning.current) return;
        shotRunning.current = true;
        setCapturingShot(true);
        try {
          if (!(await ensureScreenRecordingAccess())) {
            latest.current.setError(screenCaptureSettingsMessage());
            return;
          }
          const result = await withTimeout(
            invoke<{ image_base64: string; app_name: string; title: string }>("capture_active_window_to_base64"),
            SCREEN_CAPTURE_TIMEOUT_MS,
            SCREEN_CAPTURE_TIMEOUT_MESSAGE,
          );
          latest.current.setAttachedScreenshot(result.image_base64);
          latest.current.setAttachedScreenshotLabel(screenshotLabel(result.app_name, result.title));
        } catch (error) {
          latest.current.setError(describeInvokeError(error));
        } finally {
          shotRunning.current = false;
          setCapturingShot(false);
        }
      },
    }),
    [latest],
  );
  return { actions, capturingShot };
}

export type PanelActions = ReturnType<typeof usePanelActions>["actions"];
