// Interview mode for the overlay: the controller, bound to the application
// context, the window size and the window-wide keys.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { useApp } from "@/app/context/AppProvider";
import { generateConversationTitle, saveConversation, type Conversation } from "@/lib/database/conversations";
import { getPlatform } from "@/lib/platform";
import { DEFAULT_SYSTEM_PROMPT } from "@/lib/prompts";
import { isTypingTarget, shouldBypassArrowScroll } from "@/features/overlay/keyboard";
import { useWindowResize } from "@/features/overlay/geometry";
import type { SttProviderEntry } from "@/features/audio/sttCatalog";
import { InterviewController } from "./interviewController";
import type { InterviewAppView } from "./interviewDeps";
import type { InterviewState, StreamedAnswerSource } from "./interviewState";
import { setInterviewScreenshotDelegate } from "./screenshotDelegate";
import { registerSystemAudioCallback } from "./systemAudioShortcut";

export type SystemAudio = InterviewState & {
  controller: InterviewController;
  /**
   * The streamed answer's text as it grows. The state above follows it on
   * the answer's first frame and at its end only; without it, views show
   * `lastAIResponse`.
   */
  answer?: StreamedAnswerSource;
  scrollAreaRef: RefObject<HTMLDivElement | null>;
  requestStartCapture: () => Promise<void>;
  startCapture: () => Promise<void>;
  stopCapture: () => Promise<void>;
  dismissStealthOffConfirm: () => void;
  continueInterviewWithoutStealth: () => Promise<void>;
  startInterviewWithStealth: () => Promise<void>;
  collapseListenPanel: () => void;
  expandListenPanel: () => void;
  resizeWindow: (expanded: boolean) => void;
  processWithAI: InterviewController["processWithAI"];
  handleQuickActionClick: (label: string) => Promise<void>;
  addQuickAction: (label: string) => void;
  removeQuickAction: (label: string) => void;
  setUseSystemPrompt: (value: boolean) => void;
  setContextContent: (value: string) => void;
  startNewConversation: () => void;
  updateVadConfiguration: InterviewController["updateVadConfiguration"];
  switchRecordingMode: (enabled: boolean) => Promise<void>;
  startContinuousRecording: () => Promise<void>;
  manualStopAndSend: () => Promise<void>;
  ignoreContinuousRecording: () => Promise<void>;
  setIncludeMySpeech: (on: boolean) => Promise<void>;
  handleOpenMicSettings: () => Promise<void>;
  setError: (error: string) => void;
  setIsPopoverOpen: (open: boolean) => void;
  setConversation: (conversation: InterviewState["conversation"]) => void;
  setIsManagingQuickActions: (value: boolean) => void;
  setShowQuickActions: (value: boolean) => void;
  setAttachedScreenshot: (image: string | null) => void;
  setAttachedScreenshotLabel: (label: string) => void;
};

function findScrollViewport(root: HTMLElement | null): HTMLElement | null {
  if (!root) return null;
  if (root.hasAttribute("data-overlay-scroll-viewport")) return root;
  return (
    root.querySelector<HTMLElement>("[data-overlay-scroll-viewport]") ??
    root.querySelector<HTMLElement>("[data-radix-scroll-area-viewport]")
  );
}

export function useSystemAudio(): SystemAudio {
  const app = useApp();
  const { resizeWindow } = useWindowResize();
  const view: InterviewAppView = {
    systemPrompt: app.systemPrompt,
    defaultSystemPrompt: DEFAULT_SYSTEM_PROMPT,
    selectedSttProvider: app.selectedSttProvider,
    allSttProviders: app.allSttProviders as unknown as readonly SttProviderEntry[],
    selectedAudioDevices: app.selectedAudioDevices,
    stealthModeEnabled: app.stealthModeEnabled,
    setStealthModeEnabled: app.setStealthModeEnabled,
  };
  const viewRef = useRef(view);
  viewRef.current = view;
  const resizeRef = useRef(resizeWindow);
  resizeRef.current = resizeWindow;

  const [controller] = useState(
    () =>
      new InterviewController({
        app: () => viewRef.current,
        platform: getPlatform(),
        saveConversation: (c) => saveConversation(c as Conversation),
        generateConversationTitle,
        resizeWindow: (expanded) => resizeRef.current(expanded),
        setScreenshotDelegate: setInterviewScreenshotDelegate,
        registerSystemAudioCallback,
      }),
  );

  useEffect(() => {
    void controller.mount();
    return () => controller.dispose();
  }, [controller]);

  const variablesKey = JSON.stringify(app.selectedSttProvider.variables ?? {});
  useEffect(() => {
    void controller.onSelectedEngineChanged();
  }, [controller, app.selectedSttProvider.provider, variablesKey]);

  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const scrollAreaRef = useRef<HTMLDivElement | null>(null);

  // Push-to-talk keys while capturing in continuous mode.
  useEffect(() => {
    if (!state.capturing || !state.isContinuousMode) return;
    const onKey = (kind: "down" | "up") => (e: KeyboardEvent) => {
      if (isTypingTarget(e.target)) return;
      if (controller.handleKey(kind, e)) e.preventDefault();
    };
    const down = onKey("down");
    const up = onKey("up");
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [controller, state.capturing, state.isContinuousMode]);

  // Arrow keys scroll the panel while it is open.
  useEffect(() => {
    if (!state.isPopoverOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (shouldBypassArrowScroll(e)) return;
      const viewport = findScrollViewport(scrollAreaRef.current);
      if (!viewport) return;
      e.preventDefault();
      viewport.scrollBy({ top: e.key === "ArrowDown" ? 100 : -100, behavior: "smooth" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [state.isPopoverOpen]);

  const bound = useMemo(
    () => ({
      requestStartCapture: () => controller.requestStartCapture(),
      startCapture: () => controller.startCapture(),
      stopCapture: () => controller.stopCapture(),
      dismissStealthOffConfirm: () => controller.dismissStealthOffConfirm(),
      continueInterviewWithoutStealth: () => controller.continueInterviewWithoutStealth(),
      startInterviewWithStealth: () => controller.startInterviewWithStealth(),
      collapseListenPanel: () => controller.collapseListenPanel(),
      expandListenPanel: () => controller.expandListenPanel(),
      resizeWindow: (expanded: boolean) => resizeRef.current(expanded),
      processWithAI: controller.processWithAI.bind(controller),
      handleQuickActionClick: (label: string) => controller.handleQuickActionClick(label),
      addQuickAction: (label: string) => controller.addQuickAction(label),
      removeQuickAction: (label: string) => controller.removeQuickAction(label),
      setUseSystemPrompt: (value: boolean) => controller.setUseSystemPrompt(value),
      setContextContent: (value: string) => controller.setContextContent(value),
      startNewConversation: () => controller.startNewConversation(),
      updateVadConfiguration: controller.updateVadConfiguration.bind(controller),
      switchRecordingMode: (enabled: boolean) => controller.switchRecordingMode(enabled),
      startContinuousRecording: () => controller.startContinuousRecording(),
      manualStopAndSend: () => controller.manualStopAndSend(),
      ignoreContinuousRecording: () => controller.ignoreContinuousRecording(),
      setIncludeMySpeech: (on: boolean) => controller.setIncludeMySpeech(on),
      handleOpenMicSettings: () => controller.handleOpenMicSettings(),
      setError: (error: string) => controller.update({ error }),
      setIsPopoverOpen: (isPopoverOpen: boolean) => controller.update({ isPopoverOpen }),
      setConversation: (conversation: InterviewState["conversation"]) => controller.update({ conversation }),
      setIsManagingQuickActions: (isManagingQuickActions: boolean) => controller.update({ isManagingQuickActions }),
      setShowQuickActions: (showQuickActions: boolean) => controller.update({ showQuickActions }),
      setAttachedScreenshot: (attachedScreenshot: string | null) => controller.update({ attachedScreenshot }),
      setAttachedScreenshotLabel: (attachedScreenshotLabel: string) => controller.update({ attachedScreenshotLabel }),
    }),
    [controller],
  );

  return { ...state, ...bound, controller, answer: controller.answer, scrollAreaRef };
}
