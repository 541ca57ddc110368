import { vi } from "vitest";

/**
 * Holds every requested animation frame instead of running it; the test runs
 * them by calling the returned callbacks. The page's clock
 * (`performance.now`) reads `Date.now`: with faked dates, a frame costs the
 * time the test lets go by, not the time the test itself takes (paced frame
 * tasks space their steps by what their frames cost).
 */
export function stubAnimationFrames(): FrameRequestCallback[] {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  vi.spyOn(performance, "now").mockImplementation(() => Date.now());
  return frames;
}
