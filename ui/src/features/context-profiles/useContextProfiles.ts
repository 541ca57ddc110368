/** The Interview Prep page's profiles: the list, the active one, and the changes that reload it. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "@/lib/core";
import {
  createContextProfile,
  deactivateAllContextProfiles,
  deleteContextProfile,
  getAllContextProfiles,
  setActiveContextProfile,
  updateContextProfile,
  type ContextProfile,
  type ContextProfilePatch,
  type NewContextProfile,
} from "@/lib/database/context-profiles";

export function useContextProfiles() {
  const [profiles, setProfiles] = useState<ContextProfile[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    try {
      const loaded = await getAllContextProfiles();
      if (mounted.current) setProfiles(loaded);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure) || "Failed to load profiles");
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

  const thenRefresh = useCallback(
    <A extends unknown[], R>(change: (...args: A) => Promise<R>) =>
      async (...args: A): Promise<R> => {
        const result = await change(...args);
        await refresh();
        return result;
      },
    [refresh],
  );

  return {
    profiles,
    activeProfile: useMemo(() => profiles.find((p) => p.is_active === 1) ?? null, [profiles]),
    isLoading,
    error,
    refresh,
    createProfile: useMemo(() => thenRefresh((input: NewContextProfile) => createContextProfile(input)), [thenRefresh]),
    updateProfile: useMemo(
      () => thenRefresh((id: number, patch: ContextProfilePatch) => updateContextProfile(id, patch)),
      [thenRefresh],
    ),
    removeProfile: useMemo(() => thenRefresh((id: number) => deleteContextProfile(id)), [thenRefresh]),
    activateProfile: useMemo(() => thenRefresh((id: number) => setActiveContextProfile(id)), [thenRefresh]),
    deactivateAll: useMemo(() => thenRefresh(() => deactivateAllContextProfiles()), [thenRefresh]),
    clearError: useCallback(() => setError(null), []),
  };
}
