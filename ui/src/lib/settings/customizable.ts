import { STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject } from "@/lib/settings/safe-storage";

export type CursorType = "invisible" | "default" | "auto";

export interface CustomizableState {
  appIcon: { isVisible: boolean };
  alwaysOnTop: { isEnabled: boolean };
  autostart: { isEnabled: boolean };
  cursor: { type: CursorType };
}

export const DEFAULT_CUSTOMIZABLE_STATE: CustomizableState = {
  appIcon: { isVisible: true },
  alwaysOnTop: { isEnabled: false },
  autostart: { isEnabled: true },
  cursor: { type: "invisible" },
};

function cloneDefaults(): CustomizableState {
  return structuredClone(DEFAULT_CUSTOMIZABLE_STATE);
}

function boolField<K extends string>(value: unknown, member: K): { [P in K]: boolean } | undefined {
  if (isPlainObject(value) && typeof value[member] === "boolean") {
    return { [member]: value[member] } as { [P in K]: boolean };
  }
  return undefined;
}

function cursorField(value: unknown): { type: CursorType } | undefined {
  if (isPlainObject(value) && typeof value.type === "string") {
    return { type: value.type as CursorType };
  }
  return undefined;
}

/** Reads a stored record; each of the four fields falls back to its default on its own. */
export function readCustomizableRecord(raw: unknown): CustomizableState {
  const defaults = cloneDefaults();
  if (!isPlainObject(raw)) return defaults;
  return {
    appIcon: boolField(raw.appIcon, "isVisible") ?? defaults.appIcon,
    alwaysOnTop: boolField(raw.alwaysOnTop, "isEnabled") ?? defaults.alwaysOnTop,
    autostart: boolField(raw.autostart, "isEnabled") ?? defaults.autostart,
    cursor: cursorField(raw.cursor) ?? defaults.cursor,
  };
}

export function getCustomizableState(): CustomizableState {
  try {
    const stored = localStorage.getItem(STORAGE_KEYS.CUSTOMIZABLE);
    if (stored === null) return cloneDefaults();
    return readCustomizableRecord(JSON.parse(stored));
  } catch (error) {
    console.error("Failed to get customizable state:", error);
    return cloneDefaults();
  }
}

export function setCustomizableState(state: CustomizableState): void {
  try {
    localStorage.setItem(STORAGE_KEYS.CUSTOMIZABLE, JSON.stringify(state));
  } catch (error) {
    console.error("Failed to save customizable state:", error);
  }
}

function update(change: (state: CustomizableState) => void): CustomizableState {
  const state = getCustomizableState();
  change(state);
  setCustomizableState(state);
  return state;
}

export function updateAppIconVisibility(isVisible: boolean): CustomizableState {
  return update((s) => {
    s.appIcon = { isVisible };
  });
}

export function updateAlwaysOnTop(isEnabled: boolean): CustomizableState {
  return update((s) => {
    s.alwaysOnTop = { isEnabled };
  });
}

export function updateCursorType(type: CursorType): CustomizableState {
  return update((s) => {
    s.cursor = { type };
  });
}

export function updateAutostart(isEnabled: boolean): CustomizableState {
  return update((s) => {
    s.autostart = { isEnabled };
  });
}
