/** What a page loads from the database when it mounts: the value, whether it is loading, and why a load failed. */
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/core";

export function useLoadedRecord<T>(load: () => Promise<T>, initial: T, failureText: string) {
  const [value, setValue] = useState<T>(initial);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  /** False once the page is gone: late answers then change nothing. */
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    try {
      const loaded = await load();
      if (mounted.current) setValue(loaded);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure) || failureText);
    } finally {
      if (mounted.current) setIsLoading(false);
    }
  }, [load, failureText]);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const clearError = useCallback(() => setError(null), []);
  return { value, setValue, isLoading, error, refresh, clearError, mounted };
}
