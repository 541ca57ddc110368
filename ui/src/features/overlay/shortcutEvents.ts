/**
 * The overlay's side of the global shortcuts: the core's shortcut events go
 * to the callbacks registered here, one registry per window.
 */
import { useEffect, useRef, type RefObject } from "react";
import { listen } from "@/lib/core";
import { triggerSystemAudioShortcut } from "@/features/interview/systemAudioShortcut";

export const SCREENSHOT_SHORTCUT_THROTTLE_MS = 300;

interface ChatShortcutHandlers {
  inputRef?: RefObject<HTMLInputElement | HTMLTextAreaElement | null>;
  onVoiceInput?: () => void;
  onScreenshot?: () => void;
}


function useCoreEvent(event: string, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen(event, () => latest.current())
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch((error: unknown) => console.debug(`Shortcut event ${event} unavailable:`, error));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}

export function useGlobalShortcuts({ inputRef, onVoiceInput, onScreenshot }: ChatShortcutHandlers): void {
  const lastScreenshot = useRef(0);
  useCoreEvent("focus-text-input", () => {
    setTimeout(() => inputRef?.current?.focus(), 100);
  });
  useCoreEvent("start-audio-recording", () => onVoiceInput?.());
  useCoreEvent("trigger-screenshot", () => {
    const now = Date.now();
    if (now - lastScreenshot.current < SCREENSHOT_SHORTCUT_THROTTLE_MS) return;
    lastScreenshot.current = now;
    onScreenshot?.();
  });
  useCoreEvent("toggle-system-audio", () => void triggerSystemAudioShortcut());
}
