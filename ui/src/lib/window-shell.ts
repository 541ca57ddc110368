/** Window helpers of the shell: label, drag, keyboard focus. */
import { currentWindowLabel, invoke } from "@/lib/core";

export function isInsideShell(): boolean {
  const g = globalThis as { qt?: { webChannelTransport?: unknown } };
  return Boolean(g.qt?.webChannelTransport);
}

/** Starts moving the current window with the pointer (press-and-drag regions). */
export function startWindowDrag(): void {
  invoke("plugin:window|start_dragging", { label: currentWindowLabel() }).catch((error: unknown) => {
    console.debug("Window drag unavailable:", error);
  });
}

let pendingFocusRequest: Promise<void> | null = null;

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

/**
 * Asks the core to give the overlay keyboard focus (true) or to release it
 * (false). A release waits for a pending request of this window to settle.
 */
export async function ensureOverlayKeyboardFocus(active: boolean): Promise<void> {
  if (!isInsideShell()) return;
  if (active) {
    if (pendingFocusRequest) return pendingFocusRequest;
    const request = nextFrame()
      .then(() => invoke<void>("ensure_keyboard_focus", { active: true }))
      .finally(() => {
        if (pendingFocusRequest === request) pendingFocusRequest = null;
      });
    pendingFocusRequest = request;
    return request;
  }
  if (pendingFocusRequest) {
    try {
      await pendingFocusRequest;
    } catch {
      return;
    }
  }
  await invoke<void>("ensure_keyboard_focus", { active: false });
}
