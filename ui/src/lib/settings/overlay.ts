import { STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject } from "@/lib/settings/safe-storage";

export type OverlayIconSize = "sm" | "md" | "lg";

export const OVERLAY_CONTROL_NAMES = [
  "systemAudio",
  "completionMic",
  "completionInput",
  "completionScreenshot",
  "completionFiles",
  "dashboard",
  "audioVisualizer",
  "ragIndicator",
  "statusIndicator",
  "dragHandle",
  "updater",
] as const;

export type OverlayControl = (typeof OVERLAY_CONTROL_NAMES)[number];

export interface OverlayDimensions {
  width: number;
  collapsedHeight: number;
  expandedHeight: number;
}

export interface OverlayCustomizationState {
  dimensions: OverlayDimensions;
  iconSize: OverlayIconSize;
  /** Control name to shown; a missing entry counts as shown. Entries for other names are kept. */
  controls: Record<string, boolean>;
}

export interface OverlayCustomizationPatch {
  dimensions?: Partial<OverlayDimensions>;
  iconSize?: OverlayIconSize;
  controls?: Record<string, boolean>;
}

export const OVERLAY_DIMENSION_LIMITS = {
  width: { min: 400, max: 1000 },
  collapsedHeight: { min: 100, max: 220 },
  expandedHeight: { min: 320, max: 720 },
} as const;

export const DEFAULT_EXPANDED_HEIGHT = 600;
export const LEGACY_EXPANDED_HEIGHT_THRESHOLD = 520;
/** Width used when a stored record has none (wider than the first-run default). */
const STORED_WIDTH_FALLBACK = 600;
const COLLAPSED_HEIGHT_FALLBACK = 100;

function defaultControls(): Record<OverlayControl, boolean> {
  return Object.fromEntries(OVERLAY_CONTROL_NAMES.map((name) => [name, true])) as Record<OverlayControl, boolean>;
}

export const DEFAULT_OVERLAY_CUSTOMIZATION: OverlayCustomizationState = {
  dimensions: { width: 480, collapsedHeight: 100, expandedHeight: DEFAULT_EXPANDED_HEIGHT },
  iconSize: "md",
  controls: defaultControls(),
};

export interface OverlayControlLabel {
  label: string;
  description: string;
  group: "idle" | "listening" | "chrome";
}

export const OVERLAY_CONTROL_LABELS: Readonly<Record<OverlayControl, OverlayControlLabel>> = {
  systemAudio: { label: "Interview mode", description: "Listen to the interviewer and auto-cue answers", group: "idle" },
  completionMic: { label: "Voice input", description: "Microphone / VAD button in the text bar", group: "idle" },
  completionInput: { label: "Text input", description: "Type a question and get an AI answer", group: "idle" },
  completionScreenshot: { label: "Screenshot", description: "Capture window or screen region", group: "idle" },
  completionFiles: { label: "Attach files", description: "Add images or files to your prompt", group: "idle" },
  dashboard: { label: "Dashboard", description: "Open the main Quorvel window", group: "idle" },
  audioVisualizer: { label: "Audio waveform", description: "Live level meter while listening", group: "listening" },
  ragIndicator: { label: "Wiki source badge", description: "Shows which prep/wiki context is active", group: "listening" },
  statusIndicator: { label: "Status text", description: "Transcribing / generating cue labels", group: "listening" },
  dragHandle: { label: "Drag handle", description: "Move the overlay bar on screen", group: "chrome" },
  updater: { label: "App updater", description: "Download update button when available", group: "chrome" },
};

export const OVERLAY_ICON_SIZE_CLASS: Readonly<Record<OverlayIconSize, { button: number; icon: number }>> = {
  sm: { button: 28, icon: 14 },
  md: { button: 36, icon: 16 },
  lg: { button: 44, icon: 20 },
};

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** A positive finite number, or undefined for missing, zero or non-numeric values. */
function positiveOrUndefined(value: unknown): number | undefined {
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

export function resolveExpandedHeight(value: unknown): number {
  let n = Number(value);
  if (!(n > 0)) n = DEFAULT_EXPANDED_HEIGHT;
  if (n < LEGACY_EXPANDED_HEIGHT_THRESHOLD) n = DEFAULT_EXPANDED_HEIGHT;
  const { min, max } = OVERLAY_DIMENSION_LIMITS.expandedHeight;
  return clamp(n, min, max);
}

/** Brings any stored shape into range. */
export function normalizeOverlayCustomization(raw: unknown): OverlayCustomizationState {
  const record = isPlainObject(raw) ? raw : {};
  const dims = isPlainObject(record.dimensions) ? record.dimensions : {};
  const { width, collapsedHeight } = OVERLAY_DIMENSION_LIMITS;
  const iconSize: OverlayIconSize = record.iconSize === "sm" || record.iconSize === "lg" ? record.iconSize : "md";
  const storedControls = isPlainObject(record.controls) ? record.controls : {};
  const controls: Record<string, boolean> = { ...defaultControls() };
  for (const [name, on] of Object.entries(storedControls)) {
    if (typeof on === "boolean") controls[name] = on;
  }
  return {
    dimensions: {
      width: clamp(positiveOrUndefined(dims.width) ?? STORED_WIDTH_FALLBACK, width.min, width.max),
      collapsedHeight: clamp(
        positiveOrUndefined(dims.collapsedHeight) ?? COLLAPSED_HEIGHT_FALLBACK,
        collapsedHeight.min,
        collapsedHeight.max,
      ),
      expandedHeight: resolveExpandedHeight(dims.expandedHeight),
    },
    iconSize,
    controls,
  };
}

export function getOverlayCustomizationState(): OverlayCustomizationState {
  try {
    const stored = localStorage.getItem(STORAGE_KEYS.OVERLAY_CUSTOMIZATION);
    if (stored === null) return structuredClone(DEFAULT_OVERLAY_CUSTOMIZATION);
    const parsed: unknown = JSON.parse(stored);
    const normalized = normalizeOverlayCustomization(parsed);
    const storedExpanded =
      isPlainObject(parsed) && isPlainObject(parsed.dimensions) ? Number(parsed.dimensions.expandedHeight) : NaN;
    if (
      storedExpanded > 0 &&
      storedExpanded < LEGACY_EXPANDED_HEIGHT_THRESHOLD &&
      normalized.dimensions.expandedHeight >= DEFAULT_EXPANDED_HEIGHT
    ) {
      // Old records kept a short panel; move them to the current default once.
      localStorage.setItem(STORAGE_KEYS.OVERLAY_CUSTOMIZATION, JSON.stringify(normalized));
    }
    return normalized;
  } catch (error) {
    console.error("Failed to get overlay customization:", error);
    return structuredClone(DEFAULT_OVERLAY_CUSTOMIZATION);
  }
}

export function setOverlayCustomizationState(state: OverlayCustomizationState): void {
  try {
    localStorage.setItem(STORAGE_KEYS.OVERLAY_CUSTOMIZATION, JSON.stringify(normalizeOverlayCustomization(state)));
  } catch (error) {
    console.error("Failed to save overlay customization:", error);
  }
}

export function updateOverlayCustomization(patch: OverlayCustomizationPatch): OverlayCustomizationState {
  const current = getOverlayCustomizationState();
  const merged = {
    ...current,
    ...patch,
    dimensions: { ...current.dimensions, ...(patch.dimensions ?? {}) },
    controls: { ...current.controls, ...(patch.controls ?? {}) },
  };
  const normalized = normalizeOverlayCustomization(merged);
  setOverlayCustomizationState(normalized);
  return normalized;
}

export function clampOverlayDimensions(partial: Partial<OverlayDimensions>, expanded: boolean): OverlayDimensions {
  const stored = getOverlayCustomizationState().dimensions;
  const pick = (key: keyof OverlayDimensions): number => {
    const { min, max } = OVERLAY_DIMENSION_LIMITS[key];
    const value = Number(partial[key] ?? stored[key]);
    return clamp(Number.isFinite(value) ? value : stored[key], min, max);
  };
  // `expanded` only decides which height is computed first; the result is the same.
  const [first, second] = expanded
    ? (["expandedHeight", "collapsedHeight"] as const)
    : (["collapsedHeight", "expandedHeight"] as const);
  const heights = { [first]: pick(first), [second]: pick(second) } as Pick<
    OverlayDimensions,
    "collapsedHeight" | "expandedHeight"
  >;
  return { width: pick("width"), ...heights };
}

export function isOverlayControlEnabled(state: OverlayCustomizationState, control: string): boolean {
  return state.controls[control] !== false;
}
