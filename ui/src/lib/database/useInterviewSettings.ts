/** The knowledge base's settings record for a page: loaded once, saved field by field. */
import { useCallback } from "react";
import { getInterviewSettings, updateInterviewSettings, type InterviewSettings } from "@/lib/database/interview-settings";
import { useLoadedRecord } from "@/lib/database/useLoadedRecord";

export interface InterviewSettingsHook {
  settings: InterviewSettings | null;
  isLoading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  saveSettings: (patch: Partial<InterviewSettings>) => Promise<InterviewSettings>;
  clearError: () => void;
}

export function useInterviewSettings(): InterviewSettingsHook {
  const {
    value: settings,
    setValue: setSettings,
    isLoading,
    error,
    refresh,
    clearError,
    mounted,
  } = useLoadedRecord<InterviewSettings | null>(getInterviewSettings, null, "Failed to load interview settings");

  const saveSettings = useCallback(async (patch: Partial<InterviewSettings>) => {
    const saved = await updateInterviewSettings(patch);
    if (mounted.current) setSettings(saved);
    return saved;
  }, []);

  return { settings, isLoading, error, refresh, saveSettings, clearError };
}
