// Interview mode: captures the interviewer's audio, turns it into text with the
// effective speech engine, filters questions, streams answers and keeps the
// question-and-answer pairs as a saved conversation.
//
// The controller is plain TypeScript with injected dependencies; the React
// hook `useSystemAudio` wraps it for the overlay.
import { DEFAULT_QUICK_ACTIONS } from "@/lib/prompts";
import { core, errorText } from "@/features/audio/core";
import {
  PERMISSION_MESSAGES,
  APP_NAME,
  describeMicrophoneError,
  ensureMicrophoneAccess,
  openMicrophonePrivacySettings,
} from "@/features/audio/permissions";
import { fetchSTT, formatSttError, resolveAutoSttProvider, resolveNativeSttLocale, warmSTT } from "@/features/audio/stt";
import {
  MANAGED_STT_TURBO_PROVIDER_ID,
  STT_REQUEST_TIMEOUT_MS,
  isNativeSttProvider,
  isPlatformNativeSttProvider,
  sttModeForProvider,
  type Platform,
  type SelectedProvider,
  type SttProviderEntry,
} from "@/features/audio/sttCatalog";
import {
  CONVERSATION_SAVE_DEBOUNCE_MS,
  MANAGED_AI_ERRORS,
  QuotaExceededError,
  fetchAIResponse,
  generateConversationId,
  generateMessageId,
  type AnswerRequestOptions,
  type ChatHistoryMessage,
} from "./aiResponse";
import {
  CandidateSpeechBuffer,
  transcribeCandidateSpeechBlob,
  type CandidateSpeechDeps,
  type FlushResult,
} from "./candidateSpeech";
import { ConversationSaver } from "./conversationSaver";
import { shouldProcessInterviewTranscript } from "./questionFilter";
import { QUOTA_EXCEEDED_EVENT } from "./usage";

export interface VadConfig {
  enabled: boolean;
  hop_size: number;
  sensitivity_rms: number;
  peak_threshold: number;
  silence_chunks: number;
  min_speech_chunks: number;
  pre_speech_chunks: number;
  noise_gate_threshold: number;
  max_recording_duration_secs: number;
}

export const DEFAULT_VAD_CONFIG: VadConfig = {
  enabled: true,
  hop_size: 1024,
  sensitivity_rms: 0.012,
  peak_threshold: 0.035,
  silence_chunks: 14,
  min_speech_chunks: 7,
  pre_speech_chunks: 12,
  noise_gate_threshold: 0.003,
  max_recording_duration_secs: 180,
};

export { DEFAULT_QUICK_ACTIONS };

export const STT_WARM_INTERVAL_MS = 60_000;
/** How long after a requested close the stream's end is taken as that close. */
export const REQUESTED_CLOSE_GRACE_MS = 10_000;
export const CLOUD_DISCONNECTED_TEXT = "Cloud STT stream disconnected";
export const NATIVE_FALLBACK_NOTICE = "Windows Speech needs the MSIX build. Using Cloud Turbo for this session.";

export const STORAGE = {
  context: "system_audio_context",
  vad: "vad_config",
  quickActions: "system_audio_quick_actions",
  includeCandidate: "system_audio_include_candidate_speech",
} as const;

export interface ConversationMessage {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  timestamp: number;
}

export interface InterviewConversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ConversationMessage[];
}

export interface InterviewState {
  capturing: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  lastTranscription: string;
  lastAIResponse: string;
  error: string;
  setupRequired: boolean;
  isPopoverOpen: boolean;
  listenPanelExpanded: boolean;
  conversation: InterviewConversation;
  useSystemPrompt: boolean;
  contextContent: string;
  quickActions: string[];
  isManagingQuickActions: boolean;
  showQuickActions: boolean;
  vadConfig: VadConfig;
  isContinuousMode: boolean;
  isRecordingInContinuousMode: boolean;
  recordingProgress: number;
  isInterviewerSpeaking: boolean;
  includeMySpeech: boolean;
  lastCandidateSpeech: string;
  candidateSpeechNotice: string;
  candidateSpeechRecordingSeconds: number;
  isCandidateMicListening: boolean;
  attachedScreenshot: string | null;
  attachedScreenshotLabel: string;
  micPermissionBlocked: boolean;
  micPermissionRequesting: boolean;
  stealthOffConfirmOpen: boolean;
}

/** The controller's state before anything has happened in this window. */
export function initialInterviewState(includeMySpeech: boolean): InterviewState {
  return {
    capturing: false,
    isProcessing: false,
    isAIProcessing: false,
    lastTranscription: "",
    lastAIResponse: "",
    error: "",
    setupRequired: false,
    isPopoverOpen: false,
    listenPanelExpanded: true,
    conversation: emptyConversation(),
    useSystemPrompt: true,
    contextContent: "",
    quickActions: [],
    isManagingQuickActions: false,
    showQuickActions: true,
    vadConfig: { ...DEFAULT_VAD_CONFIG },
    isContinuousMode: false,
    isRecordingInContinuousMode: false,
    recordingProgress: 0,
    isInterviewerSpeaking: false,
    includeMySpeech,
    lastCandidateSpeech: "",
    candidateSpeechNotice: "",
    candidateSpeechRecordingSeconds: 0,
    isCandidateMicListening: false,
    attachedScreenshot: null,
    attachedScreenshotLabel: "",
    micPermissionBlocked: false,
    micPermissionRequesting: false,
    stealthOffConfirmOpen: false,
  };
}


/** What the controller reads of the application context, current at each call. */
export interface InterviewAppView {
  systemPrompt: string;
  defaultSystemPrompt: string;
  selectedSttProvider: SelectedProvider;
  allSttProviders: readonly SttProviderEntry[];
  selectedAudioDevices: { input: { id: string; name: string }; output: { id: string; name: string } };
  stealthModeEnabled: boolean;
  setStealthModeEnabled(enabled: boolean): Promise<void>;
}

export interface ScreenshotDelegate {
  isActive(): boolean;
  submit(image: string, prompt?: string): void;
}

export interface InterviewDeps {
  app(): InterviewAppView;
  platform?: Platform;
  candidateDeps?: CandidateSpeechDeps;
  saveConversation(conversation: InterviewConversation): Promise<unknown>;
  generateConversationTitle?(text: string): string;
  resizeWindow?(expanded: boolean): void;
  setScreenshotDelegate?(delegate: ScreenshotDelegate | null): void;
  registerSystemAudioCallback?(callback: (() => void) | null): void;
  fetchAI?(options: AnswerRequestOptions): AsyncIterable<string>;
  ensureMicrophoneAccess?: typeof ensureMicrophoneAccess;
  openMicrophonePrivacySettings?: typeof openMicrophonePrivacySettings;
  storage?: Pick<Storage, "getItem" | "setItem">;
  now?(): number;
}

function emptyConversation(id = ""): InterviewConversation {
  return { id, title: "", createdAt: 0, updatedAt: 0, messages: [] };
}

function newConversation(): InterviewConversation {
  return emptyConversation(generateConversationId("sysaudio"));
}

type Listener = () => void;

/** Registers a set of event listeners; removal also catches late registrations. */
class ListenerSet {
  private unlisteners: Array<() => void> = [];
  private removed = false;

  async attach(entries: Array<[string, (payload: unknown) => void]>): Promise<void> {
    for (const [event, handler] of entries) {
      const unlisten = await core().listen<unknown>(event, handler);
      if (this.removed) unlisten();
      else this.unlisteners.push(unlisten);
    }
  }

  remove(): void {
    this.removed = true;
    this.unlisteners.splice(0).forEach((unlisten) => unlisten());
  }
}

function base64ToBytes(payload: unknown): Uint8Array {
  if (typeof payload !== "string" || payload === "") throw new Error("Invalid speech payload");
  const binary = atob(payload);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class SttFailure extends Error {}

/** Runs `fn` before the next frame is drawn; returns a canceller. */
function nextFrame(fn: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 16);
  return () => clearTimeout(id);
}

export class InterviewController {
  private state: InterviewState;
  private listeners = new Set<Listener>();
  private effective: SelectedProvider;
  private resolveSeq = 0;
  private cloudStream = false;
  /** A cloud stream of ours is believed open. */
  private cloudStreamOpen = false;
  /** Deadlines of closes we asked for whose end-of-stream report is still due. */
  private requestedCloses: number[] = [];
  private abort: AbortController | null = null;
  private warmTimer: ReturnType<typeof setInterval> | null = null;
  private readonly saver = new ConversationSaver<InterviewConversation>(
    (conversation) => this.deps.saveConversation(conversation),
    CONVERSATION_SAVE_DEBOUNCE_MS,
    (err) => console.error("Failed to save system audio conversation:", err),
  );
  private spaceHeld = false;
  private micSecondsTimer: ReturnType<typeof setInterval> | null = null;
  /** A pending frame that shows the streamed answer's latest pieces. */
  private answerFrame: (() => void) | null = null;
  private mountSet = new ListenerSet();
  private cloudSet: ListenerSet | null = null;
  private nativeSet: ListenerSet | null = null;
  private disposed = false;
  readonly candidate: CandidateSpeechBuffer;

  constructor(private readonly deps: InterviewDeps) {
    const storage = deps.storage ?? globalThis.localStorage;
    let includeMySpeech = false;
    try {
      includeMySpeech = storage?.getItem(STORAGE.includeCandidate) === "true";
    } catch {
      includeMySpeech = false;
    }
    this.state = initialInterviewState(includeMySpeech);
    this.effective = { ...deps.app().selectedSttProvider };
    this.candidate = new CandidateSpeechBuffer(
      () => {
        const input = this.deps.app().selectedAudioDevices.input;
        return { deviceId: input.id, deviceName: input.name };
      },
      deps.candidateDeps,
      (listening) => this.set({ isCandidateMicListening: listening }),
    );
  }

  // ---- store ----------------------------------------------------------------

  getState = (): InterviewState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(patch: Partial<InterviewState>): void {
    if (this.disposed) return;
    const before = this.state;
    const next = { ...before, ...patch };
    this.state = next;
    const visibilityKeys: Array<keyof InterviewState> = [
      "capturing",
      "setupRequired",
      "isAIProcessing",
      "lastAIResponse",
      "error",
      "listenPanelExpanded",
    ];
    if (visibilityKeys.some((k) => before[k] !== next[k])) this.applyVisibility();
    if (before.conversation !== this.state.conversation) this.onConversationChanged(before.conversation);
    if (before.isCandidateMicListening !== this.state.isCandidateMicListening) this.onMicListeningChanged();
    this.listeners.forEach((l) => l());
  }

  /**
   * A streamed answer piece: the state holds the text at once, while views and
   * the window size follow once per frame, however fast the pieces come.
   */
  private setStreamedAnswer(text: string): void {
    if (this.disposed) return;
    this.state = { ...this.state, lastAIResponse: text };
    if (this.answerFrame) return;
    this.answerFrame = nextFrame(() => {
      this.answerFrame = null;
      if (this.disposed) return;
      this.applyVisibility();
      this.listeners.forEach((l) => l());
    });
  }

  private get storage(): Pick<Storage, "getItem" | "setItem"> | undefined {
    return this.deps.storage ?? globalThis.localStorage;
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  private get platform(): Platform | undefined {
    return this.deps.platform;
  }

  private isOnDevice(provider: SelectedProvider = this.effective): boolean {
    return isPlatformNativeSttProvider(provider.provider, this.platform);
  }

  get effectiveEngine(): SelectedProvider {
    return this.effective;
  }

  // ---- mount and unmount --------------------------------------------------

  async mount(): Promise<void> {
    this.disposed = false;
    // This mount's own set: a dispose and a newer mount may overtake it at any await.
    const mountSet = new ListenerSet();
    this.mountSet = mountSet;
    const storage = this.storage;
    const patch: Partial<InterviewState> = {};
    try {
      const raw = storage?.getItem(STORAGE.context);
      if (raw) {
        const parsed = JSON.parse(raw) as { useSystemPrompt?: boolean; contextContent?: string };
        patch.useSystemPrompt = parsed.useSystemPrompt ?? true;
        patch.contextContent = parsed.contextContent ?? "";
      }
    } catch (err) {
      console.error("Failed to load system audio context:", err);
    }
    try {
      const raw = storage?.getItem(STORAGE.vad);
      if (raw) {
        const parsed: unknown = JSON.parse(raw);
        if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not a VAD config record");
        patch.vadConfig = parsed as VadConfig;
      }
    } catch (err) {
      console.error("Failed to load VAD config:", err);
    }
    try {
      const raw = storage?.getItem(STORAGE.quickActions);
      const parsed: unknown = raw ? JSON.parse(raw) : [...DEFAULT_QUICK_ACTIONS];
      if (!Array.isArray(parsed)) throw new Error("not a list of quick actions");
      patch.quickActions = parsed.map(String);
    } catch (err) {
      console.error("Failed to load quick actions:", err);
      patch.quickActions = [...DEFAULT_QUICK_ACTIONS];
    }
    this.set(patch);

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
            this.set({
              error: `Failed to process audio: ${errorText(p)}`,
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
      await mountSet.attach([["speech-detected", (p) => void this.onSpeechDetected(p)]]);
    } catch (err) {
      console.error("Failed to setup speech listener", err);
      this.set({ error: "Failed to setup speech listener" });
    }
    if (this.mountSet !== mountSet || this.disposed) return;
    await this.onSelectedEngineChanged();
    this.registerShortcut();
  }

  dispose(): void {
    this.abort?.abort();
    this.abort = null;
    void core()
      .invoke("stop_system_audio_capture")
      .catch(() => {});
    void this.saver.flush();
    this.stopWarmTimer();
    if (this.micSecondsTimer) clearInterval(this.micSecondsTimer);
    this.answerFrame?.();
    this.answerFrame = null;
    this.mountSet.remove();
    this.cloudSet?.remove();
    this.cloudSet = null;
    this.nativeSet?.remove();
    this.nativeSet = null;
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

  /** Attaches the cloud and on-device listener sets that fit the effective engine. */
  private async syncEngineListeners(): Promise<void> {
    const wantCloud = !this.isOnDevice();
    const selected = this.deps.app().selectedSttProvider.provider;
    const wantNative = this.isOnDevice() || selected === "auto";
    if (wantCloud && !this.cloudSet) {
      const set = new ListenerSet();
      this.cloudSet = set;
      try {
        await set.attach([
          ["cloud-transcription-final", (p) => void this.onCloudFinal(p)],
          ["cloud-stt-error", (p) => this.onCloudError(p)],
        ]);
      } catch (err) {
        console.error("Failed to setup cloud STT listeners:", err);
        this.set({ error: "Failed to setup speech listener" });
      }
    } else if (!wantCloud && this.cloudSet) {
      this.cloudSet.remove();
      this.cloudSet = null;
    }
    if (wantNative && !this.nativeSet) {
      const set = new ListenerSet();
      this.nativeSet = set;
      try {
        await set.attach([
          ["native-transcription-partial", (p) => this.onNativePartial(p)],
          ["native-question-final", (p) => void this.onNativeFinal(p)],
          ["native-stt-error", (p) => this.set({ error: errorText(p) || "Native speech engine error", isPopoverOpen: true })],
        ]);
      } catch (err) {
        console.error("Failed to setup native STT listeners:", err);
        this.set({ error: "Failed to setup native speech listener" });
      }
    } else if (!wantNative && this.nativeSet) {
      this.nativeSet.remove();
      this.nativeSet = null;
    }
  }

  // ---- effective engine -----------------------------------------------------

  private async resolveEngine(): Promise<SelectedProvider> {
    const selected = this.deps.app().selectedSttProvider;
    const choice = await resolveAutoSttProvider({
      selectedProviderId: selected.provider,
      locale: selected.variables?.locale,
      platform: this.platform,
    });
    return { provider: choice.provider, variables: choice.variables };
  }

  /** Re-resolves the engine after the selection changed; a stale result is dropped. */
  async onSelectedEngineChanged(): Promise<void> {
    const seq = ++this.resolveSeq;
    const engine = await this.resolveEngine();
    if (seq !== this.resolveSeq || this.disposed) return;
    this.effective = engine;
    await this.syncEngineListeners();
  }

  private async setEffectiveNow(): Promise<void> {
    const seq = ++this.resolveSeq;
    this.effective = await this.resolveEngine();
    if (seq === this.resolveSeq) await this.syncEngineListeners();
  }

  private useTurboFallback(): void {
    this.effective = { provider: MANAGED_STT_TURBO_PROVIDER_ID, variables: {} };
    this.set({ error: NATIVE_FALLBACK_NOTICE });
    void this.syncEngineListeners();
  }

  private outputDeviceId(): string | undefined {
    const id = this.deps.app().selectedAudioDevices.output.id;
    return id === "default" ? undefined : id;
  }

  // ---- the cloud stream and the warm-up -------------------------------------

  private expectRequestedClose(): void {
    this.requestedCloses.push(this.now() + REQUESTED_CLOSE_GRACE_MS);
  }

  private async openCloudStream(rate: number): Promise<boolean> {
    const replacing = this.cloudStreamOpen;
    try {
      await core().invoke("start_cloud_stt_stream", {
        sampleRate: rate,
        sttMode: sttModeForProvider(this.effective.provider) ?? null,
      });
      // The stream that was open before is closed by the core now.
      if (replacing) this.expectRequestedClose();
      this.cloudStreamOpen = true;
      return true;
    } catch (err) {
      console.warn("Cloud STT stream did not open:", err);
      return false;
    }
  }

  private async closeCloudStream(): Promise<void> {
    const wasOpen = this.cloudStreamOpen;
    this.cloudStreamOpen = false;
    if (wasOpen) this.expectRequestedClose();
    try {
      await core().invoke("stop_cloud_stt_stream");
    } catch (err) {
      // The stream had already ended: its end was reported on its own.
      if (wasOpen) this.requestedCloses.pop();
      console.warn("stop_cloud_stt_stream:", err);
    }
  }

  private startWarmTimer(): void {
    void warmSTT();
    this.stopWarmTimer();
    this.warmTimer = setInterval(() => void warmSTT(), STT_WARM_INTERVAL_MS);
  }

  private stopWarmTimer(): void {
    if (this.warmTimer) clearInterval(this.warmTimer);
    this.warmTimer = null;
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
    this.dismissStealthOffConfirm();
    await this.deps.app().setStealthModeEnabled(true);
    await this.startCapture();
  }

  async startCapture(): Promise<void> {
    this.set({ error: "" });
    try {
      const access = await core().invoke<boolean>("check_system_audio_access");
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

      if (this.state.includeMySpeech) {
        const ok = await this.startCandidateMic();
        if (!ok) this.storeIncludeMySpeech(false);
      }
      const deviceId = this.outputDeviceId();
      await this.setEffectiveNow();
      const onDevice = this.isOnDevice();
      const continuous = !this.state.vadConfig.enabled;
      this.set({ isContinuousMode: continuous });

      if (!continuous && onDevice) {
        try {
          await core().invoke("stop_system_audio_capture");
          await core().invoke("start_native_stt_capture", {
            deviceId,
            localeBcp47: resolveNativeSttLocale(this.effective.variables),
          });
          return;
        } catch (err) {
          console.warn("On-device speech did not start:", err);
          this.useTurboFallback();
        }
      }
      if (continuous) {
        this.startWarmTimer();
        this.set({ isRecordingInContinuousMode: false });
        return;
      }
      await core().invoke("stop_system_audio_capture");
      const rate = await core().invoke<number>("get_audio_sample_rate");
      this.cloudStream = await this.openCloudStream(rate);
      this.startWarmTimer();
      await core().invoke("start_system_audio_capture", { vadConfig: this.state.vadConfig, deviceId });
    } catch (err) {
      this.set({ error: errorText(err), isPopoverOpen: true });
    }
  }

  // ---- events ---------------------------------------------------------------

  private async withSttTimeout<T>(promise: Promise<T>): Promise<T> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`Speech transcription timed out (${STT_REQUEST_TIMEOUT_MS / 1000}s)`)),
        STT_REQUEST_TIMEOUT_MS,
      );
    });
    try {
      return await Promise.race([promise, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  private flushCandidate(): Promise<FlushResult> {
    const app = this.deps.app();
    return this.candidate.flushTranscript((clip) =>
      transcribeCandidateSpeechBlob(clip, {
        allSttProviders: app.allSttProviders,
        selectedSttProvider: app.selectedSttProvider,
      }),
    );
  }

  /** The engine that transcribes interviewer clips: the selection, or the cloud when it is on-device. */
  private clipEngine(): SelectedProvider {
    const selected = this.deps.app().selectedSttProvider;
    if (isNativeSttProvider(selected.provider)) return { provider: MANAGED_STT_TURBO_PROVIDER_ID, variables: {} };
    return selected;
  }

  private async onSpeechDetected(payload: unknown): Promise<void> {
    this.set({ isInterviewerSpeaking: false });
    const s = this.state;
    if (!s.capturing || (this.isOnDevice() && !s.isContinuousMode) || this.cloudStream) return;
    try {
      const audio = new Blob([base64ToBytes(payload) as BlobPart], { type: "audio/wav" });
      this.set({ isProcessing: true });
      const transcription = this.withSttTimeout(fetchSTT({ selectedProvider: this.clipEngine(), audio })).catch(
        (err: unknown) => {
          throw new SttFailure(errorText(err));
        },
      );
      const early = this.state.includeMySpeech ? this.flushCandidate() : Promise.resolve(null);
      const [sttResult, flushResult] = await Promise.allSettled([transcription, early]);
      if (sttResult.status === "rejected") throw sttResult.reason;
      const text = sttResult.value;
      if (text.trim() === "") {
        this.set({ error: "Received empty transcription" });
        return;
      }
      if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
      this.set({ lastTranscription: text, error: "" });
      const flushed = flushResult.status === "fulfilled" ? flushResult.value : null;
      let candidateSpeech: string | undefined;
      if (flushed && flushed.text) {
        candidateSpeech = flushed.text;
        this.set({ lastCandidateSpeech: flushed.text });
      }
      await this.answerStep(text, candidateSpeech);
    } catch (err) {
      if (err instanceof SttFailure) {
        console.error("STT Error:", err.message);
        this.set({ error: formatSttError(err.message), isPopoverOpen: true });
      } else {
        this.set({ error: "Failed to process speech" });
      }
    } finally {
      this.set({ isProcessing: false });
    }
  }

  private async onCloudFinal(payload: unknown): Promise<void> {
    if (!this.state.capturing) return;
    const text = errorText(payload).trim();
    if (text === "") return;
    if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
    this.set({ isInterviewerSpeaking: false, lastTranscription: text, error: "", isProcessing: true });
    try {
      let candidateSpeech: string | undefined;
      if (this.state.includeMySpeech) {
        const flushed = await this.flushCandidate();
        if (flushed.text) {
          candidateSpeech = flushed.text;
          this.set({ lastCandidateSpeech: flushed.text });
        }
      }
      await this.answerStep(text, candidateSpeech);
    } finally {
      this.set({ isProcessing: false });
    }
  }

  private onCloudError(payload: unknown): void {
    const text = errorText(payload);
    if (text === CLOUD_DISCONNECTED_TEXT) {
      const now = this.now();
      this.requestedCloses = this.requestedCloses.filter((deadline) => deadline >= now);
      if (this.requestedCloses.length > 0) {
        // The end of a stream we closed ourselves (stop, mode switch, restart).
        this.requestedCloses.shift();
        return;
      }
      // The live stream is gone: let utterances come as clips again.
      this.cloudStreamOpen = false;
      this.cloudStream = false;
    }
    this.set({ error: text || "Cloud STT stream error", isPopoverOpen: true });
  }

  private onNativePartial(payload: unknown): void {
    if (!this.state.capturing) return;
    this.set({ isInterviewerSpeaking: true, lastTranscription: typeof payload === "string" ? payload : "" });
  }

  private async onNativeFinal(payload: unknown): Promise<void> {
    if (!this.state.capturing) return;
    const text = errorText(payload).trim();
    if (text === "") return;
    if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
    this.set({ isInterviewerSpeaking: false, lastTranscription: text, error: "" });
    await this.answerStep(text, undefined);
  }

  // ---- answering --------------------------------------------------------------

  currentSystemPrompt(): string {
    const app = this.deps.app();
    if (this.state.useSystemPrompt) return app.systemPrompt || app.defaultSystemPrompt;
    return this.state.contextContent || app.defaultSystemPrompt;
  }

  /** The conversation as history, oldest first, each question before its answer. */
  currentHistory(): ChatHistoryMessage[] {
    // Stored newest first as [question, answer] pairs (a quick action may add a lone question).
    const blocks: ConversationMessage[][] = [];
    const messages = this.state.conversation.messages.filter((m) => m.role === "user" || m.role === "assistant");
    for (let i = 0; i < messages.length; i += 1) {
      const m = messages[i]!;
      const next = messages[i + 1];
      if (m.role === "user" && next && next.role === "assistant") {
        blocks.push([m, next]);
        i += 1;
      } else {
        blocks.push([m]);
      }
    }
    return blocks
      .reverse()
      .flat()
      .map((m) => ({ role: m.role as "user" | "assistant", content: m.content }));
  }

  private async answerStep(question: string, candidateSpeech: string | undefined): Promise<void> {
    this.set({ candidateSpeechNotice: "" });
    let speech = candidateSpeech;
    if (!speech && this.state.includeMySpeech) {
      const flushed = await this.flushCandidate();
      if (flushed.text) {
        speech = flushed.text;
        this.set({ lastCandidateSpeech: flushed.text });
      } else if (flushed.reason === "transcription_failed") {
        this.set({
          candidateSpeechNotice:
            flushed.error ||
            "Could not transcribe your mic audio. Add a cloud speech provider or configure a cloud STT provider.",
        });
      } else if (flushed.reason === "too_short") {
        this.set({ candidateSpeechNotice: "No speech detected on your mic since the last question." });
      }
    }
    await this.processWithAI(
      question,
      this.currentSystemPrompt(),
      this.currentHistory(),
      speech || undefined,
      this.state.attachedScreenshot ?? undefined,
    );
  }

  async processWithAI(
    question: string,
    systemPrompt: string,
    history: ChatHistoryMessage[],
    candidateSpeech?: string,
    screenshot?: string,
  ): Promise<void> {
    this.abort?.abort();
    const controller = new AbortController();
    this.abort = controller;
    this.set({ isAIProcessing: true, lastAIResponse: "", error: "" });
    const images = screenshot ? [screenshot] : [];
    let collected = "";
    try {
      try {
        const stream = (this.deps.fetchAI ?? fetchAIResponse)({
          systemPrompt,
          history,
          userMessage: question,
          imagesBase64: images,
          candidateSpokenContext: candidateSpeech,
          hasAttachedScreenshot: images.length > 0,
          signal: controller.signal,
        });
        for await (const piece of stream) {
          collected += piece;
          if (this.abort === controller) this.setStreamedAnswer(collected);
        }
      } catch (err) {
        if (err instanceof QuotaExceededError) {
          this.set({ error: MANAGED_AI_ERRORS.quota });
          globalThis.window?.dispatchEvent(new CustomEvent(QUOTA_EXCEEDED_EVENT));
        } else if (this.abort === controller) {
          this.set({ error: errorText(err) || "Failed to get AI response" });
        }
      }
      if (collected !== "") this.recordPair(question, collected, Boolean(screenshot));
    } catch {
      this.set({ error: "Failed to get AI response" });
    } finally {
      // A superseded answer leaves the flag to the newer one.
      if (this.abort === controller || this.abort === null) this.set({ isAIProcessing: false });
    }
  }

  private recordPair(question: string, answer: string, sentScreenshot: boolean): void {
    if (sentScreenshot) this.set({ attachedScreenshot: null, attachedScreenshotLabel: "" });
    const t = this.now();
    const current = this.state.conversation;
    const conversation: InterviewConversation = {
      ...current,
      messages: [
        { id: generateMessageId("user", t), role: "user", content: question, timestamp: t },
        { id: generateMessageId("assistant", t + 1), role: "assistant", content: answer, timestamp: t + 1 },
        ...current.messages,
      ],
      updatedAt: t,
      title: current.title || this.title(question),
    };
    this.set({ conversation });
  }

  private title(text: string): string {
    return this.deps.generateConversationTitle ? this.deps.generateConversationTitle(text) : text.trim();
  }

  // ---- quick actions and screenshots ----------------------------------------

  async handleQuickActionClick(label: string): Promise<void> {
    this.set({ error: "" });
    const transcript = this.state.lastTranscription;
    const history = this.currentHistory();
    const newest = this.state.conversation.messages[0];
    if (transcript.trim() !== "" && transcript !== newest?.content) {
      const t = this.now();
      const message: ConversationMessage = { id: generateMessageId("user", t), role: "user", content: transcript, timestamp: t };
      history.push({ role: "user", content: transcript });
      const current = this.state.conversation;
      this.set({
        conversation: {
          ...current,
          messages: [message, ...current.messages],
          updatedAt: t,
          title: current.title || this.title(transcript),
        },
      });
    }
    await this.processWithAI(label, this.currentSystemPrompt(), history, undefined, this.state.attachedScreenshot ?? undefined);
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
    try {
      this.storage?.setItem(STORAGE.quickActions, JSON.stringify(list));
    } catch (err) {
      console.error("Failed to save quick actions:", err);
    }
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

  private storeIncludeMySpeech(on: boolean): void {
    this.set({ includeMySpeech: on });
    try {
      this.storage?.setItem(STORAGE.includeCandidate, on ? "true" : "false");
    } catch (err) {
      console.error("Failed to save include-my-mic:", err);
    }
  }

  private async startCandidateMic(): Promise<boolean> {
    this.set({ micPermissionRequesting: true, micPermissionBlocked: false });
    const input = this.deps.app().selectedAudioDevices.input;
    try {
      const ensure = this.deps.ensureMicrophoneAccess ?? ensureMicrophoneAccess;
      const granted = await ensure({ deviceId: input.id, deviceName: input.name, openSettingsIfDenied: false });
      if (!granted) {
        this.set({ micPermissionBlocked: true, error: PERMISSION_MESSAGES.microphone });
        return false;
      }
      // Interview mode ended while access was checked: the microphone starts with the next start.
      if (!this.state.capturing) return true;
      await this.candidate.startListening(true);
      this.set({ micPermissionBlocked: false, error: "" });
      return true;
    } catch (err) {
      this.set({ micPermissionBlocked: true, error: describeMicrophoneError(err) });
      return false;
    } finally {
      this.set({ micPermissionRequesting: false });
    }
  }

  private stopCandidate(): void {
    this.candidate.stop();
  }

  async setIncludeMySpeech(on: boolean): Promise<void> {
    this.storeIncludeMySpeech(on);
    if (!this.state.capturing) {
      if (!on) this.stopCandidate();
      return;
    }
    if (on) {
      const ok = await this.startCandidateMic();
      if (!ok) this.storeIncludeMySpeech(false);
    } else {
      this.stopCandidate();
      this.set({ lastCandidateSpeech: "", candidateSpeechNotice: "", micPermissionBlocked: false });
    }
  }

  async handleOpenMicSettings(): Promise<void> {
    this.set({ micPermissionRequesting: true });
    try {
      await (this.deps.openMicrophonePrivacySettings ?? openMicrophonePrivacySettings)();
    } catch (err) {
      console.error("Failed to open microphone settings:", err);
    }
    this.set({
      error: `Enable microphone access for ${APP_NAME} in System Settings, then turn Include my mic back on.`,
      micPermissionRequesting: false,
    });
  }

  private onMicListeningChanged(): void {
    if (this.micSecondsTimer) clearInterval(this.micSecondsTimer);
    this.micSecondsTimer = null;
    if (!this.state.isCandidateMicListening) {
      if (this.state.candidateSpeechRecordingSeconds !== 0) this.set({ candidateSpeechRecordingSeconds: 0 });
      return;
    }
    const startedAt = this.now();
    this.micSecondsTimer = setInterval(() => {
      this.set({ candidateSpeechRecordingSeconds: Math.floor((this.now() - startedAt) / 1000) });
    }, 1000);
  }

  // ---- saving -----------------------------------------------------------------

  private onConversationChanged(before: InterviewConversation): void {
    const c = this.state.conversation;
    if (
      before.id === c.id &&
      before.title === c.title &&
      before.updatedAt === c.updatedAt &&
      before.messages.length === c.messages.length
    ) {
      return;
    }
    if (c.id === "" || c.updatedAt === 0 || c.messages.length === 0) {
      // A new, empty conversation: what the previous one still had waiting is saved now.
      void this.saver.flush();
      return;
    }
    this.saver.schedule(c);
  }

  // ---- push-to-talk -----------------------------------------------------------

  async startContinuousRecording(): Promise<void> {
    if (this.state.isRecordingInContinuousMode) return;
    this.set({ recordingProgress: 0, error: "" });
    try {
      await this.stopLiveCapture();
      await core().invoke("start_system_audio_capture", {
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
      await core().invoke("manual_stop_continuous");
    } catch (err) {
      this.set({ error: `Failed to manually stop: ${errorText(err)}`, isProcessing: false });
    }
  }

  async ignoreContinuousRecording(): Promise<void> {
    if (!this.state.isContinuousMode || !this.state.isRecordingInContinuousMode) return;
    try {
      await core().invoke("stop_system_audio_capture");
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
      await core().invoke("update_vad_config", { config });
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
      await this.setEffectiveNow();
      await this.stopLiveCapture();
      if (!enabled) {
        this.set({ isContinuousMode: true, isRecordingInContinuousMode: false });
        return;
      }
      this.set({ isContinuousMode: false, isInterviewerSpeaking: false });
      if (this.isOnDevice()) {
        try {
          await core().invoke("start_native_stt_capture", {
            deviceId,
            localeBcp47: resolveNativeSttLocale(this.deps.app().selectedSttProvider.variables),
          });
          return;
        } catch (err) {
          console.warn("On-device speech did not start:", err);
          this.useTurboFallback();
        }
      }
      const rate = await core().invoke<number>("get_audio_sample_rate");
      this.cloudStream = await this.openCloudStream(rate);
      await core().invoke("start_system_audio_capture", { vadConfig: next, deviceId });
    } catch (err) {
      console.error("Failed to switch recording mode:", err);
      this.set({ error: `Failed to switch mode: ${errorText(err)}` });
    }
  }

  // ---- stopping ---------------------------------------------------------------

  private async stopLiveCapture(): Promise<void> {
    this.cloudStream = false;
    await this.closeCloudStream();
    try {
      await core().invoke("stop_system_audio_capture");
    } catch {
      // ignored: nothing may be running
    }
    this.set({ isRecordingInContinuousMode: false, recordingProgress: 0, isInterviewerSpeaking: false });
  }

  async stopCapture(): Promise<void> {
    this.abort?.abort();
    this.abort = null;
    this.cloudStream = false;
    await this.closeCloudStream();
    try {
      await core().invoke("stop_system_audio_capture");
    } catch (err) {
      console.error("Stop capture error:", err);
      this.set({ error: `Failed to stop capture: ${errorText(err)}` });
      return;
    }
    this.stopWarmTimer();
    this.stopCandidate();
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
    const open = s.capturing || s.setupRequired || s.isAIProcessing || s.lastAIResponse !== "" || s.error !== "";
    if (open) {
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
    try {
      this.storage?.setItem(
        STORAGE.context,
        JSON.stringify({ useSystemPrompt: this.state.useSystemPrompt, contextContent: this.state.contextContent }),
      );
    } catch (err) {
      console.error("Failed to save context settings:", err);
    }
  }

  /** Plain setters the panel uses. */
  update(patch: Partial<InterviewState>): void {
    this.set(patch);
  }
}
