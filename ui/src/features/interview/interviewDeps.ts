/** What the interview controller is given: a view of the application, the window and the storage. */
import type { ensureMicrophoneAccess, openMicrophonePrivacySettings } from "@/features/audio/permissions";
import type { Platform, SelectedProvider, SttProviderEntry } from "@/features/audio/sttCatalog";
import type { AnswerRequestOptions } from "./aiResponse";
import type { CandidateSpeechDeps } from "./candidateSpeech";
import type { InterviewConversation } from "./interviewState";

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
