// The in-page voice-activity detector for voice input. Its model, audio
// worklet and WebAssembly runtime are bundled under /vad/ (see vite.config.ts)
// and loaded from the app's own scheme; the library is loaded on first use.
import { floatArrayToWav } from "./wav";

export const VAD_ASSET_BASE = `${import.meta.env?.BASE_URL ?? "/"}vad/`;
export const VAD_SPEAKING_THRESHOLD = 0.6;
export const VAD_SAMPLE_RATE = 16_000;

export interface MicVadHandle {
  readonly listening: boolean;
  start(): Promise<void>;
  pause(): Promise<void>;
  destroy(): Promise<void>;
}

export interface MicVadCallbacks {
  onSpeechStart?(): void;
  /** One utterance, as a 16 kHz WAV clip. */
  onUtterance(wav: Blob): void;
  onError?(error: unknown): void;
}

/** Audio constraints: the chosen device exactly, or the system default. */
export function vadAudioConstraints(deviceId?: string | null): MediaTrackConstraints {
  const base: MediaTrackConstraints = { channelCount: 1, echoCancellation: true, autoGainControl: true, noiseSuppression: true };
  if (deviceId && deviceId !== "default") return { ...base, deviceId: { exact: deviceId } };
  return base;
}

/** Creates a stopped detector for the microphone `deviceId`. */
export async function createMicVad(deviceId: string | null | undefined, callbacks: MicVadCallbacks): Promise<MicVadHandle> {
  const { MicVAD } = await import("@ricky0123/vad-web");
  const vad = await MicVAD.new({
    // No cross-origin isolation in the web view: run the runtime single-threaded.
    ortConfig: (ort) => {
      ort.env.wasm.numThreads = 1;
    },
    model: "legacy",
    baseAssetPath: VAD_ASSET_BASE,
    onnxWASMBasePath: VAD_ASSET_BASE,
    startOnLoad: false,
    positiveSpeechThreshold: VAD_SPEAKING_THRESHOLD,
    getStream: () => navigator.mediaDevices.getUserMedia({ audio: vadAudioConstraints(deviceId) }),
    onSpeechStart: () => callbacks.onSpeechStart?.(),
    onSpeechEnd: (audio: Float32Array) => {
      try {
        callbacks.onUtterance(floatArrayToWav(audio, VAD_SAMPLE_RATE));
      } catch (err) {
        callbacks.onError?.(err);
      }
    },
  });
  return vad;
}
