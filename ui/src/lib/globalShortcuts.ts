/**
 * The window's side of the global shortcuts: one set of listeners for the
 * core's shortcut events per window, and the callbacks the views registered
 * for them (the latest registration of each kind wins).
 */
import { useEffect, type RefObject } from "react";
import { invoke, listen, type Unlisten } from "@/lib/core";
import { getShortcutsConfig } from "@/lib/settings/shortcuts";

export const SCREENSHOT_SHORTCUT_THROTTLE_MS = 300;
export const FOCUS_INPUT_DELAY_MS = 100;
export const SHORTCUT_REGISTRATION_ERROR_EVENT = "shortcutRegistrationError";

type ListenerName = "focus" | "audio" | "screenshot" | "systemAudio" | "customShortcut" | "registrationError";
type Callback = () => void;

const CLEANUP_MESSAGES: Record<ListenerName, string> = {
  focus: "Error cleaning up focus listener:",
  audio: "Error cleaning up audio listener:",
  screenshot: "Error cleaning up screenshot listener:",
  systemAudio: "Error cleaning up system audio listener:",
  customShortcut: "Error cleaning up custom shortcut listener:",
  registrationError: "Error cleaning up shortcut registration error listener:",
};

interface ShortcutRegistry {
  globalEventListeners: Partial<Record<ListenerName, Unlisten>>;
  lastScreenshotEventTime: number;
  globalInputRef: RefObject<HTMLInputElement | HTMLTextAreaElement | null> | null;
  globalAudioCallback: Callback | null;
  globalScreenshotCallback: (() => void | Promise<unknown>) | null;
  globalSystemAudioCallback: Callback | null;
  globalCustomShortcutCallbacks: Map<string, Callback>;
}

const registry: ShortcutRegistry = {
  globalEventListeners: {},
  lastScreenshotEventTime: 0,
  globalInputRef: null,
  globalAudioCallback: null,
  globalScreenshotCallback: null,
  globalSystemAudioCallback: null,
  globalCustomShortcutCallbacks: new Map(),
};

function runScreenshotCallback(): void {
  const now = Date.now();
  if (now - registry.lastScreenshotEventTime < SCREENSHOT_SHORTCUT_THROTTLE_MS) return;
  registry.lastScreenshotEventTime = now;
  const callback = registry.globalScreenshotCallback;
  if (!callback) {
    console.warn("Screenshot shortcut triggered but no callback registered.");
    return;
  }
  try {
    const pending = callback();
    if (pending instanceof Promise) pending.catch((error: unknown) => console.error("Screenshot shortcut callback failed:", error));
  } catch (error) {
    console.error("Failed to run screenshot shortcut callback:", error);
  }
}

const HANDLERS: readonly [ListenerName, string, (payload: unknown) => void][] = [
  [
    "focus",
    "focus-text-input",
    () => {
      setTimeout(() => registry.globalInputRef?.current?.focus(), FOCUS_INPUT_DELAY_MS);
    },
  ],
  ["audio", "start-audio-recording", () => registry.globalAudioCallback?.()],
  ["screenshot", "trigger-screenshot", runScreenshotCallback],
  ["systemAudio", "toggle-system-audio", () => registry.globalSystemAudioCallback?.()],
  [
    "customShortcut",
    "custom-shortcut-triggered",
    (payload) => {
      const action = payload && typeof payload === "object" ? String((payload as { action?: unknown }).action ?? "") : "";
      const callback = registry.globalCustomShortcutCallbacks.get(action);
      if (callback) callback();
      else console.warn(`No callback registered for custom shortcut: ${action}`);
    },
  ],
  [
    "registrationError",
    "shortcut-registration-error",
    (payload) => window.dispatchEvent(new CustomEvent(SHORTCUT_REGISTRATION_ERROR_EVENT, { detail: payload })),
  ],
];

async function install(): Promise<void> {
  for (const [name] of HANDLERS) {
    const remove = registry.globalEventListeners[name];
    delete registry.globalEventListeners[name];
    if (!remove) continue;
    try {
      remove();
    } catch (error) {
      console.error(CLEANUP_MESSAGES[name], error);
    }
  }
  try {
    for (const [name, event, handler] of HANDLERS) {
      registry.globalEventListeners[name] = await listen(event, handler);
    }
  } catch (error) {
    console.error("Failed to setup event listeners:", error);
  }
}

// Installations run one after another, so a window never holds two sets.
let installations: Promise<void> = Promise.resolve();

/** Replaces the window's shortcut listeners with a fresh set. */
export function installShortcutListeners(): Promise<void> {
  installations = installations.then(install);
  return installations;
}

export const shortcutRegistry = {
  registerInputRef(ref: RefObject<HTMLInputElement | HTMLTextAreaElement | null> | null): void {
    registry.globalInputRef = ref;
  },
  registerAudioCallback(callback: Callback | null): void {
    registry.globalAudioCallback = callback;
  },
  registerScreenshotCallback(callback: (() => void | Promise<unknown>) | null): void {
    registry.globalScreenshotCallback = callback;
  },
  registerSystemAudioCallback(callback: Callback | null): void {
    registry.globalSystemAudioCallback = callback;
  },
  registerCustomShortcutCallback(action: string, callback: Callback): void {
    registry.globalCustomShortcutCallbacks.set(action, callback);
  },
  unregisterCustomShortcutCallback(action: string): void {
    registry.globalCustomShortcutCallbacks.delete(action);
  },
  /** The registered interview-mode callback, run as the shortcut would; false when none is registered. */
  triggerSystemAudio(): boolean {
    const callback = registry.globalSystemAudioCallback;
    if (!callback) return false;
    callback();
    return true;
  },
};

export async function checkShortcutsRegistered(): Promise<boolean> {
  try {
    return await invoke<boolean>("check_shortcuts_registered");
  } catch (error) {
    console.error("Failed to check shortcuts:", error);
    return false;
  }
}

export async function getShortcuts(): Promise<Record<string, string> | null> {
  try {
    return await invoke<Record<string, string>>("get_registered_shortcuts");
  } catch (error) {
    console.error("Failed to get shortcuts:", error);
    return null;
  }
}

/** Sends the stored configuration to the core; false when it refused. */
export async function updateShortcuts(): Promise<boolean> {
  try {
    await invoke("update_shortcuts", { config: getShortcutsConfig() });
    return true;
  } catch (error) {
    console.error("Failed to update shortcuts:", error);
    return false;
  }
}

const OPERATIONS = { checkShortcutsRegistered, getShortcuts, updateShortcuts, ...shortcutRegistry };

/** Installs the window's shortcut listeners when the calling view is first shown; gives the registry's operations. */
export function useGlobalShortcuts(): typeof OPERATIONS {
  useEffect(() => {
    void installShortcutListeners();
  }, []);
  return OPERATIONS;
}
