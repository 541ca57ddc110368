/** Smaller stored preferences: stealth, résumé, screenshot and response settings, devices, providers. */
import * as z from "zod/mini";
import type { ProviderTemplate } from "@/lib/catalogues";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject, parseJsonOrUndefined, safeLocalStorage } from "@/lib/settings/safe-storage";

// ---- stealth ----

export function getStoredStealthMode(): boolean {
  try {
    const stored = localStorage.getItem(STORAGE_KEYS.OVERLAY_STEALTH_MODE);
    return stored === null ? true : stored === "true";
  } catch (error) {
    console.error("Failed to read stealth mode setting:", error);
    return true;
  }
}

export function setStoredStealthMode(enabled: boolean): void {
  try {
    localStorage.setItem(STORAGE_KEYS.OVERLAY_STEALTH_MODE, enabled ? "true" : "false");
  } catch (error) {
    console.error("Failed to save stealth mode setting:", error);
  }
}

// ---- résumé ----

export function getSavedResume(): string | undefined {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.USER_RESUME);
  if (stored === null || stored.trim() === "") return undefined;
  return stored;
}

export function saveResume(text: string): void {
  const trimmed = text.trim();
  if (trimmed === "") safeLocalStorage.removeItem(STORAGE_KEYS.USER_RESUME);
  else safeLocalStorage.setItem(STORAGE_KEYS.USER_RESUME, trimmed);
}

export function clearSavedResume(): void {
  safeLocalStorage.removeItem(STORAGE_KEYS.USER_RESUME);
}

// ---- onboarding ----

export function shouldShowOnboarding(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDED) !== "true";
}

// ---- legacy custom chat providers ----

export function getCustomAiProviders(): ProviderTemplate[] {
  try {
    const stored = localStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS);
    if (stored === null) return [];
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (entry): entry is ProviderTemplate =>
        isPlainObject(entry) && Boolean(entry.id) && Boolean(entry.isCustom) && typeof entry.curl === "string",
    );
  } catch (error) {
    console.error("Error retrieving custom AI providers:", error);
    return [];
  }
}

// ---- screenshot configuration ----

export interface ScreenshotConfig {
  mode: "manual" | "auto";
  autoPrompt: string;
  /** true: one-click capture of the active window; false: region selection. */
  enabled: boolean;
}

export const DEFAULT_SCREENSHOT_AUTO_PROMPT = "Analyze this screenshot and provide insights";

export const DEFAULT_SCREENSHOT_CONFIG: ScreenshotConfig = {
  mode: "manual",
  autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT,
  enabled: true,
};

/** Reads a stored record field by field; a record without `enabled` means region selection. */
export function readScreenshotConfig(raw: Record<string, unknown>): ScreenshotConfig {
  const mode = raw.mode === "auto" ? "auto" : raw.mode === "manual" ? "manual" : undefined;
  const autoPrompt = typeof raw.autoPrompt === "string" && raw.autoPrompt !== "" ? raw.autoPrompt : undefined;
  return {
    mode: mode ?? "manual",
    autoPrompt: autoPrompt ?? DEFAULT_SCREENSHOT_AUTO_PROMPT,
    enabled: raw.enabled === true,
  };
}

export function getScreenshotConfig(): ScreenshotConfig {
  const parsed = parseJsonOrUndefined(safeLocalStorage.getItem(STORAGE_KEYS.SCREENSHOT_CONFIG));
  return isPlainObject(parsed) ? readScreenshotConfig(parsed) : { ...DEFAULT_SCREENSHOT_CONFIG };
}

// ---- response settings ----

export type ResponseLength = "short" | "medium" | "auto";

export interface ResponseSettings {
  /** One of `ResponseLength`; another stored value is kept as read and adds no length instruction. */
  responseLength: string;
  /** A language id; an unknown one is kept as read and adds no language instruction. */
  language: string;
  autoScroll: boolean;
}

export const DEFAULT_RESPONSE_LENGTH: ResponseLength = "auto";
export const DEFAULT_LANGUAGE = "english";
export const DEFAULT_AUTO_SCROLL = true;

export const DEFAULT_RESPONSE_SETTINGS: ResponseSettings = {
  responseLength: DEFAULT_RESPONSE_LENGTH,
  language: DEFAULT_LANGUAGE,
  autoScroll: DEFAULT_AUTO_SCROLL,
};

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** The stored record, each field falling back to its default on its own (`autoScroll` only when absent). */
export function getResponseSettings(): ResponseSettings {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.RESPONSE_SETTINGS);
  if (stored === null) return { ...DEFAULT_RESPONSE_SETTINGS };
  try {
    const parsed: unknown = JSON.parse(stored);
    const record = isPlainObject(parsed) ? parsed : {};
    return {
      responseLength: nonEmptyText(record.responseLength) ?? DEFAULT_RESPONSE_LENGTH,
      language: nonEmptyText(record.language) ?? DEFAULT_LANGUAGE,
      autoScroll: typeof record.autoScroll === "boolean" ? record.autoScroll : DEFAULT_AUTO_SCROLL,
    };
  } catch (error) {
    console.error("Failed to get response settings:", error);
    return { ...DEFAULT_RESPONSE_SETTINGS };
  }
}

export function setResponseSettings(settings: ResponseSettings): void {
  try {
    localStorage.setItem(STORAGE_KEYS.RESPONSE_SETTINGS, JSON.stringify(settings));
  } catch (error) {
    console.error("Failed to save response settings:", error);
  }
}

function updateResponseSettings(change: Partial<ResponseSettings>): ResponseSettings {
  const next = { ...getResponseSettings(), ...change };
  setResponseSettings(next);
  return next;
}

export function updateResponseLength(responseLength: string): ResponseSettings {
  return updateResponseSettings({ responseLength });
}

export function updateLanguage(language: string): ResponseSettings {
  return updateResponseSettings({ language });
}

export function updateAutoScroll(autoScroll: boolean): ResponseSettings {
  return updateResponseSettings({ autoScroll });
}

// ---- audio devices ----

const deviceSchema = z.catch(z.object({ id: z.catch(z.string(), ""), name: z.catch(z.string(), "") }), { id: "", name: "" });

export const selectedAudioDevicesSchema = z.object({ input: deviceSchema, output: deviceSchema });

export type SelectedAudioDevices = z.infer<typeof selectedAudioDevicesSchema>;

export const DEFAULT_SELECTED_AUDIO_DEVICES: SelectedAudioDevices = {
  input: { id: "", name: "" },
  output: { id: "", name: "" },
};

// ---- theme and transparency (the theme provider owns them) ----

export type ThemeSetting = "light" | "dark" | "system";

export function readThemeSetting(value: string | null): ThemeSetting {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export const DEFAULT_TRANSPARENCY = 20;

/** A stored transparency read as a decimal integer; absent or unreadable gives the default. */
export function readTransparency(value: string | null): number {
  if (value === null) return DEFAULT_TRANSPARENCY;
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? DEFAULT_TRANSPARENCY : n;
}
