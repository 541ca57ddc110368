/**
 * Keyboard focus of the overlay: a focused text field asks the core for
 * keyboard focus, and the focus is given back shortly after the last text
 * field lost it. Also the tests for keys typed into fields.
 */
import type { FocusEvent, KeyboardEvent as ReactKeyboardEvent, PointerEvent } from "react";
import { ensureOverlayKeyboardFocus } from "@/lib/window-shell";

export { ensureOverlayKeyboardFocus };

export const KEYBOARD_RELEASE_DELAY_MS = 200;

let releaseTimer: ReturnType<typeof setTimeout> | null = null;
let focusGeneration = 0;

function isTextField(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) {
    const type = (element.getAttribute("type") ?? "text").toLowerCase();
    return ["text", "search", "email", "url", "tel", "password", "number", ""].includes(type);
  }
  return false;
}

export interface FocusHandlers<T extends HTMLElement> {
  onFocus?: (event: FocusEvent<T>) => void;
  onPointerDown?: (event: PointerEvent<T>) => void;
  onBlur?: (event: FocusEvent<T>) => void;
}

/** Handlers for a text field that first call the given ones. */
export function bindOverlayKeyboardFocusHandlers<T extends HTMLElement>(
  handlers: FocusHandlers<T> = {},
): Required<FocusHandlers<T>> {
  return {
    onFocus: (event) => {
      handlers.onFocus?.(event);
      focusGeneration += 1;
      if (releaseTimer) {
        clearTimeout(releaseTimer);
        releaseTimer = null;
      }
      const field = event.currentTarget;
      ensureOverlayKeyboardFocus(true)
        .then(() => {
          if (document.activeElement !== field) field.focus();
        })
        .catch((error: unknown) => console.debug("Keyboard focus request failed:", error));
    },
    onPointerDown: (event) => {
      handlers.onPointerDown?.(event);
    },
    onBlur: (event) => {
      handlers.onBlur?.(event);
      if (releaseTimer) clearTimeout(releaseTimer);
      const generation = focusGeneration;
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (generation !== focusGeneration) return;
        if (isTextField(document.activeElement)) return;
        ensureOverlayKeyboardFocus(false).catch((error: unknown) =>
          console.debug("Keyboard focus release failed:", error),
        );
      }, KEYBOARD_RELEASE_DELAY_MS);
    },
  };
}

/** Whether keys typed at this element belong to a text field or editable content. */
export function isTypingTarget(element: EventTarget | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
    return !element.disabled && !element.readOnly;
  }
  if (element.isContentEditable) return true;
  const attr = element.getAttribute("contenteditable");
  if (attr === "" || attr === "true") return true;
  return element.closest('[contenteditable="true"], [contenteditable=""]') !== null;
}

type KeyLike = Pick<KeyboardEvent, "target" | "key"> | ReactKeyboardEvent;

export function shouldBypassGlobalKeydown(event: KeyLike, options: { enabled?: boolean } = {}): boolean {
  if (options.enabled === false) return false;
  return isTypingTarget(event.target);
}

export function shouldBypassArrowScroll(event: KeyLike): boolean {
  if (shouldBypassGlobalKeydown(event)) return true;
  return event.key !== "ArrowDown" && event.key !== "ArrowUp";
}
