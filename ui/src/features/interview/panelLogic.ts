// What the interview panel derives from the controller's state: sensitivity
// presets, slider values, status texts and labels.
import type { InterviewConversation, InterviewState, VadConfig } from "./interviewController";

export interface SensitivityPreset {
  key: "low" | "normal" | "high";
  label: string;
  sensitivity_rms: number;
  noise_gate_threshold: number;
  description: string;
}

export const SENSITIVITY_PRESETS: readonly SensitivityPreset[] = [
  { key: "low", label: "Low", sensitivity_rms: 0.015, noise_gate_threshold: 0.005, description: "Only picks up clear, loud speech" },
  { key: "normal", label: "Normal", sensitivity_rms: 0.012, noise_gate_threshold: 0.003, description: "Balanced for typical conversations" },
  { key: "high", label: "High", sensitivity_rms: 0.008, noise_gate_threshold: 0.002, description: "Picks up quieter speech" },
];

const PRESET_TOLERANCE = 0.001 + 1e-9;

export function matchSensitivityPreset(config: VadConfig): SensitivityPreset | null {
  return (
    SENSITIVITY_PRESETS.find(
      (p) =>
        Math.abs(p.sensitivity_rms - config.sensitivity_rms) <= PRESET_TOLERANCE &&
        Math.abs(p.noise_gate_threshold - config.noise_gate_threshold) <= PRESET_TOLERANCE,
    ) ?? null
  );
}

export function sensitivityCaption(config: VadConfig): string {
  return matchSensitivityPreset(config)?.description ?? "Custom sensitivity values";
}

/** The configuration "Reset to Defaults" writes; the recording mode stays. */
export function resetVadConfig(current: VadConfig): VadConfig {
  return {
    enabled: current.enabled,
    hop_size: 1024,
    sensitivity_rms: 0.012,
    peak_threshold: 0.035,
    silence_chunks: 45,
    min_speech_chunks: 7,
    pre_speech_chunks: 12,
    noise_gate_threshold: 0.003,
    max_recording_duration_secs: 180,
  };
}

/** Silence duration as shown: always counted at 44,100 samples per second. */
export function silenceDurationText(config: VadConfig): string {
  return `${((config.silence_chunks * config.hop_size) / 44_100).toFixed(1)}s`;
}

export function maxDurationMinutes(config: VadConfig): number {
  return config.max_recording_duration_secs / 60;
}

export function maxDurationText(config: VadConfig): string {
  return `${Math.round(config.max_recording_duration_secs / 60)} min`;
}

export function recordingPercent(progress: number, maxDuration: number): number {
  if (maxDuration <= 0) return 100;
  return Math.min(100, (progress / maxDuration) * 100);
}

export function describeInvokeError(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function statusText(s: Pick<InterviewState, "setupRequired" | "error" | "isProcessing" | "isAIProcessing" | "capturing">): string | null {
  if (!s.capturing && !s.isProcessing && !s.isAIProcessing && !s.error) return null;
  if (s.error && !s.setupRequired) return s.error;
  if (s.isAIProcessing) return "Thinking…";
  if (s.isProcessing) return "Transcribing…";
  if (s.capturing) return "Listening";
  return null;
}

export interface ToolbarButtonState {
  kind: "setup" | "stop" | "error" | "idle";
  label: string;
  tooltip: string;
}

export function systemAudioButtonState(s: Pick<InterviewState, "setupRequired" | "capturing" | "error">): ToolbarButtonState {
  if (s.setupRequired) return { kind: "setup", label: "Setup", tooltip: "Setup required - Click for instructions" };
  if (s.capturing) return { kind: "stop", label: "Stop", tooltip: "Stop interview mode" };
  if (s.error) return { kind: "error", label: "Error", tooltip: `Error: ${s.error}` };
  return { kind: "idle", label: "Interview mode", tooltip: "Listens to the interviewer and suggests answers automatically" };
}

export function windowScreenshotLabel(result: { app_name: string; title: string }): string {
  return result.title.trim() !== "" ? `${result.app_name}: ${result.title}` : result.app_name;
}

export function candidateSpeechPreview(text: string): string {
  return text.length > 120 ? `${text.slice(0, 120)}…` : text;
}

/** Earlier messages of conversation mode: all but the newest pair, newest first. */
export function previousMessages(conversation: InterviewConversation): InterviewConversation["messages"] {
  if (conversation.messages.length <= 2) return [];
  return conversation.messages.slice(2).sort((a, b) => b.timestamp - a.timestamp);
}

export function visualizerActivity(s: Pick<InterviewState, "isRecordingInContinuousMode" | "isInterviewerSpeaking" | "isCandidateMicListening">): number {
  if (s.isRecordingInContinuousMode) return 1;
  if (s.isInterviewerSpeaking) return 0.9;
  if (s.isCandidateMicListening) return 0.65;
  return 0.2;
}

export function conversationKeyHint(platformText: string = globalThis.navigator?.platform ?? ""): string {
  return `${platformText.toLowerCase().includes("mac") ? "⌘" : "Ctrl"}+K`;
}
