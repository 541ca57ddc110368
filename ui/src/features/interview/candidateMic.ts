/**
 * "Include my mic": the candidate's microphone during interview mode, its
 * permission, the stored choice and the seconds shown while it records.
 */
import {
  APP_NAME,
  PERMISSION_MESSAGES,
  describeMicrophoneError,
  ensureMicrophoneAccess,
  openMicrophonePrivacySettings,
} from "@/features/audio/permissions";
import type { CandidateSpeechBuffer } from "./candidateSpeech";
import type { InterviewDeps } from "./interviewDeps";
import type { InterviewState } from "./interviewState";
import { STORAGE, storeSetting, type SettingsStorage } from "./storedSettings";

/** What the mic needs of the controller. */
export interface MicHost {
  state(): InterviewState;
  set(patch: Partial<InterviewState>): void;
  storage(): SettingsStorage | undefined;
  now(): number;
}

export class CandidateMic {
  private secondsTimer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly host: MicHost,
    private readonly deps: InterviewDeps,
    private readonly buffer: CandidateSpeechBuffer,
  ) {}

  private get state(): InterviewState {
    return this.host.state();
  }

  private set(patch: Partial<InterviewState>): void {
    this.host.set(patch);
  }

  store(on: boolean): void {
    this.set({ includeMySpeech: on });
    storeSetting(this.host.storage(), STORAGE.includeCandidate, () => (on ? "true" : "false"), "Failed to save include-my-mic:");
  }

  /** Asks for the microphone and starts listening; false when it cannot be used. */
  async start(): Promise<boolean> {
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
      await this.buffer.startListening(true);
      this.set({ micPermissionBlocked: false, error: "" });
      return true;
    } catch (err) {
      this.set({ micPermissionBlocked: true, error: describeMicrophoneError(err) });
      return false;
    } finally {
      this.set({ micPermissionRequesting: false });
    }
  }

  stop(): void {
    this.buffer.stop();
  }

  async setIncluded(on: boolean): Promise<void> {
    this.store(on);
    if (!this.state.capturing) {
      if (!on) this.stop();
      return;
    }
    if (on) {
      const ok = await this.start();
      if (!ok) this.store(false);
    } else {
      this.stop();
      this.set({ lastCandidateSpeech: "", candidateSpeechNotice: "", micPermissionBlocked: false });
    }
  }

  async openSettings(): Promise<void> {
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

  /** Counts the seconds while the mic records. */
  listeningChanged(): void {
    if (this.secondsTimer) clearInterval(this.secondsTimer);
    this.secondsTimer = null;
    if (!this.state.isCandidateMicListening) {
      if (this.state.candidateSpeechRecordingSeconds !== 0) this.set({ candidateSpeechRecordingSeconds: 0 });
      return;
    }
    const startedAt = this.host.now();
    this.secondsTimer = setInterval(() => {
      this.set({ candidateSpeechRecordingSeconds: Math.floor((this.host.now() - startedAt) / 1000) });
    }, 1000);
  }

  dispose(): void {
    if (this.secondsTimer) clearInterval(this.secondsTimer);
  }
}
