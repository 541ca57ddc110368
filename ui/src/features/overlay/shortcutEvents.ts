/**
 * The overlay text chat's part of the global shortcuts: it registers its text
 * field, its voice input and its screenshot capture with the window's
 * shortcut registry.
 */
import { useEffect, useRef, type RefObject } from "react";
import { useGlobalShortcuts } from "@/lib/globalShortcuts";

export { SCREENSHOT_SHORTCUT_THROTTLE_MS } from "@/lib/globalShortcuts";

interface ChatShortcutHandlers {
  inputRef?: RefObject<HTMLInputElement | HTMLTextAreaElement | null>;
  onVoiceInput?: () => void;
  onScreenshot?: () => void;
}

export function useChatShortcuts({ inputRef, onVoiceInput, onScreenshot }: ChatShortcutHandlers): void {
  const shortcuts = useGlobalShortcuts();
  const latest = useRef({ onVoiceInput, onScreenshot });
  latest.current = { onVoiceInput, onScreenshot };
  useEffect(() => {
    shortcuts.registerInputRef(inputRef ?? null);
    shortcuts.registerAudioCallback(() => latest.current.onVoiceInput?.());
    shortcuts.registerScreenshotCallback(() => latest.current.onScreenshot?.());
    // Registrations stay when the view goes away; the latest registration wins.
  }, [inputRef, shortcuts]);
}
