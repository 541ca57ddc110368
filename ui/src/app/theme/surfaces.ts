/** Overlay surface colours and blur derived from the transparency setting. */

export function clampTransparency(value: number): number {
  const n = Number.isFinite(value) ? value : 0;
  return Math.min(100, Math.max(0, n)) / 100;
}

/** Round half up, as the surface figures are written. */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

export function overlayBlurPixels(transparency: number): number {
  const a = clampTransparency(transparency);
  // The small epsilon keeps 6 × 0.5 = 3 from landing just under a half.
  return roundHalfUp(6 * (1 - a) + 1e-9);
}

export function overlayBlurCSSValue(transparency: number): string {
  const b = overlayBlurPixels(transparency);
  return b === 0 ? "none" : `blur(${b}px)`;
}

export interface OverlaySurfaceAlphas {
  panel: string;
  muted: string;
  answer: string;
}

export function overlaySurfaceAlphas(transparency: number, dark: boolean): OverlaySurfaceAlphas {
  const a = clampTransparency(transparency);
  const base = dark ? 0.78 : 0.85;
  const floor = dark ? 0.04 : 0.06;
  const panel = base * (1 - a) + floor * a;
  const muted = panel * 0.88 + floor * 0.12;
  const answer = panel * 0.76 + floor * 0.24;
  return { panel: panel.toFixed(3), muted: muted.toFixed(3), answer: answer.toFixed(3) };
}

export interface OverlaySurfaceVariables {
  "--qv-overlay-panel-bg": string;
  "--qv-overlay-muted-bg": string;
  "--qv-overlay-answer-bg": string;
  "--qv-overlay-blur": string;
  /** What the blur drew under the bar's panels: the bar's fill once more, or nothing without a blur. */
  "--qv-overlay-underlay": string;
}

export function overlaySurfaceVariables(transparency: number, dark: boolean): OverlaySurfaceVariables {
  const { panel, muted, answer } = overlaySurfaceAlphas(transparency, dark);
  const rgba = (rgb: readonly [number, number, number], alpha: string) => `rgba(${[...rgb, alpha].join(", ")})`;
  const colours = dark
    ? { panel: [18, 18, 18], muted: [28, 28, 28], answer: [22, 22, 22] }
    : { panel: [255, 255, 255], muted: [248, 248, 248], answer: [252, 252, 252] };
  const panelColour = rgba(colours.panel as [number, number, number], panel);
  const blur = overlayBlurCSSValue(transparency);
  return {
    "--qv-overlay-panel-bg": panelColour,
    "--qv-overlay-muted-bg": rgba(colours.muted as [number, number, number], muted),
    "--qv-overlay-answer-bg": rgba(colours.answer as [number, number, number], answer),
    "--qv-overlay-blur": blur,
    "--qv-overlay-underlay": blur === "none" ? "transparent" : panelColour,
  };
}

/** Writes the overlay surface variables for the current theme class of the root. */
export function applyOverlaySurfaces(transparency: number): void {
  const root = document.documentElement;
  const dark = root.classList.contains("dark");
  for (const [name, value] of Object.entries(overlaySurfaceVariables(transparency, dark))) {
    root.style.setProperty(name, value);
  }
}

/** `--opacity` of popovers: the opaque share of the surfaces. */
export function opacityFor(transparency: number): number {
  return (100 - transparency) / 100;
}
