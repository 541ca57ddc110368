/**
 * Page-side window manager of the overlay bar: computes the wanted window size
 * from the bar's state and content, sends it to the core, collapses the window
 * when nothing needs the room, and runs the corner resize drags.
 */
import { useCallback, useEffect } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { invoke, currentWindowLabel } from "@/lib/core";
import {
  OVERLAY_DIMENSION_LIMITS,
  clampOverlayDimensions,
  getOverlayCustomizationState,
  type OverlayDimensions,
} from "@/lib/settings/overlay";

export const OVERLAY_LISTEN_POPOVER_OFFSET = 8;
export const OVERLAY_COLLAPSE_DEBOUNCE_MS = 200;
export const OVERLAY_AFTER_DRAG_COLLAPSE_MS = 100;

export type OverlayCorner = "nw" | "ne" | "sw" | "se";
export const CORNERS: readonly OverlayCorner[] = ["nw", "ne", "sw", "se"];
export const CORNER_CURSOR: Readonly<Record<OverlayCorner, string>> = {
  nw: "nwse-resize",
  se: "nwse-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
};

const COLLAPSED_MIN = OVERLAY_DIMENSION_LIMITS.collapsedHeight.min;
const WIDTH_MIN = OVERLAY_DIMENSION_LIMITS.width.min;
const WIDTH_MAX = OVERLAY_DIMENSION_LIMITS.width.max;

const INLINE_PANEL_SLOTS = [
  "overlay-completion-panel",
  "overlay-message-history-panel",
  "overlay-files-panel",
] as const;

const DRAG_REGION_SELECTOR = "[data-shell-drag-region], .qv-overlay-drag-handle";

/** Minimum window height of the expanded bar for the stored panel height. */
export function expandedMinimumHeight(expandedHeight: number): number {
  return COLLAPSED_MIN + OVERLAY_LISTEN_POPOVER_OFFSET + expandedHeight;
}

/** Minimum window height while a corner drag of the expanded bar runs. */
export const EXPANDED_DRAG_MINIMUM =
  COLLAPSED_MIN + OVERLAY_LISTEN_POPOVER_OFFSET + OVERLAY_DIMENSION_LIMITS.expandedHeight.min;

/**
 * The size actually sent for a requested one: width within the limits, height
 * at least the minimum and, when the screen's room below the window is known,
 * never more than that room.
 */
export function clampWindowSize(
  width: number,
  height: number,
  expanded: boolean,
  storedExpandedHeight: number,
  maxHeight: number | null = null,
): { width: number; height: number } {
  const minimum = expanded ? expandedMinimumHeight(storedExpandedHeight) : COLLAPSED_MIN;
  const w = Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, Math.round(width)));
  let h = Math.max(minimum, Math.round(height));
  if (maxHeight !== null) h = Math.min(h, Math.max(COLLAPSED_MIN, Math.floor(maxHeight)));
  return { width: w, height: h };
}

/** The style property through which the bar's frame learns the most height it may take. */
export const OVERLAY_MAX_HEIGHT_PROPERTY = "--qv-overlay-max-h";

/**
 * The room from the window's top edge to the bottom of its screen's available
 * area (the screen without panels and docks), in CSS pixels; null where the
 * page cannot tell. The web view reports the screen the window is on.
 */
export function availableOverlayHeight(view: Pick<Window, "screen" | "screenY"> = window): number | null {
  const screen = view.screen as (Screen & { availTop?: number }) | undefined;
  const availHeight = screen?.availHeight ?? 0;
  if (!(availHeight > 0)) return null;
  const availTop = typeof screen?.availTop === "number" ? screen.availTop : 0;
  const top = Number.isFinite(view.screenY) ? Math.max(view.screenY, availTop) : availTop;
  return Math.max(COLLAPSED_MIN, Math.floor(availTop + availHeight - top));
}

/** Tells the frame its most height, so its panels shrink and scroll instead of growing the window. */
function publishMaxHeight(maxHeight: number | null): void {
  const style = document.documentElement.style;
  if (maxHeight === null) style.removeProperty(OVERLAY_MAX_HEIGHT_PROPERTY);
  else style.setProperty(OVERLAY_MAX_HEIGHT_PROPERTY, `${maxHeight}px`);
}

/** The wanted size from the page's measurements (no clamping beyond the rules of the states). */
export function computeWantedSize(input: {
  expanded: boolean;
  hasInlinePanel: boolean;
  contentHeight: number;
  contentWidth: number;
  dimensions: OverlayDimensions;
}): { width: number; height: number } {
  const { expanded, hasInlinePanel, contentHeight, contentWidth, dimensions } = input;
  if (!expanded) {
    return { width: Math.max(contentWidth, WIDTH_MIN), height: Math.max(contentHeight, COLLAPSED_MIN) };
  }
  const minimum = expandedMinimumHeight(dimensions.expandedHeight);
  if (hasInlinePanel) return { width: dimensions.width, height: Math.max(contentHeight, minimum) };
  const height = contentHeight + OVERLAY_LISTEN_POPOVER_OFFSET + dimensions.expandedHeight;
  return { width: dimensions.width, height: Math.max(height, minimum) };
}

/** New dimensions from a corner drag's start and pointer movement, within the limits. */
export function dragDimensions(
  corner: OverlayCorner,
  start: { width: number; popoverHeight: number },
  dx: number,
  dy: number,
  expanded: boolean,
  stored: OverlayDimensions,
): OverlayDimensions {
  const sx = corner === "se" || corner === "ne" ? 1 : -1;
  const sy = corner === "se" || corner === "sw" ? 1 : -1;
  const width = start.width + sx * dx;
  const height = start.popoverHeight + sy * dy;
  const clamp = (key: keyof OverlayDimensions, value: number) => {
    const { min, max } = OVERLAY_DIMENSION_LIMITS[key];
    return Math.min(max, Math.max(min, value));
  };
  return {
    width: clamp("width", width),
    collapsedHeight: clamp("collapsedHeight", expanded ? stored.collapsedHeight : height),
    expandedHeight: clamp("expandedHeight", expanded ? height : stored.expandedHeight),
  };
}

/** Window height while a drag runs, from the drag's start and the new dimensions. */
export function dragWindowHeight(
  expanded: boolean,
  startHeight: number,
  startPopoverHeight: number,
  next: OverlayDimensions,
): number {
  if (expanded) return Math.max(EXPANDED_DRAG_MINIMUM, startHeight - startPopoverHeight + next.expandedHeight);
  return Math.max(COLLAPSED_MIN, next.collapsedHeight);
}

// ---- page measurements ----

function overlayPanel(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-slot="overlay-panel"]');
}

export function measureOverlayContentHeight(): number {
  const panel = overlayPanel();
  if (!panel) return getOverlayCustomizationState().dimensions.collapsedHeight;
  return Math.ceil(panel.getBoundingClientRect().height);
}

export function measureOverlayContentWidth(): number {
  const panel = overlayPanel();
  if (!panel) return getOverlayCustomizationState().dimensions.width;
  return Math.ceil(panel.getBoundingClientRect().width);
}

function hasInlinePanel(): boolean {
  const panel = overlayPanel();
  if (!panel) return false;
  if (panel.querySelector('[data-slot="overlay-listen-popover"]')) return true;
  return INLINE_PANEL_SLOTS.some((slot) => panel.querySelector(`[data-slot="${slot}"]`) !== null);
}

function floatingLayerOpen(): boolean {
  return (
    document.querySelector(
      '[data-radix-popper-content-wrapper] [data-state="open"], [data-slot="popover-content"][data-state="open"], [role="listbox"][data-state="open"], [role="menu"][data-state="open"]',
    ) !== null
  );
}

/** Whether something on the page needs the expanded window. */
export function shouldKeepOverlayExpanded(): boolean {
  if (overlayPanel()?.getAttribute("data-expanded") === "true") return true;
  if (INLINE_PANEL_SLOTS.some((slot) => document.querySelector(`[data-slot="${slot}"]`) !== null)) return true;
  if (floatingLayerOpen()) return true;
  return document.documentElement.dataset.stealthConfirm === "open";
}

// ---- corner drag state (one per page) ----

interface CornerDrag {
  corner: OverlayCorner;
  expanded: boolean;
  startX: number;
  startY: number;
  startWidth: number;
  startPopoverHeight: number;
  startHeight: number;
  onComplete?: (dimensions: OverlayDimensions) => void;
}

let drag: CornerDrag | null = null;
let latest: OverlayDimensions | null = null;
let pendingEvent: { screenX: number; screenY: number } | null = null;
let frame: number | null = null;
let applyInFlight = false;

export function isOverlayResizing(): boolean {
  return drag !== null;
}

/** The size this page last asked the core for; forgotten when the request fails. */
let requested: { width: number; height: number } | null = null;

export async function applyOverlayWindowDimensions(
  width: number,
  height: number,
  { expanded }: { expanded: boolean },
): Promise<void> {
  const stored = getOverlayCustomizationState().dimensions;
  const size = clampWindowSize(width, height, expanded, stored.expandedHeight, availableOverlayHeight());
  // The window has this size, and it is what was asked last: asking again
  // would only cost the core a resize pass on its UI thread, which answers
  // and events wait behind.
  if (
    requested?.width === size.width &&
    requested.height === size.height &&
    window.innerWidth === size.width &&
    window.innerHeight === size.height
  ) {
    return;
  }
  requested = size;
  try {
    await invoke("set_window_height", { height: size.height, width: size.width });
  } catch (error) {
    if (requested === size) requested = null;
    console.error("Failed to apply overlay window dimensions:", error);
  }
}

export async function applyOverlayWindowSize(expanded: boolean): Promise<void> {
  if (drag) return;
  const dimensions = getOverlayCustomizationState().dimensions;
  publishMaxHeight(availableOverlayHeight());
  const wanted = computeWantedSize({
    expanded,
    hasInlinePanel: hasInlinePanel(),
    contentHeight: measureOverlayContentHeight(),
    contentWidth: measureOverlayContentWidth(),
    dimensions,
  });
  await applyOverlayWindowDimensions(wanted.width, wanted.height, { expanded });
}

function applyDuringDrag(state: CornerDrag, next: OverlayDimensions): void {
  if (applyInFlight) return;
  applyInFlight = true;
  const height = dragWindowHeight(state.expanded, state.startHeight, state.startPopoverHeight, next);
  applyOverlayWindowDimensions(next.width, height, { expanded: state.expanded })
    .catch((error: unknown) => console.error("Failed to apply overlay resize:", error))
    .finally(() => {
      applyInFlight = false;
    });
}

function runFrame(): void {
  frame = null;
  const state = drag;
  const event = pendingEvent;
  pendingEvent = null;
  if (!state || !event) return;
  const stored = getOverlayCustomizationState().dimensions;
  const next = dragDimensions(
    state.corner,
    { width: state.startWidth, popoverHeight: state.startPopoverHeight },
    event.screenX - state.startX,
    event.screenY - state.startY,
    state.expanded,
    stored,
  );
  latest = clampOverlayDimensions(next, state.expanded);
  applyDuringDrag(state, latest);
  if (pendingEvent && drag) scheduleFrame();
}

function scheduleFrame(): void {
  if (frame !== null) return;
  frame = requestAnimationFrame(runFrame);
}

function onDragMove(event: MouseEvent): void {
  pendingEvent = { screenX: event.screenX, screenY: event.screenY };
  scheduleFrame();
}

function onDragUp(event: MouseEvent): void {
  pendingEvent = { screenX: event.screenX, screenY: event.screenY };
  if (frame !== null) cancelAnimationFrame(frame);
  runFrame();
  const state = drag;
  const final = latest ?? getOverlayCustomizationState().dimensions;
  drag = null;
  latest = null;
  pendingEvent = null;
  frame = null;
  applyInFlight = false;
  requested = null;
  document.removeEventListener("mousemove", onDragMove);
  document.removeEventListener("mouseup", onDragUp);
  state?.onComplete?.(final);
}

export function handleOverlayResizeMouseDown(
  event: Pick<MouseEvent, "button" | "screenX" | "screenY" | "preventDefault" | "stopPropagation"> | ReactMouseEvent,
  corner: OverlayCorner,
  options: { enabled: boolean; expanded: boolean; onComplete?: (dimensions: OverlayDimensions) => void },
): void {
  if (!options.enabled || event.button !== 0 || drag) return;
  event.preventDefault();
  event.stopPropagation();
  const stored = getOverlayCustomizationState().dimensions;
  const startPopoverHeight = options.expanded ? stored.expandedHeight : stored.collapsedHeight;
  drag = {
    corner,
    expanded: options.expanded,
    startX: event.screenX,
    startY: event.screenY,
    startWidth: stored.width,
    startPopoverHeight,
    startHeight: options.expanded
      ? measureOverlayContentHeight() + OVERLAY_LISTEN_POPOVER_OFFSET + stored.expandedHeight
      : stored.collapsedHeight,
    onComplete: options.onComplete,
  };
  latest = null;
  document.addEventListener("mousemove", onDragMove);
  document.addEventListener("mouseup", onDragUp);
}

export function getOverlayResizeCursor(corner: OverlayCorner): string {
  return CORNER_CURSOR[corner];
}

/** Ends a drag without completing it; for tests. */
export function resetOverlayGeometryForTests(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  drag = null;
  latest = null;
  pendingEvent = null;
  frame = null;
  applyInFlight = false;
  requested = null;
  document.removeEventListener("mousemove", onDragMove);
  document.removeEventListener("mouseup", onDragUp);
}

// ---- window drag ----

export function handleOverlayDragMouseDown(event: { button: number }, enabled = true): void {
  if (!enabled || event.button !== 0) return;
  invoke("plugin:window|start_dragging", { label: currentWindowLabel() })
    .catch((error: unknown) => console.error("Failed to start overlay drag:", error));
}

// ---- hook ----

/**
 * `resizeWindow(expanded)` applies the size for that state (a collapse is
 * ignored while something keeps the bar expanded). While mounted it also
 * collapses the window once the page has been quiet for a moment.
 */
export function useWindowResize(): { resizeWindow: (expanded: boolean) => void } {
  const resizeWindow = useCallback((expanded: boolean) => {
    if (!expanded && shouldKeepOverlayExpanded()) return;
    applyOverlayWindowSize(expanded).catch((error: unknown) => console.error("Failed to resize window:", error));
  }, []);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let afterDrag: ReturnType<typeof setTimeout> | null = null;
    let windowDrag = false;

    const collapseLater = () => {
      if (drag || shouldKeepOverlayExpanded()) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (!shouldKeepOverlayExpanded() && !drag) resizeWindow(false);
      }, OVERLAY_COLLAPSE_DEBOUNCE_MS);
    };

    const observer = new MutationObserver(collapseLater);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-state"] });

    const onDown = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.closest(".qv-overlay-resize-handle")) return;
      if (target.closest(DRAG_REGION_SELECTOR)) windowDrag = true;
    };
    const onUp = () => {
      if (!windowDrag) return;
      windowDrag = false;
      if (afterDrag) clearTimeout(afterDrag);
      // Collapse when nothing needs the room; otherwise fit the size to the
      // screen room at the window's new place.
      afterDrag = setTimeout(() => {
        afterDrag = null;
        if (!drag) resizeWindow(shouldKeepOverlayExpanded());
      }, OVERLAY_AFTER_DRAG_COLLAPSE_MS);
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("mouseup", onUp, true);
    return () => {
      observer.disconnect();
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("mouseup", onUp, true);
      if (timer) clearTimeout(timer);
      if (afterDrag) clearTimeout(afterDrag);
    };
  }, [resizeWindow]);

  return { resizeWindow };
}
