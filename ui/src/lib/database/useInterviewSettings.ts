/** The knowledge base's settings record for a page: loaded once, saved field by field. */
import { useCallback } from "react";
import { getInterviewSettings, updateInterviewSettings, type InterviewSettings } from "@/lib/database/interview-settings";
import { useLoadedValue } from "@/lib/useLoadedValue";

export interface InterviewSettingsHook {
  settings: InterviewSettings | null;
  isLoading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  saveSettings: (patch: Partial<InterviewSettings>) => Promise<InterviewSettings>;
  clearError: () => void;
}

export function useInterviewSettings(): InterviewSettingsHook {
  const loaded = useLoadedValue<InterviewSettings | null>(getInterviewSettings, null, "Failed to load interview settings");
  const { setValue, isMounted, setError } = loaded;

  const saveSettings = useCallback(
    async (patch: Partial<InterviewSettings>) => {
      const saved = await updateInterviewSettings(patch);
      if (isMounted()) setValue(saved);
      return saved;
    },
    [setValue, isMounted],
  );

  const clearError = useCallback(() => setError(null), [setError]);
  return { settings: loaded.value, isLoading: loaded.isLoading, error: loaded.error, refresh: loaded.refresh, saveSettings, clearError };
}
