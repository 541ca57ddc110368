/**
 * The stepped pulse of the overlay's small indicators (the class
 * `animate-pulse-stepped`, see index.css): full for half a second, then two
 * thirds and full again in turn, a second each, all of them in step.
 *
 * A timer sets it on the root element at each step, for as long as a view
 * shows such an indicator (`<SteppedPulse />` beside it). A CSS animation
 * would look the same, but the browser samples a running animation on every
 * frame it draws, so the style of the whole page would be brought up to date
 * on every frame of a streamed answer, and on every frame the page draws for
 * anything else, although the pulse changes twice in two seconds.
 */
import { useEffect } from "react";

/** Set on the root element while the indicators show at their dimmer step. */
export const PULSE_DIM_ATTRIBUTE = "data-pulse-dim";
/** How long each step lasts; the first one lasts half as long. */
export const PULSE_STEP_MS = 1000;

let holders = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

function step(dim: boolean): void {
  document.documentElement.toggleAttribute(PULSE_DIM_ATTRIBUTE, dim);
  timer = setTimeout(() => step(!dim), PULSE_STEP_MS);
}

/** Keeps the pulse going until the returned function is called (once per hold). */
export function holdSteppedPulse(): () => void {
  holders += 1;
  if (holders === 1) {
    document.documentElement.removeAttribute(PULSE_DIM_ATTRIBUTE);
    timer = setTimeout(() => step(true), PULSE_STEP_MS / 2);
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders > 0) return;
    clearTimeout(timer);
    timer = undefined;
    document.documentElement.removeAttribute(PULSE_DIM_ATTRIBUTE);
  };
}

/** Keeps the pulse going while it is rendered; render it beside an `animate-pulse-stepped` element. */
export function SteppedPulse(): null {
  useEffect(() => holdSteppedPulse(), []);
  return null;
}
