// "Include my mic": records the candidate's microphone between two answered
// questions and turns each recorded stretch into text.
import { openMicrophoneStream } from "@/features/audio/permissions";
import { fetchSTT } from "@/features/audio/stt";
import {
  MANAGED_STT_PROVIDER_ID,
  MANAGED_STT_TURBO_PROVIDER_ID,
  isNativeSttProvider,
  type SelectedProvider,
  type SttProviderEntry,
} from "@/features/audio/sttCatalog";

export const MIN_AUDIO_BYTES = 1024;
export const RECORDER_TIMESLICE_MS = 500;
export const RECORDING_SECONDS_REFRESH_MS = 1000;

export type FlushReason = "no_recording" | "too_short" | "transcription_failed";

export interface FlushResult {
  text: string;
  reason?: FlushReason;
  error?: string;
}

export type TranscribeClip = (clip: Blob) => Promise<string>;

/** What the buffer needs of a media recorder. */
export interface RecorderLike {
  readonly state: "inactive" | "recording" | "paused";
  readonly mimeType: string;
  start(timeslice?: number): void;
  stop(): void;
  addEventListener(type: "dataavailable", listener: (event: { data: Blob }) => void): void;
  addEventListener(type: "stop", listener: () => void, options?: { once?: boolean }): void;
}

export interface CandidateSpeechDeps {
  openStream(deviceId?: string | null, deviceName?: string | null): Promise<MediaStream>;
  createRecorder(stream: MediaStream, mimeType: string | undefined): RecorderLike;
  isTypeSupported(type: string): boolean;
}

function browserIsTypeSupported(type: string): boolean {
  const Recorder = (globalThis as { MediaRecorder?: typeof MediaRecorder }).MediaRecorder;
  return Boolean(Recorder?.isTypeSupported?.(type));
}

export const browserCandidateSpeechDeps: CandidateSpeechDeps = {
  openStream: openMicrophoneStream,
  createRecorder: (stream, mimeType) =>
    new MediaRecorder(stream, mimeType ? { mimeType } : undefined) as unknown as RecorderLike,
  isTypeSupported: browserIsTypeSupported,
};

export function pickRecorderMimeType(isTypeSupported: (type: string) => boolean = browserIsTypeSupported): string {
  if (isTypeSupported("audio/webm;codecs=opus")) return "audio/webm;codecs=opus";
  if (isTypeSupported("audio/webm")) return "audio/webm";
  return "";
}

function log(...args: unknown[]): void {
  console.info("[quorvel-mic]", ...args);
}

function streamIsLive(stream: MediaStream | null): boolean {
  return Boolean(stream && stream.getTracks().some((t) => t.readyState === "live"));
}

/**
 * The recorder behind `useCandidateSpeechBuffer`. Not tied to React: the hook
 * mirrors `isListening` from `onListeningChange`.
 */
export class CandidateSpeechBuffer {
  private stream: MediaStream | null = null;
  private recorder: RecorderLike | null = null;
  private chunks: Blob[] = [];
  private listening = false;
  private starting: Promise<void> | null = null;
  /** Bumped by every stop, so that a microphone still opening knows it is no longer wanted. */
  private generation = 0;
  private cutLock: Promise<void> = Promise.resolve();

  constructor(
    private readonly device: () => { deviceId?: string | null; deviceName?: string | null },
    private readonly deps: CandidateSpeechDeps = browserCandidateSpeechDeps,
    private readonly onListeningChange: (listening: boolean) => void = () => {},
  ) {}

  get isListening(): boolean {
    return this.listening;
  }

  private setListening(value: boolean): void {
    if (this.listening === value) return;
    this.listening = value;
    this.onListeningChange(value);
  }

  private release(): void {
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder && recorder.state !== "inactive") {
      try {
        recorder.stop();
      } catch {
        // already stopping
      }
    }
    this.stream?.getTracks().forEach((t) => t.stop());
    this.stream = null;
    this.setListening(false);
  }

  private startRecorder(stream: MediaStream): void {
    const type = pickRecorderMimeType((t) => this.deps.isTypeSupported(t));
    const recorder = this.deps.createRecorder(stream, type || undefined);
    recorder.addEventListener("dataavailable", (event) => {
      if (event.data && event.data.size > 0) this.chunks.push(event.data);
    });
    recorder.start(RECORDER_TIMESLICE_MS);
    this.recorder = recorder;
    this.setListening(true);
  }

  async startListening(enabled: boolean): Promise<void> {
    if (!enabled) {
      this.stop();
      return;
    }
    if (this.starting) return this.starting;
    if (this.listening) {
      log("already listening — skip");
      return;
    }
    const { deviceId, deviceName } = this.device();
    log("start", { deviceId, deviceName });
    const generation = this.generation;
    const starting = (async () => {
      try {
        const stream = await this.deps.openStream(deviceId, deviceName);
        if (generation !== this.generation) {
          // Stopped while the microphone was opening: close it again at once.
          stream.getTracks().forEach((t) => t.stop());
          log("stopped while opening — microphone closed");
          return;
        }
        this.stream = stream;
        log("tracks", stream.getAudioTracks().length);
        this.startRecorder(stream);
      } catch (err) {
        log("microphone access failed", err);
        if (generation === this.generation) this.release();
        throw err;
      }
    })();
    this.starting = starting;
    try {
      await starting;
    } finally {
      if (this.starting === starting) this.starting = null;
    }
  }

  /** Cuts the recording so far into one clip and keeps recording on a live stream. */
  private async cut(): Promise<Blob> {
    const recorder = this.recorder;
    const type = recorder?.mimeType || pickRecorderMimeType((t) => this.deps.isTypeSupported(t)) || "audio/webm";
    if (recorder && recorder.state !== "inactive") {
      await new Promise<void>((resolve) => {
        recorder.addEventListener("stop", () => resolve(), { once: true });
        recorder.stop();
      });
    }
    const clip = new Blob(this.chunks, { type });
    this.chunks = [];
    if (this.recorder === recorder) this.recorder = null;
    if (this.stream && streamIsLive(this.stream)) {
      try {
        this.startRecorder(this.stream);
      } catch (err) {
        log("failed to restart recorder", err);
        this.release();
      }
    }
    log("flush", clip.size, clip.type);
    return clip;
  }

  async flushTranscript(transcribe: TranscribeClip): Promise<FlushResult> {
    if (!this.listening && this.chunks.length === 0) return { text: "", reason: "no_recording" };

    const previous = this.cutLock;
    let unlock: () => void = () => {};
    this.cutLock = new Promise<void>((resolve) => {
      unlock = resolve;
    });
    let clip: Blob;
    try {
      await previous;
      clip = await this.cut();
    } finally {
      unlock();
    }

    if (clip.size < MIN_AUDIO_BYTES) return { text: "", reason: "too_short" };
    try {
      const text = (await transcribe(clip)).trim();
      log("transcript", text.slice(0, 80));
      if (text === "") return { text: "", reason: "transcription_failed", error: "Empty transcription" };
      return { text };
    } catch (err) {
      const message = err instanceof Error ? err.message : "Transcription failed";
      return { text: "", reason: "transcription_failed", error: message || "Transcription failed" };
    }
  }

  stop(): void {
    this.generation += 1;
    this.starting = null;
    this.chunks = [];
    this.release();
  }
}

export const MANAGED_MIC_PROVIDER: SttProviderEntry = {
  id: MANAGED_STT_PROVIDER_ID,
  name: "Quorvel Cloud",
  curl: "managed://quorvel-cloud",
  responseContentPath: "text",
  streaming: false,
};

export const MANAGED_TURBO_MIC_PROVIDER: SttProviderEntry = {
  id: MANAGED_STT_TURBO_PROVIDER_ID,
  name: "Zuzov Ezudu VEZ",
  curl: "managed://quorvel-cloud-turbo",
  responseContentPath: "text",
  streaming: false,
};

export function resolveMicSttSelection(
  catalogue: readonly SttProviderEntry[],
  selected: SelectedProvider | null | undefined,
): { provider: SttProviderEntry; selectedProvider: SelectedProvider } {
  const id = (selected?.provider ?? "").trim();
  if (id === MANAGED_STT_PROVIDER_ID) return { provider: MANAGED_MIC_PROVIDER, selectedProvider: { provider: id, variables: {} } };
  if (id === MANAGED_STT_TURBO_PROVIDER_ID) {
    return { provider: MANAGED_TURBO_MIC_PROVIDER, selectedProvider: { provider: id, variables: {} } };
  }
  const entry = catalogue.find((p) => p.id === id);
  if (id !== "" && entry && !isNativeSttProvider(id)) {
    return { provider: entry, selectedProvider: { provider: id, variables: { ...(selected?.variables ?? {}) } } };
  }
  return { provider: MANAGED_MIC_PROVIDER, selectedProvider: { provider: MANAGED_STT_PROVIDER_ID, variables: {} } };
}

/**
 * Transcribes one candidate clip with the managed engine that fits the user's
 * selection. Only a blank transcript counts as a failure: the words in the
 * candidate's speech are never judged.
 */
export async function transcribeCandidateSpeechBlob(
  clip: Blob,
  options: { allSttProviders: readonly SttProviderEntry[]; selectedSttProvider: SelectedProvider | null | undefined },
): Promise<string> {
  const { selectedProvider } = resolveMicSttSelection(options.allSttProviders, options.selectedSttProvider);
  const text = await fetchSTT({ selectedProvider, audio: clip });
  if (!text || text.trim() === "") throw new Error("Empty transcription");
  return text.trim();
}

