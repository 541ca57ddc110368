/**
 * Interview mode's expanded panel in the overlay, put together from the parts
 * beside it in this folder (the toolbar button is `ToolbarButton`, the header
 * status `HeaderStatus`). Every operation belongs to the interview-mode
 * controller; the panel only shows its state and calls it.
 *
 * While an answer streams, only the answer's own view follows its text (see
 * `ResultsSection`); the panel renders with the answer's first frame and its
 * end. Its sections are memoised and get only the values they show plus
 * handlers that never change, so a change of the state renders only the
 * sections that show it.
 */
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useApp } from "@/app/context/AppProvider";
import { AudioVisualizer } from "@/features/audio/AudioVisualizer";
import type { SystemAudio as SystemAudioState } from "@/features/interview/useSystemAudio";
import { useOverlayChrome } from "../chrome";
import { preloadMarkdownRenderer } from "@/components/markdown/Markdown";
import { afterFrame, nextFrame } from "@/lib/frameTask";
import { StealthOffInterviewConfirm } from "../StealthOffInterviewConfirm";
import { LISTENING_ATTRIBUTE, conversationModeKeyOwner, isConversationModeKey } from "../conversationModeKey";
import { AnswerTypeWarmup } from "./AnswerTypeWarmup";
import { AttachedScreenshot } from "./AttachedScreenshot";
import { ErrorNotice } from "./ErrorNotice";
import { Warning } from "./HelpPanel";
import { MicBlock, type MicState } from "./MicControls";
import { PanelToolbar } from "./PanelToolbar";
import { PermissionFlow } from "./PermissionFlow";
import { QuickActions } from "./QuickActions";
import { RecordingPanel } from "./RecordingPanel";
import { ResultsSection } from "./ResultsSection";
import { SettingsPanel } from "./SettingsPanel";
import { usePanelActions } from "./usePanelActions";
import { visualizerActivity } from "./panelLogic";

type C = SystemAudioState;

export function ListenOverlayPanel(c: C) {
  return <ListenOverlayPanelInner {...c} />;
}

const PanelVisualizer = memo(function PanelVisualizer({ isSpeaking, activity }: { isSpeaking: boolean; activity: number }) {
  return (
    <div className="qv-overlay-visualizer px-2">
      <AudioVisualizer variant="spectrum" isRecording isSpeaking={isSpeaking} activity={activity} />
    </div>
  );
});

const StealthConfirm = memo(StealthOffInterviewConfirm);

export function ListenOverlayPanelInner(c: C) {
  const { isControlEnabled, overlayCustomization } = useOverlayChrome();
  const { supportsImages, stealthRefusal } = useApp();
  const [conversationMode, setConversationMode] = useState(false);
  const { actions, capturingShot } = usePanelActions(c);
  const rootRef = useRef<HTMLDivElement>(null);
  const visible = c.capturing || c.setupRequired || Boolean(c.error);
  const height = overlayCustomization.dimensions.expandedHeight;
  const { resizeWindow } = c;

  // Cmd/Ctrl+K flips conversation mode while the panel is open or capturing,
  // unless the key belongs to the chat's answer panel now.
  useEffect(() => {
    if (!(c.isPopoverOpen || c.capturing)) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isConversationModeKey(event) || conversationModeKeyOwner() !== "interview") return;
      event.preventDefault();
      setConversationMode((on) => !on);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [c.isPopoverOpen, c.capturing]);

  // Answers are on their way once interview mode runs.
  useEffect(() => (c.capturing ? preloadMarkdownRenderer() : undefined), [c.capturing]);

  // The window follows the panel's size. The panel's height is fixed, so the
  // text inside it never changes that size: a streamed answer needs no
  // measuring here (the controller sizes the window as the pieces come).
  const open = c.isPopoverOpen || c.capturing;
  useEffect(() => {
    const root = rootRef.current;
    if (!open || !root || typeof ResizeObserver === "undefined") return;
    // Sized once the frame is drawn: the frame does not wait for the
    // measuring, and the measuring finds the layout done.
    let cancel = () => {};
    const apply = () => {
      cancel();
      cancel = afterFrame(() => resizeWindow(true));
    };
    const observer = new ResizeObserver(apply);
    observer.observe(root);
    // An effect runs outside a frame's update, where a task of its own comes
    // before the next frame and would lay out the changed panel ahead of it
    // (while an answer's reads are on their way): the first measuring waits
    // for the next frame to be drawn.
    cancel = nextFrame(apply);
    return () => {
      observer.disconnect();
      cancel();
    };
  }, [open, resizeWindow, c.isProcessing, c.isAIProcessing, c.showQuickActions]);

  const busy = c.isProcessing || c.isAIProcessing;
  const mic = useMemo<MicState>(
    () => ({
      includeMySpeech: c.includeMySpeech,
      isCandidateMicListening: c.isCandidateMicListening,
      candidateSpeechRecordingSeconds: c.candidateSpeechRecordingSeconds,
      lastCandidateSpeech: c.lastCandidateSpeech,
      candidateSpeechNotice: c.candidateSpeechNotice,
      micPermissionBlocked: c.micPermissionBlocked,
      micPermissionRequesting: c.micPermissionRequesting,
      busy,
    }),
    [
      c.includeMySpeech,
      c.isCandidateMicListening,
      c.candidateSpeechRecordingSeconds,
      c.lastCandidateSpeech,
      c.candidateSpeechNotice,
      c.micPermissionBlocked,
      c.micPermissionRequesting,
      busy,
    ],
  );

  if (!visible) return null;

  const isVadMode = c.vadConfig.enabled;
  const hasAnswer = c.lastAIResponse !== "" || c.isAIProcessing;
  const showMicBlock =
    c.capturing &&
    (c.micPermissionRequesting ||
      c.micPermissionBlocked ||
      (c.includeMySpeech &&
        (c.isCandidateMicListening || c.candidateSpeechNotice.trim() !== "" || c.lastCandidateSpeech.trim() !== "")));

  return (
    <div
      ref={rootRef}
      data-slot="overlay-listen-popover"
      {...{ [LISTENING_ATTRIBUTE]: c.capturing ? "true" : "false" }}
      className="qv-overlay-panel qv-overlay__listen-panel flex flex-col"
      style={{ height, maxHeight: height, ["--overlay-expanded-max-h" as string]: `${height}px` }}
    >
      {c.capturing && !c.setupRequired && isControlEnabled("audioVisualizer") ? (
        <PanelVisualizer
          isSpeaking={c.isRecordingInContinuousMode || c.isInterviewerSpeaking || c.isCandidateMicListening}
          activity={visualizerActivity(c)}
        />
      ) : null}
      <PanelToolbar
        setupRequired={c.setupRequired}
        isVadMode={isVadMode}
        modeLocked={c.isRecordingInContinuousMode || busy}
        capturing={c.capturing}
        mic={mic}
        showRag={c.capturing && !c.setupRequired && isControlEnabled("ragIndicator")}
        showScreenshot={!c.setupRequired && supportsImages}
        capturingShot={capturingShot}
        hasScreenshot={Boolean(c.attachedScreenshot)}
        showCollapse={c.capturing && c.listenPanelExpanded}
        actions={actions}
      />
      {c.error && !c.setupRequired ? <ErrorNotice error={c.error} speechFailed={c.speechFailed} /> : null}
      {/* The panel's height is fixed, so the scroll area's size never depends on
          its content: containing it lets the browser lay out a growing answer
          without everything around it. It does so only for a block that is
          not a flex item itself (a flex item's size is the flex container's
          to set), so the scroll area fills a flex item of the panel from
          outside the flow, and its column is inside it. */}
      <div className="relative min-h-0 flex-1">
        <div ref={c.scrollAreaRef} data-overlay-scroll-viewport="" className="absolute inset-0 overflow-y-auto [contain:strict]">
          <div className="flex flex-col gap-2 px-2 pb-2">
            {c.attachedScreenshot ? (
              <AttachedScreenshot image={c.attachedScreenshot} label={c.attachedScreenshotLabel} onRemove={actions.removeScreenshot} />
            ) : null}
            <StealthConfirm
              open={c.stealthOffConfirmOpen}
              refusal={stealthRefusal}
              onContinueWithoutStealth={actions.continueWithoutStealth}
              onEnableStealthAndContinue={actions.startWithStealth}
              onDismiss={actions.dismissStealthConfirm}
            />
            {c.setupRequired ? (
              <PermissionFlow onPermissionGranted={actions.requestStartCapture} />
            ) : (
              <>
                {showMicBlock ? <MicBlock mic={mic} actions={actions} /> : null}
                <RecordingPanel
                  isVadMode={isVadMode}
                  isRecording={c.isRecordingInContinuousMode}
                  isProcessing={c.isProcessing}
                  isAIProcessing={c.isAIProcessing}
                  recordingProgress={c.recordingProgress}
                  maxDuration={c.vadConfig.max_recording_duration_secs}
                  onStartRecording={actions.startRecording}
                  onStopAndSend={actions.stopAndSend}
                  onIgnore={actions.ignoreRecording}
                />
                <ResultsSection
                  lastTranscription={c.lastTranscription}
                  lastAIResponse={c.lastAIResponse}
                  answer={c.answer}
                  isProcessing={c.isProcessing}
                  isAIProcessing={c.isAIProcessing}
                  isInterviewerSpeaking={c.isInterviewerSpeaking}
                  conversation={c.conversation}
                  conversationMode={conversationMode}
                  setConversationMode={setConversationMode}
                />
                <SettingsPanel
                  vadConfig={c.vadConfig}
                  onUpdateVadConfig={actions.updateVadConfig}
                  useSystemPrompt={c.useSystemPrompt}
                  setUseSystemPrompt={actions.setUseSystemPrompt}
                  contextContent={c.contextContent}
                  setContextContent={actions.setContextContent}
                />
                <Warning isVadMode={isVadMode} />
                <AnswerTypeWarmup idle={c.capturing && !busy && !hasAnswer} />
              </>
            )}
          </div>
        </div>
      </div>
      {!c.setupRequired && hasAnswer ? (
        <QuickActions
          actions={c.quickActions}
          onActionClick={actions.quickAction}
          onAddAction={actions.addQuickAction}
          onRemoveAction={actions.removeQuickAction}
          isManaging={c.isManagingQuickActions}
          setIsManaging={actions.setIsManagingQuickActions}
          show={c.showQuickActions}
          setShow={actions.setShowQuickActions}
        />
      ) : null}
    </div>
  );
}
