/** The Interview Prep page's profiles: the list, the active one, and the changes that reload it. */
import { useCallback, useMemo } from "react";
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
import { useLoadedValue } from "@/lib/useLoadedValue";

export function useContextProfiles() {
  const { value: profiles, isLoading, error, setError, refresh } = useLoadedValue<ContextProfile[]>(
    getAllContextProfiles,
    [],
    "Failed to load profiles",
  );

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
    clearError: useCallback(() => setError(null), [setError]),
  };
}
