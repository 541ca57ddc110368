import { useEffect, useState } from "react";

/**
 * The text once it has stopped changing for `delayMs`: a folder path typed
 * key by key is listed and watched once, not at every intermediate folder
 * ("/", "/h", "/home", …), some of which would be walked whole.
 */
export function useSettledText(text: string, delayMs: number): string {
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    if (text === settled) return;
    const timer = setTimeout(() => setSettled(text), delayMs);
    return () => clearTimeout(timer);
  }, [text, settled, delayMs]);
  return settled;
}
