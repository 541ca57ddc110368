/** Turning key presses into shortcut key texts while the recorder is open. */
import type { Platform } from "@/lib/platform";

export const MOVE_WINDOW_ACTION = "move_window";

export const ARROW_KEYS_MESSAGE = "Arrow keys are automatic for Move Window. Only set modifiers.";
export const NEEDS_MODIFIER_MESSAGE = "Must include at least one modifier (Cmd/Ctrl/Alt/Shift)";
export const NEEDS_MODIFIER_AND_KEY_MESSAGE = "Must include at least one modifier (Cmd/Ctrl/Alt/Shift) and one key";

/** Key values (lower case) that have their own part name. */
const KEY_NAMES: Readonly<Record<string, string>> = {
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
  " ": "space",
  escape: "esc",
  enter: "return",
  backspace: "backspace",
  delete: "delete",
  tab: "tab",
  "[": "bracketleft",
  "]": "bracketright",
  ";": "semicolon",
  "'": "quote",
  "`": "grave",
  "\\": "backslash",
  "/": "slash",
  ",": "comma",
  ".": "period",
  "-": "minus",
  "=": "equal",
  "+": "plus",
};

const LONE_MODIFIERS: readonly string[] = ["control", "alt", "shift", "meta"];
const ARROWS: readonly string[] = ["up", "down", "left", "right"];

export interface KeyPress {
  key: string;
  /** The physical key ("KeyK", "Digit1", ...), where the web view reports it. */
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * The part name of a pressed key. A letter of another script (a Cyrillic or
 * Greek layout) names the Latin letter of the same physical key, so the
 * shortcut is the one the user pressed.
 */
export function keyName(press: Pick<KeyPress, "key" | "code">): string {
  const lower = press.key.toLowerCase();
  const named = Object.prototype.hasOwnProperty.call(KEY_NAMES, lower) ? KEY_NAMES[lower] : undefined;
  if (named) return named;
  if ([...lower].length === 1 && /\p{L}/u.test(lower) && !/^[a-z]$/.test(lower)) {
    const physical = /^Key([A-Z])$/.exec(press.code ?? "");
    if (physical) return physical[1]!.toLowerCase();
  }
  return lower;
}

export function modifiersOf(press: KeyPress, platform: Platform): string[] {
  const parts: string[] = [];
  if (press.metaKey || press.ctrlKey) parts.push(platform === "macos" ? "cmd" : "ctrl");
  if (press.altKey) parts.push("alt");
  if (press.shiftKey) parts.push("shift");
  return parts;
}

/** What one key-down does: a new captured combination, or a message (the earlier capture stays). */
export type Recorded = { parts: string[] } | { message: string };

export function recordKeyDown(press: KeyPress, action: string, platform: Platform): Recorded {
  const modifiers = modifiersOf(press, platform);
  const name = keyName(press);
  if (action === MOVE_WINDOW_ACTION) {
    if (ARROWS.includes(name)) return { message: ARROW_KEYS_MESSAGE };
    return modifiers.length > 0 ? { parts: modifiers } : { message: NEEDS_MODIFIER_MESSAGE };
  }
  const parts = LONE_MODIFIERS.includes(name) ? modifiers : [...modifiers, name];
  return parts.length >= 2 ? { parts } : { message: NEEDS_MODIFIER_AND_KEY_MESSAGE };
}

/** How many parts "Save" needs. */
export function requiredParts(action: string): number {
  return action === MOVE_WINDOW_ACTION ? 1 : 2;
}
