/** The knowledge base's settings record for a page: loaded once, saved field by field. */
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/core";
import { getInterviewSettings, updateInterviewSettings, type InterviewSettings } from "@/lib/database/interview-settings";

export interface InterviewSettingsHook {
  settings: InterviewSettings | null;
  isLoading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  saveSettings: (patch: Partial<InterviewSettings>) => Promise<InterviewSettings>;
  clearError: () => void;
}

export function useInterviewSettings(): InterviewSettingsHook {
  const [settings, setSettings] = useState<InterviewSettings | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    try {
      const loaded = await getInterviewSettings();
      if (mounted.current) setSettings(loaded);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure) || "Failed to load interview settings");
    } finally {
      if (mounted.current) setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const saveSettings = useCallback(async (patch: Partial<InterviewSettings>) => {
    const saved = await updateInterviewSettings(patch);
    if (mounted.current) setSettings(saved);
    return saved;
  }, []);

  const clearError = useCallback(() => setError(null), []);
  return { settings, isLoading, error, refresh, saveSettings, clearError };
}
