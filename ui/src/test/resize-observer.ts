import { vi } from "vitest";

/** jsdom has no ResizeObserver; components that measure themselves (sliders, panels) get one that never fires. */
export function stubResizeObserver(): void {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}
