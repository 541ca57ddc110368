import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startOverlayTour, startQuorvelTour, useTour } from "@/lib/tours";

function popover(): HTMLElement | null {
  return document.querySelector(".driver-popover");
}

async function settle(ms = 50) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

beforeEach(() => {
  document.body.innerHTML = '<nav><a id="tour-nav-dashboard">Dashboard</a></nav>';
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("product tours", () => {
  it("closing the dashboard tour at step 2 marks it done", async () => {
    await startQuorvelTour();
    await settle();
    expect(popover()?.classList.contains("qv-tour-popover")).toBe(true);
    expect(popover()?.textContent).toContain("Welcome to Quorvel");
    (document.querySelector(".driver-popover-next-btn") as HTMLElement).click();
    await settle();
    expect(popover()?.textContent).toContain("Your home base");
    expect(localStorage.getItem("quorvel_tour_completed")).toBeNull();
    (document.querySelector(".driver-popover-close-btn") as HTMLElement).click();
    await settle();
    expect(localStorage.getItem("quorvel_tour_completed")).toBe("1");
    expect(popover()).toBeNull();
  });

  it("finishing the overlay tour marks it done", async () => {
    await startOverlayTour();
    await settle();
    for (let step = 0; step < 4; step++) {
      const next = document.querySelector(".driver-popover-next-btn") as HTMLElement | null;
      expect(next).not.toBeNull();
      next!.click();
      await settle();
    }
    expect(localStorage.getItem("quorvel_overlay_tour_completed")).toBe("1");
    expect(popover()).toBeNull();
  });

  it.each([
    ["before the wizard is finished", {}, false],
    ["after the wizard", { quorvel_onboarded: "true" }, true],
    ["when already completed", { quorvel_onboarded: "true", quorvel_tour_completed: "1" }, false],
  ])("the dashboard tour starts 800 ms after mount only %s", async (_name, flags, starts) => {
    for (const [k, v] of Object.entries(flags)) localStorage.setItem(k, v);
    vi.useFakeTimers();
    renderHook(() => useTour());
    await act(async () => {
      vi.advanceTimersByTime(799);
    });
    expect(popover()).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    vi.useRealTimers();
    await settle(300);
    expect(popover() !== null).toBe(starts);
    document.querySelector<HTMLElement>(".driver-popover-close-btn")?.click();
  });

  it("does not start when the view unmounts before the delay", async () => {
    localStorage.setItem("quorvel_onboarded", "true");
    vi.useFakeTimers();
    const { unmount } = renderHook(() => useTour());
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    unmount();
    vi.useRealTimers();
    await settle(1000);
    expect(popover()).toBeNull();
  });
});
