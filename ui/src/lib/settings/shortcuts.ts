/** The stored global-shortcut configuration and its per-platform defaults. */
import { APP_NAME } from "@/lib/prompts";
import { getPlatform, type Platform } from "@/lib/platform";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject } from "@/lib/settings/safe-storage";

export interface ShortcutAction {
  id: string;
  name: string;
  description: string;
  defaultKey: Record<Platform, string>;
}

export interface ShortcutBinding {
  action: string;
  key: string;
  enabled: boolean;
}

export interface ShortcutsConfig {
  bindings: Record<string, ShortcutBinding>;
  customActions: ShortcutAction[];
}

function keys(mac: string, other: string): Record<Platform, string> {
  return { macos: mac, windows: other, linux: other };
}

export const DEFAULT_SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
  { id: "toggle_dashboard", name: "Toggle Dashboard", description: "Open/Close the dashboard window", defaultKey: keys("cmd+shift+d", "ctrl+shift+d") },
  { id: "toggle_window", name: "Toggle Window", description: "Show/Hide the main window", defaultKey: keys("cmd+backslash", "ctrl+backslash") },
  {
    id: "focus_input",
    name: "Refocus Input Box",
    description: `Bring ${APP_NAME} forward and place the cursor in the input area`,
    defaultKey: keys("cmd+shift+i", "ctrl+shift+i"),
  },
  { id: "move_window", name: "Move Window", description: "Move overlay with arrow keys (hold to move continuously)", defaultKey: keys("cmd", "ctrl") },
  { id: "system_audio", name: "Interview mode", description: "Start or stop hands-free interview assist", defaultKey: keys("cmd+shift+m", "ctrl+shift+m") },
  { id: "audio_recording", name: "Voice Input", description: "Start voice recording", defaultKey: keys("cmd+shift+a", "ctrl+shift+a") },
  { id: "screenshot", name: "Screenshot", description: "Capture screenshot", defaultKey: keys("cmd+shift+s", "ctrl+shift+s") },
];

export function getDefaultShortcutsConfig(platform: Platform = getPlatform()): ShortcutsConfig {
  const bindings: Record<string, ShortcutBinding> = {};
  for (const action of DEFAULT_SHORTCUT_ACTIONS) {
    bindings[action.id] = { action: action.id, key: action.defaultKey[platform], enabled: true };
  }
  return { bindings, customActions: [] };
}

/** The stored configuration merged binding by binding over the platform defaults. */
export function getShortcutsConfig(): ShortcutsConfig {
  const defaults = getDefaultShortcutsConfig();
  try {
    const stored = localStorage.getItem(STORAGE_KEYS.SHORTCUTS);
    if (stored === null) return defaults;
    const parsed: unknown = JSON.parse(stored);
    if (!isPlainObject(parsed)) return defaults;
    const storedBindings = isPlainObject(parsed.bindings) ? (parsed.bindings as Record<string, ShortcutBinding>) : {};
    return {
      bindings: { ...defaults.bindings, ...storedBindings },
      customActions: Array.isArray(parsed.customActions) ? (parsed.customActions as ShortcutAction[]) : [],
    };
  } catch (error) {
    console.error("Failed to get shortcuts config:", error);
    return defaults;
  }
}
