import { useCallback, useEffect, useRef, useState } from "react";

export const COPY_CONFIRM_MS = 2000;

/**
 * Copies `text` (or what the function `text` returns when the copy is made)
 * to the system clipboard. `isCopied` is true for 2 s after a successful
 * copy (a new copy restarts the 2 s); a failure is only logged.
 */
export function useCopyToClipboard(text: string | (() => string)) {
  const [isCopied, setIsCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const handleCopy = useCallback(async () => {
    try {
      await navigator.clipboard.writeText(typeof text === "function" ? text() : text);
    } catch (error) {
      console.error("Failed to copy to clipboard.", error);
      return;
    }
    setIsCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setIsCopied(false), COPY_CONFIRM_MS);
  }, [text]);

  return { isCopied, handleCopy };
}
