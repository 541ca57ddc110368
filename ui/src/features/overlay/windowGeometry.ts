// The page-side window manager of the overlay bar: wanted window size, corner
// resizing, automatic collapse, keyboard focus for text fields and the keys
// that typing must not trigger.
import { useCallback, useEffect, useRef, useState } from "react";
import { core } from "@/features/audio/core";
import {
  OVERLAY_DIMENSION_LIMITS,
  clampOverlayDimensions,
  getOverlayCustomizationState,
  type OverlayDimensions,
} from "@/lib/settings/overlay";
import { ensureOverlayKeyboardFocus, startWindowDrag } from "@/lib/window-shell";

export const OVERLAY_LISTEN_POPOVER_OFFSET = 8;
export const OVERLAY_COLLAPSE_DEBOUNCE_MS = 200;
export const AFTER_DRAG_COLLAPSE_DELAY_MS = 100;
export const KEYBOARD_RELEASE_DELAY_MS = 200;
export const STEALTH_BANNER_VISIBLE_MS = 10_000;
export const STEALTH_BANNER_HIDDEN_MS = 30_000;

export type Corner = "nw" | "ne" | "sw" | "se";
export const CORNERS: readonly Corner[] = ["nw", "ne", "sw", "se"];
export const CORNER_CURSOR: Record<Corner, string> = {
  nw: "nwse-resize",
  se: "nwse-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
};

const COLLAPSED_MIN = OVERLAY_DIMENSION_LIMITS.collapsedHeight.min;
const DRAG_EXPANDED_MIN =
  OVERLAY_DIMENSION_LIMITS.collapsedHeight.min + OVERLAY_LISTEN_POPOVER_OFFSET + OVERLAY_DIMENSION_LIMITS.expandedHeight.min;
const INLINE_PANEL_SLOTS = ["overlay-completion-panel", "overlay-message-history-panel", "overlay-files-panel"];

function storedDimensions(): OverlayDimensions {
  return getOverlayCustomizationState().dimensions;
}

export function expandedMinimumHeight(dimensions: OverlayDimensions = storedDimensions()): number {
  return COLLAPSED_MIN + OVERLAY_LISTEN_POPOVER_OFFSET + dimensions.expandedHeight;
}

function overlayPanel(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.querySelector<HTMLElement>('[data-slot="overlay-panel"]');
}

export function measureOverlayContentHeight(): number {
  const panel = overlayPanel();
  return panel ? Math.ceil(panel.getBoundingClientRect().height) : storedDimensions().collapsedHeight;
}

export function measureOverlayContentWidth(): number {
  const panel = overlayPanel();
  return panel ? Math.ceil(panel.getBoundingClientRect().width) : storedDimensions().width;
}

export async function applyOverlayWindowDimensions(
  width: number,
  height: number,
  options: { expanded: boolean },
): Promise<void> {
  const minimum = options.expanded ? expandedMinimumHeight() : COLLAPSED_MIN;
  const { min, max } = OVERLAY_DIMENSION_LIMITS.width;
  const w = Math.min(max, Math.max(min, Math.round(width)));
  const h = Math.max(minimum, Math.round(height));
  try {
    await core().invoke("set_window_height", { height: h, width: w });
  } catch (err) {
    console.error("Failed to apply overlay window dimensions:", err);
  }
}

function hasInlinePanel(panel: HTMLElement): boolean {
  if (panel.querySelector('[data-slot="overlay-listen-popover"]')) return true;
  return INLINE_PANEL_SLOTS.some((slot) => panel.querySelector(`[data-slot="${slot}"]`));
}

export async function applyOverlayWindowSize(expanded: boolean): Promise<void> {
  if (isOverlayResizing()) return;
  const dimensions = storedDimensions();
  let height = measureOverlayContentHeight();
  let width = dimensions.width;
  const panel = overlayPanel();
  if (expanded) {
    if (panel && hasInlinePanel(panel)) {
      height = Math.max(height, expandedMinimumHeight(dimensions));
    } else {
      height = Math.max(height + OVERLAY_LISTEN_POPOVER_OFFSET + dimensions.expandedHeight, expandedMinimumHeight(dimensions));
    }
  } else {
    height = Math.max(height, COLLAPSED_MIN);
    width = Math.max(measureOverlayContentWidth(), OVERLAY_DIMENSION_LIMITS.width.min);
  }
  await applyOverlayWindowDimensions(width, height, { expanded });
}

export function shouldKeepOverlayExpanded(): boolean {
  if (typeof document === "undefined") return false;
  if (overlayPanel()?.dataset.expanded === "true") return true;
  if (INLINE_PANEL_SLOTS.some((slot) => document.querySelector(`[data-slot="${slot}"]`))) return true;
  if (
    document.querySelector(
      '[data-radix-popper-content-wrapper] [data-state="open"], [role="menu"][data-state="open"], [role="listbox"][data-state="open"]',
    )
  ) {
    return true;
  }
  return document.documentElement.dataset.stealthConfirm === "open";
}

// ---- corner drag ---------------------------------------------------------------

interface CornerDrag {
  corner: Corner;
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

export function getOverlayResizeCursor(corner: Corner): string {
  return CORNER_CURSOR[corner];
}

/** The dimensions a corner drag asks for after moving the pointer by (dx, dy). */
export function cornerDragDimensions(
  corner: Corner,
  start: { width: number; popoverHeight: number },
  dx: number,
  dy: number,
  expanded: boolean,
): OverlayDimensions {
  const growsRight = corner === "se" || corner === "ne";
  const growsDown = corner === "se" || corner === "sw";
  const width = start.width + (growsRight ? dx : -dx);
  const height = start.popoverHeight + (growsDown ? dy : -dy);
  return clampOverlayDimensions(
    expanded ? { width, expandedHeight: height } : { width, collapsedHeight: height },
    expanded,
  );
}

/** The window height while a drag runs. */
export function dragWindowHeight(
  state: { expanded: boolean; startHeight: number; startPopoverHeight: number },
  dimensions: OverlayDimensions,
): number {
  if (state.expanded) {
    return Math.max(DRAG_EXPANDED_MIN, state.startHeight - state.startPopoverHeight + dimensions.expandedHeight);
  }
  return Math.max(COLLAPSED_MIN, dimensions.collapsedHeight);
}

async function applyDuringDrag(current: CornerDrag, dimensions: OverlayDimensions): Promise<void> {
  if (applyInFlight) return;
  applyInFlight = true;
  try {
    await applyOverlayWindowDimensions(dimensions.width, dragWindowHeight(current, dimensions), {
      expanded: current.expanded,
    });
  } catch (err) {
    console.error("Failed to apply overlay resize:", err);
  } finally {
    applyInFlight = false;
  }
}

function runFrame(): void {
  frame = null;
  const current = drag;
  const event = pendingEvent;
  pendingEvent = null;
  if (!current || !event) return;
  latest = cornerDragDimensions(
    current.corner,
    { width: current.startWidth, popoverHeight: current.startPopoverHeight },
    event.screenX - current.startX,
    event.screenY - current.startY,
    current.expanded,
  );
  void applyDuringDrag(current, latest);
  if (pendingEvent && drag) frame = requestAnimationFrame(runFrame);
}

function onDragMove(event: MouseEvent): void {
  pendingEvent = { screenX: event.screenX, screenY: event.screenY };
  if (frame === null) frame = requestAnimationFrame(runFrame);
}

function onDragEnd(event: MouseEvent): void {
  pendingEvent = { screenX: event.screenX, screenY: event.screenY };
  if (frame !== null) cancelAnimationFrame(frame);
  runFrame();
  const onComplete = drag?.onComplete;
  const final = latest ?? storedDimensions();
  drag = null;
  latest = null;
  pendingEvent = null;
  frame = null;
  applyInFlight = false;
  document.removeEventListener("mousemove", onDragMove);
  document.removeEventListener("mouseup", onDragEnd);
  onComplete?.(final);
}

export function handleOverlayResizeMouseDown(
  event: { button: number; screenX: number; screenY: number; preventDefault(): void; stopPropagation(): void },
  corner: Corner,
  options: { enabled: boolean; expanded: boolean; onComplete?: (dimensions: OverlayDimensions) => void },
): void {
  if (!options.enabled || event.button !== 0 || drag) return;
  event.preventDefault();
  event.stopPropagation();
  const stored = storedDimensions();
  drag = {
    corner,
    expanded: options.expanded,
    startX: event.screenX,
    startY: event.screenY,
    startWidth: stored.width,
    startPopoverHeight: options.expanded ? stored.expandedHeight : stored.collapsedHeight,
    startHeight: options.expanded
      ? measureOverlayContentHeight() + OVERLAY_LISTEN_POPOVER_OFFSET + stored.expandedHeight
      : stored.collapsedHeight,
    onComplete: options.onComplete,
  };
  latest = null;
  document.addEventListener("mousemove", onDragMove);
  document.addEventListener("mouseup", onDragEnd);
}

export function handleOverlayDragMouseDown(event: { button: number }, enabled = true): void {
  if (!enabled || event.button !== 0) return;
  try {
    startWindowDrag();
  } catch (err) {
    console.error("Failed to start overlay drag:", err);
  }
}

// ---- automatic collapse -----------------------------------------------------------

function isInsideDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(".qv-overlay-resize-handle")) return false;
  return Boolean(target.closest(".qv-overlay-drag-handle, [data-qv-drag-region]"));
}

/** `resizeWindow` plus the automatic collapse while the calling component is mounted. */
export function useWindowResize(): { resizeWindow: (expanded: boolean) => Promise<void> } {
  const resizeWindow = useCallback(async (expanded: boolean) => {
    if (!expanded && shouldKeepOverlayExpanded()) return;
    try {
      await applyOverlayWindowSize(expanded);
    } catch (err) {
      console.error("Failed to resize window:", err);
    }
  }, []);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let dragging = false;
    const collapseSoon = (delay: number) => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (!shouldKeepOverlayExpanded() && !isOverlayResizing()) void resizeWindow(false);
      }, delay);
    };
    const observer = new MutationObserver(() => {
      if (isOverlayResizing() || shouldKeepOverlayExpanded()) return;
      collapseSoon(OVERLAY_COLLAPSE_DEBOUNCE_MS);
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-state"] });
    const onDown = (e: MouseEvent) => {
      if (isInsideDragRegion(e.target)) dragging = true;
    };
    const onUp = () => {
      if (!dragging) return;
      dragging = false;
      setTimeout(() => {
        if (!shouldKeepOverlayExpanded() && !isOverlayResizing()) void resizeWindow(false);
      }, AFTER_DRAG_COLLAPSE_DELAY_MS);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("mouseup", onUp);
    return () => {
      observer.disconnect();
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("mouseup", onUp);
      if (timer) clearTimeout(timer);
    };
  }, [resizeWindow]);

  return { resizeWindow };
}

// ---- keyboard focus ---------------------------------------------------------------

let focusGeneration = 0;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

function isTextField(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (!(element instanceof HTMLInputElement)) return false;
  const nonText = ["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image", "hidden"];
  return !nonText.includes(element.type);
}

type FocusLike = { currentTarget: EventTarget | null };

export function bindOverlayKeyboardFocusHandlers<E extends FocusLike>(
  handlers: { onFocus?: (e: E) => void; onPointerDown?: (e: E) => void; onBlur?: (e: E) => void } = {},
): { onFocus: (e: E) => void; onPointerDown: (e: E) => void; onBlur: (e: E) => void } {
  return {
    onFocus: (e) => {
      handlers.onFocus?.(e);
      focusGeneration += 1;
      if (releaseTimer) clearTimeout(releaseTimer);
      releaseTimer = null;
      const field = e.currentTarget;
      ensureOverlayKeyboardFocus(true)
        .then(() => {
          if (field instanceof HTMLElement && document.activeElement !== field) field.focus();
        })
        .catch((err: unknown) => console.debug("Keyboard focus request failed:", err));
    },
    onPointerDown: (e) => handlers.onPointerDown?.(e),
    onBlur: (e) => {
      handlers.onBlur?.(e);
      if (releaseTimer) clearTimeout(releaseTimer);
      const generation = focusGeneration;
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (generation !== focusGeneration || isTextField(document.activeElement)) return;
        ensureOverlayKeyboardFocus(false).catch((err: unknown) => console.debug("Keyboard focus release failed:", err));
      }, KEYBOARD_RELEASE_DELAY_MS);
    },
  };
}

export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    if (target instanceof HTMLInputElement && !isTextField(target)) return false;
    return !target.disabled && !target.readOnly;
  }
  if (target.isContentEditable) return true;
  const own = target.getAttribute("contenteditable");
  if (own === "" || own === "true") return true;
  return Boolean(target.closest('[contenteditable="true"], [contenteditable=""]'));
}

export function shouldBypassGlobalKeydown(event: { target: EventTarget | null }, options: { enabled?: boolean } = {}): boolean {
  if (options.enabled === false) return false;
  return isTypingTarget(event.target);
}

export function shouldBypassArrowScroll(event: { target: EventTarget | null; key: string }): boolean {
  if (shouldBypassGlobalKeydown(event)) return true;
  return event.key !== "ArrowDown" && event.key !== "ArrowUp";
}

// ---- stealth-off banner cycle ------------------------------------------------------

export function useStealthDisabledBannerCycle(enabled: boolean): boolean {
  const [visible, setVisible] = useState(enabled);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!enabled) {
      setVisible(false);
      return;
    }
    let cancelled = false;
    const show = () => {
      if (cancelled) return;
      setVisible(true);
      timer.current = setTimeout(hide, STEALTH_BANNER_VISIBLE_MS);
    };
    const hide = () => {
      if (cancelled) return;
      setVisible(false);
      timer.current = setTimeout(show, STEALTH_BANNER_HIDDEN_MS);
    };
    show();
    return () => {
      cancelled = true;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [enabled]);
  return enabled && visible;
}
