/**
 * A value a page loads when it mounts and again on `refresh`, with its
 * loading flag and a failure text (the failure's message, or `failureText`).
 * Nothing is set after the page is gone.
 */
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { errorText } from "@/lib/core";

export interface LoadedValue<T> {
  value: T;
  setValue: Dispatch<SetStateAction<T>>;
  isLoading: boolean;
  error: string | null;
  setError: Dispatch<SetStateAction<string | null>>;
  refresh: () => Promise<void>;
  /** Whether the page using it is still mounted. */
  isMounted: () => boolean;
}

/** `load` must keep its identity between renders (a module function or a callback). */
export function useLoadedValue<T>(load: () => Promise<T>, initial: T, failureText: string): LoadedValue<T> {
  const [value, setValue] = useState<T>(initial);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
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

  const isMounted = useCallback(() => mounted.current, []);
  return { value, setValue, isLoading, error, setError, refresh, isMounted };
}
