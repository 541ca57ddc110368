/** What interview mode keeps in the page's storage between sessions. */
import { DEFAULT_QUICK_ACTIONS } from "@/lib/prompts";
import type { InterviewState, VadConfig } from "./interviewState";

export const STORAGE = {
  context: "system_audio_context",
  vad: "vad_config",
  quickActions: "system_audio_quick_actions",
  includeCandidate: "system_audio_include_candidate_speech",
} as const;

export type SettingsStorage = Pick<Storage, "getItem" | "setItem">;

/** Whether the candidate's mic was last left on; off when the storage cannot be read. */
export function readIncludeMySpeech(storage: SettingsStorage | undefined): boolean {
  try {
    return storage?.getItem(STORAGE.includeCandidate) === "true";
  } catch {
    return false;
  }
}

/** The stored interview context, recording settings and quick actions; a damaged entry is skipped. */
export function loadStoredSettings(storage: SettingsStorage | undefined): Partial<InterviewState> {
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
  return patch;
}

/** Stores one setting; a storage that refuses is logged with `failure`. */
export function storeSetting(storage: SettingsStorage | undefined, key: string, value: () => string, failure: string): void {
  try {
    storage?.setItem(key, value());
  } catch (err) {
    console.error(failure, err);
  }
}
