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

export function getPlatformDefaultKey(action: ShortcutAction, platform: Platform = getPlatform()): string {
  return action.defaultKey[platform];
}

export function setShortcutsConfig(config: ShortcutsConfig): void {
  try {
    localStorage.setItem(STORAGE_KEYS.SHORTCUTS, JSON.stringify(config));
  } catch (error) {
    console.error("Failed to save shortcuts config:", error);
  }
}

/** Replaces one action's binding in the stored configuration and returns the whole configuration. */
export function updateShortcutBinding(action: string, key: string, enabled = true): ShortcutsConfig {
  const config = getShortcutsConfig();
  config.bindings = { ...config.bindings, [action]: { action, key, enabled } };
  setShortcutsConfig(config);
  return config;
}

/** Stores the platform defaults (custom actions are dropped) and returns them. */
export function resetShortcutsToDefaults(): ShortcutsConfig {
  const defaults = getDefaultShortcutsConfig();
  setShortcutsConfig(defaults);
  return defaults;
}

export interface ShortcutConflict {
  key: string;
  actions: string[];
}

/** The other enabled actions bound to the same key text (letter case ignored), or null. */
export function checkShortcutConflicts(key: string, action: string): ShortcutConflict | null {
  const wanted = key.toLowerCase();
  const actions = Object.entries(getShortcutsConfig().bindings)
    .filter(([id, binding]) => id !== action && binding.enabled && typeof binding.key === "string" && binding.key.toLowerCase() === wanted)
    .map(([id]) => id);
  return actions.length > 0 ? { key, actions } : null;
}

export const SHORTCUT_MODIFIERS: readonly string[] = ["cmd", "ctrl", "alt", "shift"];

const NAMED_KEYS: readonly string[] = [
  "space", "return", "enter", "tab", "backspace", "delete", "esc", "escape", "up", "down", "left", "right",
  "backslash", "slash", "comma", "period", "minus", "equal", "plus", "bracketleft", "bracketright", "semicolon", "quote", "grave",
];

function isAcceptedPart(part: string): boolean {
  return (
    SHORTCUT_MODIFIERS.includes(part) ||
    /^[a-z0-9]$/.test(part) ||
    /^f([1-9]|1[0-2])$/.test(part) ||
    NAMED_KEYS.includes(part)
  );
}

/** At least two parts, at least one modifier, and only part names the shortcuts know. */
export function validateShortcutKey(key: string): boolean {
  const parts = key.toLowerCase().split("+").map((p) => p.trim());
  if (parts.length < 2) return false;
  if (!parts.some((p) => SHORTCUT_MODIFIERS.includes(p))) return false;
  return parts.every(isAcceptedPart);
}

/** "ctrl+shift+d" as "Ctrl + Shift + D". */
export function formatShortcutKeyForDisplay(key: string): string {
  return key
    .split("+")
    .map((p) => p.trim())
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" + ");
}

/** The built-in actions in their order, then the stored custom actions when asked for. */
export function getAllShortcutActions(includeCustom: boolean): ShortcutAction[] {
  const builtIn = [...DEFAULT_SHORTCUT_ACTIONS];
  return includeCustom ? [...builtIn, ...getShortcutsConfig().customActions] : builtIn;
}
