import { vi } from "vitest";

/** Holds every requested animation frame instead of running it; the test runs them by calling the returned callbacks. */
export function stubAnimationFrames(): FrameRequestCallback[] {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  return frames;
}
