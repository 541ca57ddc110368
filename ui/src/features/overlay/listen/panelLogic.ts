/** Numbers and texts of the interview panel that do not depend on the page. */
import type { VadConfig } from "@/features/interview/interviewState";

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

export const CUSTOM_SENSITIVITY_TEXT = "Custom sensitivity values";
const PRESET_TOLERANCE = 0.001 + 1e-12;

/** The first preset within 0.001 of both values of the configuration. */
export function matchSensitivityPreset(config: Pick<VadConfig, "sensitivity_rms" | "noise_gate_threshold">): SensitivityPreset | undefined {
  return SENSITIVITY_PRESETS.find(
    (p) =>
      Math.abs(p.sensitivity_rms - config.sensitivity_rms) <= PRESET_TOLERANCE &&
      Math.abs(p.noise_gate_threshold - config.noise_gate_threshold) <= PRESET_TOLERANCE,
  );
}

/** The configuration written by "Reset to Defaults" (recording mode kept). */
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

/** Silence duration shown in seconds (always at 44,100 samples per second). */
export function silenceDurationText(config: Pick<VadConfig, "silence_chunks" | "hop_size">): string {
  return ((config.silence_chunks * config.hop_size) / 44_100).toFixed(1) + "s";
}

export function maxDurationMinutes(config: Pick<VadConfig, "max_recording_duration_secs">): number {
  return config.max_recording_duration_secs / 60;
}

export function maxDurationText(config: Pick<VadConfig, "max_recording_duration_secs">): string {
  return Math.round(maxDurationMinutes(config)) + " min";
}

export function recordingPercent(progress: number, maxDuration: number): number {
  if (!(maxDuration > 0)) return 0;
  return Math.min(100, (progress / maxDuration) * 100);
}

export function shortenCandidateSpeech(text: string, limit = 120): string {
  return text.length > limit ? text.slice(0, limit) + "…" : text;
}

/** Label of a captured window: app and title, or the app alone for a blank title. */
export function screenshotLabel(appName: string, title: string): string {
  return title.trim() !== "" ? `${appName}: ${title}` : appName;
}

/** The text of a failure of a core command. */
export function describeInvokeError(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "Unknown error";
  }
}

/** Level the synthetic visualiser signal follows. */
export function visualizerActivity(state: { isRecordingInContinuousMode: boolean; isInterviewerSpeaking: boolean; isCandidateMicListening: boolean }): number {
  if (state.isRecordingInContinuousMode) return 1;
  if (state.isInterviewerSpeaking) return 0.9;
  if (state.isCandidateMicListening) return 0.65;
  return 0.2;
}

/** The modifier shown in key hints. */
export function modifierKey(): string {
  return (typeof navigator !== "undefined" ? navigator.platform : "").toLowerCase().includes("mac") ? "⌘" : "Ctrl";
}
