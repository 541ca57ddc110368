// The callback the "toggle-system-audio" shortcut runs; interview mode keeps it
// pointed at its current start and stop operations.
let callback: (() => void) | null = null;

export function registerSystemAudioCallback(next: (() => void) | null): void {
  callback = next;
}

/** Runs the registered callback; false when interview mode is not mounted. */
export function triggerSystemAudioShortcut(): boolean {
  if (!callback) return false;
  callback();
  return true;
}
