// The "toggle-system-audio" shortcut runs the callback interview mode keeps
// registered with the window's shortcut registry.
import { shortcutRegistry } from "@/lib/globalShortcuts";

export function registerSystemAudioCallback(next: (() => void) | null): void {
  shortcutRegistry.registerSystemAudioCallback(next);
}

/** Runs the registered callback; false when interview mode is not mounted. */
export function triggerSystemAudioShortcut(): boolean {
  return shortcutRegistry.triggerSystemAudio();
}
