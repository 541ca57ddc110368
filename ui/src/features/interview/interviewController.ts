// Interview mode: captures the interviewer's audio, turns it into text with the
// effective speech engine, filters questions, streams answers and keeps the
// question-and-answer pairs as a saved conversation.
//
// The controller is plain TypeScript with injected dependencies; the React
// hook `useSystemAudio` wraps it for the overlay. Its states and the moves
// between them are all in this file:
//
//   idle ── requestStartCapture ──▶ (stealth off: confirm first) ──▶ startCapture
//          (a refused "hide" keeps the confirmation open; nothing starts)
//   startCapture ── no system audio access ──▶ setupRequired
//                └─ otherwise capturing, in one of three ways:
//                   auto-detect, on-device engine   the engine's own events
//                   auto-detect, cloud engine        text over the cloud stream, or clips
//                                                   when the stream did not open or was lost
//                   push-to-talk (VAD off)           one clip per recording
//   switchRecordingMode: auto-detect ⇄ push-to-talk while capturing
//   stopCapture ──▶ idle
//
// Beside it: the state's shape (interviewState), the speech engines and their
// events (speechEngines, cloudStream, sttWarmup), where transcripts go
// (transcriptRouting), the candidate's mic (candidateMic), saving
// (conversationSaving) and what is kept in storage (storedSettings).
import { invoke, errorText } from "@/lib/core";
import { resolveNativeSttLocale } from "@/features/audio/stt";
import type { SelectedProvider } from "@/features/audio/sttCatalog";
import type { ChatHistoryMessage } from "./aiResponse";
import { InterviewAnswers, historyOf, systemPromptFor } from "./answering";
import { CandidateMic } from "./candidateMic";
import { CandidateSpeechBuffer } from "./candidateSpeech";
import { CloudSttStream } from "./cloudStream";
import { ConversationSaver } from "./conversationSaving";
import type { InterviewDeps } from "./interviewDeps";
import {
  initialInterviewState,
  newConversation,
  type InterviewState,
  type StreamedAnswerSource,
  type VadConfig,
} from "./interviewState";
import { ListenerSet } from "./listenerSet";
import { warmQuestionFilterWhenIdle } from "./questionFilter";
import { NATIVE_FALLBACK_NOTICE, SpeechEngines } from "./speechEngines";
import { STORAGE, loadStoredSettings, readIncludeMySpeech, storeSetting } from "./storedSettings";
import { SttWarmup } from "./sttWarmup";
import { TranscriptRouter } from "./transcriptRouting";
import { FrameTask, STREAM_UPDATE_INTERVAL_MS, afterFrame } from "@/lib/frameTask";

type Listener = () => void;

/**
 * How often a streamed answer's view follows the text while the answer's
 * end is out of view (the reader still at its top, the panel hidden): its
 * growth changes nothing on screen then but the scroll bar.
 */
export const OUT_OF_VIEW_UPDATE_INTERVAL_MS = 250;

/** Whether the state has something for the panel to show. */
function wantsPanel(s: InterviewState): boolean {
  return s.capturing || s.setupRequired || s.isAIProcessing || s.lastAIResponse !== "" || s.error !== "";
}

export class InterviewController {
  private state: InterviewState;
  private listeners = new Set<Listener>();
  private spaceHeld = false;
  /** Who follows the streamed answer's text (see `answer`). */
  private answerListeners = new Set<Listener>();
  /**
   * Shows the streamed answer's latest pieces: once per frame at most, and
   * while pieces keep coming close together, once a step of
   * `STREAM_UPDATE_INTERVAL_MS` or more (see `FrameTask` and `setStreamedAnswer`). The views of the
   * whole state hear of it only when an update opens the panel; otherwise
   * only the answer's own view follows the text (its first text replaces
   * the placeholder there).
   */
  private readonly answerFrame = new FrameTask(() => {
    if (this.disposed) return;
    if (!this.state.isPopoverOpen) {
      // The panel opens with this frame: the window makes room first.
      this.answerSized = true;
      this.applyVisibility();
      this.listeners.forEach((l) => l());
    } else if (!this.answerSized) {
      // The panel is open already: the first piece is drawn without waiting
      // for the page to be measured and the window sized. The answer's own
      // view replaces its placeholder, so the panel does not render for it.
      this.answerSized = true;
      afterFrame(() => {
        if (!this.disposed) this.applyVisibility();
      });
    }
    this.answerListeners.forEach((l) => l());
  }, STREAM_UPDATE_INTERVAL_MS);
  /** Whether the window was sized since the answer text was last emptied. */
  private answerSized = false;
  /** Whether the answer's view said that the answer's end is off screen. */
  private answerEndOutOfView = false;
  /** The timer of an update held back while the answer's end is off screen. */
  private outOfViewUpdate: ReturnType<typeof setTimeout> | null = null;
  private mountSet = new ListenerSet();
  private disposed = false;
  private readonly engines: SpeechEngines;
  private readonly cloud: CloudSttStream;
  private readonly warmup = new SttWarmup();
  private readonly transcripts: TranscriptRouter;
  private readonly mic: CandidateMic;
  private readonly answers: InterviewAnswers;
  private readonly saver: ConversationSaver;
  readonly candidate: CandidateSpeechBuffer;

  constructor(private readonly deps: InterviewDeps) {
    this.state = initialInterviewState(readIncludeMySpeech(deps.storage ?? globalThis.localStorage));
    this.candidate = new CandidateSpeechBuffer(
      () => {
        const input = this.deps.app().selectedAudioDevices.input;
        return { deviceId: input.id, deviceName: input.name };
      },
      deps.candidateDeps,
      (listening) => this.set({ isCandidateMicListening: listening }),
    );
    this.cloud = new CloudSttStream(() => this.now());
    this.transcripts = new TranscriptRouter({
      state: () => this.state,
      set: (patch) => this.set(patch),
      app: () => this.deps.app(),
      engines: () => this.engines,
      cloud: () => this.cloud,
      candidate: () => this.candidate,
      currentSystemPrompt: () => this.currentSystemPrompt(),
      currentHistory: () => this.currentHistory(),
      processWithAI: (...args) => this.processWithAI(...args),
      speechFailure: (message) => this.speechFailure(message),
    });
    this.engines = new SpeechEngines(
      () => this.deps.app(),
      deps.platform,
      {
        cloudFinal: (p) => void this.transcripts.onCloudFinal(p),
        cloudError: (p) => this.transcripts.onCloudError(p),
        nativePartial: (p) => this.transcripts.onNativePartial(p),
        nativeFinal: (p) => void this.transcripts.onNativeFinal(p),
        nativeError: (p) => this.transcripts.onNativeError(p),
        failed: (message) => this.speechFailure(message),
      },
      () => this.disposed,
    );
    this.mic = new CandidateMic(
      { state: () => this.state, set: (patch) => this.set(patch), storage: () => this.storage, now: () => this.now() },
      deps,
      this.candidate,
    );
    this.answers = new InterviewAnswers(
      {
        state: () => this.state,
        set: (patch) => this.set(patch),
        setStreamedAnswer: (text) => this.setStreamedAnswer(text),
        now: () => this.now(),
      },
      deps,
    );
    this.saver = new ConversationSaver((conversation) => this.deps.saveConversation(conversation));
  }

  // ---- store ----------------------------------------------------------------

  getState = (): InterviewState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** The answer text as it streams, for the answer's own view. */
  readonly answer: StreamedAnswerSource = {
    get: () => this.state.lastAIResponse,
    subscribe: (listener) => {
      this.answerListeners.add(listener);
      return () => {
        this.answerListeners.delete(listener);
      };
    },
    setEndInView: (inView) => this.setAnswerEndInView(inView),
  };

  private setAnswerEndInView(inView: boolean): void {
    this.answerEndOutOfView = !inView;
    if (!inView || this.outOfViewUpdate === null) return;
    // The end came into view (the reader scrolled to it): its latest text
    // is shown on the next frame.
    this.cancelOutOfViewUpdate();
    this.answerFrame.restart();
    this.answerFrame.schedule();
  }

  private cancelOutOfViewUpdate(): void {
    if (this.outOfViewUpdate === null) return;
    clearTimeout(this.outOfViewUpdate);
    this.outOfViewUpdate = null;
  }

  private set(patch: Partial<InterviewState>): void {
    if (this.disposed) return;
    const before = this.state;
    const next = { ...before, ...patch };
    // Any other error, or none, replaces a speech failure.
    if ("error" in patch && !("speechFailed" in patch)) next.speechFailed = false;
    this.state = next;
    if ("lastAIResponse" in patch) this.answerSized = next.lastAIResponse !== "";
    const visibilityKeys: Array<keyof InterviewState> = [
      "capturing",
      "setupRequired",
      "isAIProcessing",
      "lastAIResponse",
      "error",
      "listenPanelExpanded",
    ];
    const changed = visibilityKeys.filter((k) => before[k] !== next[k]);
    // An answer that starts or ends in the open panel leaves the window as it
    // is: the answer's first frame sizes it (see `answerFrame`) and the
    // panel's view measures itself once its frame is drawn. Measuring here
    // would force a style and layout pass on the way to the answer's request
    // and to its first piece.
    const answerOnly = changed.every((k) => k === "isAIProcessing" || k === "lastAIResponse");
    if (changed.length > 0 && !(answerOnly && next.isPopoverOpen && wantsPanel(next))) this.applyVisibility();
    if (before.conversation !== this.state.conversation) this.saver.changed(before.conversation, this.state.conversation);
    if (before.isCandidateMicListening !== this.state.isCandidateMicListening) this.mic.listeningChanged();
    this.listeners.forEach((l) => l());
    // The end of an answer shows its last pieces at once, and a new answer's
    // empty text too: a paced update still waiting has nothing left to show.
    const ended = before.isAIProcessing && !this.state.isAIProcessing;
    if (before.lastAIResponse !== this.state.lastAIResponse || ended) {
      this.answerFrame.cancel();
      this.cancelOutOfViewUpdate();
      this.answerListeners.forEach((l) => l());
    }
  }

  /**
   * A streamed answer piece: the state holds the text at once, while views
   * follow on the next frame, or, while pieces keep coming close together,
   * once a step of `STREAM_UPDATE_INTERVAL_MS` or more (only the views of `answer`, unless
   * the update opens the panel). The answer's first piece, and a piece that opens the
   * closed panel, come on the next frame whatever came before; its end is
   * shown at once (see `set`). While the view says that the answer's end is
   * off screen, its pieces are shown together every
   * `OUT_OF_VIEW_UPDATE_INTERVAL_MS` instead. The window is sized
   * on the answer's first frame only (or when the panel was closed meanwhile):
   * the panel's height does not follow the text, and measuring the page on
   * every frame would force a style and layout pass before each render.
   */
  private setStreamedAnswer(text: string): void {
    if (this.disposed) return;
    this.state = { ...this.state, lastAIResponse: text };
    if (!this.answerSized || !this.state.isPopoverOpen) {
      this.cancelOutOfViewUpdate();
      this.answerFrame.restart();
    } else if (this.answerEndOutOfView) {
      this.outOfViewUpdate ??= setTimeout(() => {
        this.outOfViewUpdate = null;
        this.answerFrame.schedule();
      }, OUT_OF_VIEW_UPDATE_INTERVAL_MS);
      return;
    }
    this.answerFrame.schedule();
  }

  private get storage(): Pick<Storage, "getItem" | "setItem"> | undefined {
    return this.deps.storage ?? globalThis.localStorage;
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  get effectiveEngine(): SelectedProvider {
    return this.engines.current;
  }

  // ---- mount and unmount --------------------------------------------------

  async mount(): Promise<void> {
    this.disposed = false;
    // This mount's own set: a dispose and a newer mount may overtake it at any await.
    const mountSet = new ListenerSet();
    this.mountSet = mountSet;
    this.set(loadStoredSettings(this.storage));

    try {
      await mountSet.attach([
        ["speech-start", () => this.set({ isInterviewerSpeaking: true })],
        ["recording-progress", (p) => this.set({ recordingProgress: Number(p) || 0 })],
        ["continuous-recording-start", () => this.set({ recordingProgress: 0, isRecordingInContinuousMode: true })],
        ["continuous-recording-stopped", () => this.set({ recordingProgress: 0, isRecordingInContinuousMode: false })],
        [
          "audio-encoding-error",
          (p) => {
            console.error("Audio encoding error:", p);
            this.speechFailure(`Failed to process audio: ${errorText(p)}`);
            this.set({
              isProcessing: false,
              isAIProcessing: false,
              isRecordingInContinuousMode: false,
            });
          },
        ],
        ["speech-discarded", (p) => console.info("Speech discarded:", p)],
      ]);
    } catch (err) {
      console.error("Failed to setup continuous recording listeners:", err);
    }
    try {
      await mountSet.attach([["speech-detected", (p) => void this.transcripts.onSpeechDetected(p)]]);
    } catch (err) {
      console.error("Failed to setup speech listener", err);
      this.speechFailure("Failed to setup speech listener");
    }
    if (this.mountSet !== mountSet || this.disposed) return;
    await this.onSelectedEngineChanged();
    this.registerShortcut();
  }

  dispose(): void {
    this.answers.cancel();
    void invoke("stop_system_audio_capture")
      .catch(() => {});
    void this.saver.flush();
    this.warmup.stop();
    this.mic.dispose();
    this.answerFrame.cancel();
    this.cancelOutOfViewUpdate();
    this.mountSet.remove();
    this.engines.removeListeners();
    this.deps.setScreenshotDelegate?.(null);
    this.deps.registerSystemAudioCallback?.(null);
    this.candidate.stop();
    this.disposed = true;
  }

  private registerShortcut(): void {
    this.deps.registerSystemAudioCallback?.(() => {
      if (this.state.capturing) void this.stopCapture();
      else void this.requestStartCapture();
    });
  }

  // ---- effective engine -----------------------------------------------------

  /** Re-resolves the engine after the selection changed; a stale result is dropped. */
  onSelectedEngineChanged(): Promise<void> {
    return this.engines.onSelectedEngineChanged();
  }

  /** Speech is not being transcribed: the panel opens in full to say so and why. */
  private speechFailure(message: string): void {
    this.set({ error: message, speechFailed: true, isPopoverOpen: true, listenPanelExpanded: true });
  }

  private useTurboFallback(): void {
    this.engines.useTurbo();
    this.set({ error: NATIVE_FALLBACK_NOTICE });
    void this.engines.syncListeners();
  }

  private outputDeviceId(): string | undefined {
    const id = this.deps.app().selectedAudioDevices.output.id;
    return id === "default" ? undefined : id;
  }

  // ---- start ---------------------------------------------------------------

  async requestStartCapture(): Promise<void> {
    if (!this.deps.app().stealthModeEnabled) {
      if (typeof document !== "undefined") document.documentElement.dataset.stealthConfirm = "open";
      this.set({ stealthOffConfirmOpen: true, isPopoverOpen: true });
      this.deps.resizeWindow?.(true);
      return;
    }
    await this.startCapture();
  }

  dismissStealthOffConfirm(): void {
    if (typeof document !== "undefined") delete document.documentElement.dataset.stealthConfirm;
    this.set({ stealthOffConfirmOpen: false });
  }

  async continueInterviewWithoutStealth(): Promise<void> {
    this.dismissStealthOffConfirm();
    await this.startCapture();
  }

  async startInterviewWithStealth(): Promise<void> {
    const hidden = await this.deps.app().setStealthModeEnabled(true);
    if (hidden === false) {
      // The overlay stays visible: listening does not start as if it were
      // hidden, and the confirmation stays open to say why.
      return;
    }
    this.dismissStealthOffConfirm();
    await this.startCapture();
  }

  async startCapture(): Promise<void> {
    this.set({ error: "" });
    try {
      const access = await invoke<boolean>("check_system_audio_access");
      if (access === false) {
        this.set({ setupRequired: true, isPopoverOpen: true });
        return;
      }
      this.set({
        conversation: newConversation(),
        capturing: true,
        listenPanelExpanded: true,
        isPopoverOpen: true,
        recordingProgress: 0,
        lastCandidateSpeech: "",
      });
      this.installScreenshotDelegate();
      this.registerShortcut();
      warmQuestionFilterWhenIdle();

      if (this.state.includeMySpeech) {
        const ok = await this.mic.start();
        if (!ok) this.mic.store(false);
      }
      const deviceId = this.outputDeviceId();
      await this.engines.resolveNow();
      const onDevice = this.engines.isOnDevice();
      const continuous = !this.state.vadConfig.enabled;
      this.set({ isContinuousMode: continuous });

      if (!continuous && onDevice) {
        try {
          await invoke("stop_system_audio_capture");
          await invoke("start_native_stt_capture", {
            deviceId,
            localeBcp47: resolveNativeSttLocale(this.engines.current.variables),
          });
          return;
        } catch (err) {
          console.warn("On-device speech did not start:", err);
          this.useTurboFallback();
        }
      }
      if (continuous) {
        this.warmup.start();
        this.set({ isRecordingInContinuousMode: false });
        return;
      }
      await invoke("stop_system_audio_capture");
      const rate = await invoke<number>("get_audio_sample_rate");
      this.cloud.live = await this.cloud.start(rate, this.engines.current.provider);
      this.warmup.start();
      await invoke("start_system_audio_capture", { vadConfig: this.state.vadConfig, deviceId });
    } catch (err) {
      this.set({ error: errorText(err), isPopoverOpen: true });
    }
  }

  // ---- answering --------------------------------------------------------------

  currentSystemPrompt(): string {
    return systemPromptFor(this.state, this.deps.app());
  }

  /** The conversation as history, oldest first, each question before its answer. */
  currentHistory(): ChatHistoryMessage[] {
    return historyOf(this.state.conversation);
  }

  /** Asks for an answer to `question` and streams it into the state. */
  processWithAI(...args: Parameters<InterviewAnswers["process"]>): Promise<void> {
    return this.answers.process(...args);
  }

  // ---- quick actions and screenshots ----------------------------------------

  handleQuickActionClick(label: string): Promise<void> {
    return this.answers.quickAction(label);
  }

  addQuickAction(label: string): void {
    const trimmed = label.trim();
    if (trimmed === "" || this.state.quickActions.includes(trimmed)) return;
    this.storeQuickActions([...this.state.quickActions, trimmed]);
  }

  removeQuickAction(label: string): void {
    this.storeQuickActions(this.state.quickActions.filter((a) => a !== label));
  }

  private storeQuickActions(list: string[]): void {
    this.set({ quickActions: list });
    storeSetting(this.storage, STORAGE.quickActions, () => JSON.stringify(list), "Failed to save quick actions:");
  }

  private installScreenshotDelegate(): void {
    this.deps.setScreenshotDelegate?.({
      isActive: () => this.state.capturing,
      submit: (image, prompt) => {
        this.expandListenPanel();
        this.set({ isPopoverOpen: true, error: "" });
        if (prompt) {
          this.set({ lastTranscription: prompt });
          void this.processWithAI(prompt, this.currentSystemPrompt(), this.currentHistory(), undefined, image);
        } else {
          this.set({ attachedScreenshot: image, attachedScreenshotLabel: "Screenshot attached" });
        }
      },
    });
  }

  // ---- include my mic -------------------------------------------------------

  setIncludeMySpeech(on: boolean): Promise<void> {
    return this.mic.setIncluded(on);
  }

  handleOpenMicSettings(): Promise<void> {
    return this.mic.openSettings();
  }

  // ---- push-to-talk -----------------------------------------------------------

  async startContinuousRecording(): Promise<void> {
    if (this.state.isRecordingInContinuousMode) return;
    this.set({ recordingProgress: 0, error: "" });
    try {
      await this.stopLiveCapture();
      await invoke("start_system_audio_capture", {
        vadConfig: { ...this.state.vadConfig, enabled: false },
        deviceId: this.outputDeviceId(),
      });
    } catch (err) {
      console.error("Failed to start continuous recording:", err);
      this.set({ error: `Failed to start recording: ${errorText(err)}` });
    }
  }

  async manualStopAndSend(): Promise<void> {
    if (!this.state.isContinuousMode) {
      console.warn("Not in continuous mode");
      return;
    }
    this.set({ isProcessing: true });
    try {
      await invoke("manual_stop_continuous");
    } catch (err) {
      this.set({ error: `Failed to manually stop: ${errorText(err)}`, isProcessing: false });
    }
  }

  async ignoreContinuousRecording(): Promise<void> {
    if (!this.state.isContinuousMode || !this.state.isRecordingInContinuousMode) return;
    try {
      await invoke("stop_system_audio_capture");
      this.set({ recordingProgress: 0, isProcessing: false, isRecordingInContinuousMode: false });
    } catch (err) {
      console.error("Failed to ignore recording:", err);
      this.set({ error: `Failed to ignore recording: ${errorText(err)}` });
    }
  }

  /** Push-to-talk keys; returns true when the key was handled (default prevented). */
  handleKey(kind: "down" | "up", e: { key: string; code?: string; shiftKey?: boolean; metaKey?: boolean; ctrlKey?: boolean; repeat?: boolean }): boolean {
    const s = this.state;
    if (!s.capturing || !s.isContinuousMode) return false;
    const recording = s.isRecordingInContinuousMode;
    const isSpace = e.key === " " || e.code === "Space";
    if (kind === "down") {
      if (s.isProcessing || s.isAIProcessing) return false;
      if (e.key === "Enter" && !e.shiftKey && !e.metaKey && !e.ctrlKey) {
        void (recording ? this.manualStopAndSend() : this.startContinuousRecording());
        return true;
      }
      if (e.key === "Escape" && recording) {
        this.spaceHeld = false;
        void this.ignoreContinuousRecording();
        return true;
      }
      if (isSpace && !e.metaKey && !e.ctrlKey) {
        if (e.repeat) return true;
        if (!recording) {
          this.spaceHeld = true;
          void this.startContinuousRecording();
        }
        return true;
      }
      return false;
    }
    if (isSpace && this.spaceHeld) {
      this.spaceHeld = false;
      if (recording) void this.manualStopAndSend();
      return true;
    }
    return false;
  }

  // ---- voice-activity settings and mode switch ----------------------------

  async updateVadConfiguration(config: VadConfig): Promise<void> {
    const wasEnabled = this.state.vadConfig.enabled;
    this.set({ vadConfig: config });
    if (this.state.capturing && wasEnabled !== config.enabled) {
      this.set({
        isContinuousMode: !config.enabled,
        ...(config.enabled ? {} : { isRecordingInContinuousMode: false }),
      });
    }
    try {
      this.storage?.setItem(STORAGE.vad, JSON.stringify(config));
      await invoke("update_vad_config", { config });
    } catch (err) {
      console.error("Failed to update VAD config:", err);
    }
  }

  async switchRecordingMode(enabled: boolean): Promise<void> {
    if (this.state.vadConfig.enabled === enabled) return;
    const next = { ...this.state.vadConfig, enabled };
    await this.updateVadConfiguration(next);
    if (!this.state.capturing) return;
    try {
      const deviceId = this.outputDeviceId();
      await this.engines.resolveNow();
      await this.stopLiveCapture();
      if (!enabled) {
        this.set({ isContinuousMode: true, isRecordingInContinuousMode: false });
        return;
      }
      this.set({ isContinuousMode: false, isInterviewerSpeaking: false });
      if (this.engines.isOnDevice()) {
        try {
          await invoke("start_native_stt_capture", {
            deviceId,
            localeBcp47: resolveNativeSttLocale(this.deps.app().selectedSttProvider.variables),
          });
          return;
        } catch (err) {
          console.warn("On-device speech did not start:", err);
          this.useTurboFallback();
        }
      }
      const rate = await invoke<number>("get_audio_sample_rate");
      this.cloud.live = await this.cloud.start(rate, this.engines.current.provider);
      await invoke("start_system_audio_capture", { vadConfig: next, deviceId });
    } catch (err) {
      console.error("Failed to switch recording mode:", err);
      this.set({ error: `Failed to switch mode: ${errorText(err)}` });
    }
  }

  // ---- stopping ---------------------------------------------------------------

  private async stopLiveCapture(): Promise<void> {
    this.cloud.live = false;
    await this.cloud.stop();
    try {
      await invoke("stop_system_audio_capture");
    } catch {
      // ignored: nothing may be running
    }
    this.set({ isRecordingInContinuousMode: false, recordingProgress: 0, isInterviewerSpeaking: false });
  }

  async stopCapture(): Promise<void> {
    this.answers.cancel();
    this.cloud.live = false;
    await this.cloud.stop();
    try {
      await invoke("stop_system_audio_capture");
    } catch (err) {
      console.error("Stop capture error:", err);
      this.set({ error: `Failed to stop capture: ${errorText(err)}` });
      return;
    }
    this.warmup.stop();
    this.mic.stop();
    this.deps.setScreenshotDelegate?.(null);
    this.set({
      capturing: false,
      lastCandidateSpeech: "",
      isProcessing: false,
      isAIProcessing: false,
      isContinuousMode: false,
      isRecordingInContinuousMode: false,
      recordingProgress: 0,
      lastTranscription: "",
      lastAIResponse: "",
      error: "",
      isPopoverOpen: false,
    });
  }

  // ---- panel ------------------------------------------------------------------

  private applyVisibility(): void {
    const s = this.state;
    if (wantsPanel(s)) {
      if (!s.isPopoverOpen) this.state = { ...this.state, isPopoverOpen: true };
      if (!s.capturing || s.listenPanelExpanded) this.deps.resizeWindow?.(true);
    } else {
      this.state = { ...this.state, isPopoverOpen: false, listenPanelExpanded: true };
      this.deps.resizeWindow?.(false);
    }
  }

  collapseListenPanel(): void {
    this.set({ listenPanelExpanded: false });
    this.deps.resizeWindow?.(false);
  }

  expandListenPanel(): void {
    this.set({ listenPanelExpanded: true });
    this.deps.resizeWindow?.(true);
  }

  startNewConversation(): void {
    this.set({
      conversation: newConversation(),
      lastTranscription: "",
      lastAIResponse: "",
      lastCandidateSpeech: "",
      candidateSpeechNotice: "",
      attachedScreenshotLabel: "",
      error: "",
      attachedScreenshot: null,
      setupRequired: false,
      isProcessing: false,
      isAIProcessing: false,
      isPopoverOpen: false,
      useSystemPrompt: true,
    });
  }

  setUseSystemPrompt(value: boolean): void {
    this.set({ useSystemPrompt: value });
    this.storeContext();
  }

  setContextContent(value: string): void {
    this.set({ contextContent: value });
    this.storeContext();
  }

  private storeContext(): void {
    const { useSystemPrompt, contextContent } = this.state;
    storeSetting(this.storage, STORAGE.context, () => JSON.stringify({ useSystemPrompt, contextContent }), "Failed to save context settings:");
  }

  /** Plain setters the panel uses. */
  update(patch: Partial<InterviewState>): void {
    this.set(patch);
  }
}
