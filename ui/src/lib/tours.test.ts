import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DASHBOARD_TOUR_DELAY_MS, OVERLAY_TOUR_STEPS, startOverlayTour, startQuorvelTour, useTour } from "@/lib/tours";
import { allowTours } from "@/test/tours";

function popover(): HTMLElement | null {
  return document.querySelector(".driver-popover");
}

function click(selector: string) {
  const button = document.querySelector<HTMLElement>(selector);
  expect(button, selector).not.toBeNull();
  button!.click();
}

beforeEach(() => {
  allowTours();
  document.body.innerHTML = '<nav><a id="tour-nav-dashboard">Dashboard</a></nav>';
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("product tours", () => {
  // Steps change after an animation; each check waits for the step it expects.
  it("closing the dashboard tour at step 2 marks it done", async () => {
    await startQuorvelTour();
    await waitFor(() => expect(popover()?.textContent).toContain("Welcome to Quorvel"));
    expect(popover()?.classList.contains("qv-tour-popover")).toBe(true);
    click(".driver-popover-next-btn");
    await waitFor(() => expect(popover()?.textContent).toContain("Your home base"));
    expect(localStorage.getItem("quorvel_tour_completed")).toBeNull();
    click(".driver-popover-close-btn");
    await waitFor(() => expect(popover()).toBeNull());
    expect(localStorage.getItem("quorvel_tour_completed")).toBe("1");
  });

  it("finishing the overlay tour marks it done", async () => {
    await startOverlayTour();
    for (const step of OVERLAY_TOUR_STEPS) {
      await waitFor(() => expect(popover()?.textContent).toContain(step.popover!.title));
      expect(localStorage.getItem("quorvel_overlay_tour_completed")).toBeNull();
      click(".driver-popover-next-btn");
    }
    await waitFor(() => expect(popover()).toBeNull());
    expect(localStorage.getItem("quorvel_overlay_tour_completed")).toBe("1");
  });

  it.each([
    ["before the wizard is finished", {}, false],
    ["after the wizard", { quorvel_onboarded: "true" }, true],
    ["when already completed", { quorvel_onboarded: "true", quorvel_tour_completed: "1" }, false],
  ])("the dashboard tour starts 800 ms after mount only %s", async (_name, flags, starts) => {
    for (const [k, v] of Object.entries(flags)) localStorage.setItem(k, v);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    renderHook(() => useTour());
    // The tour only ever starts from its timer: without one it never shows.
    expect(vi.getTimerCount()).toBe(starts ? 1 : 0);
    if (!starts) return;
    act(() => vi.advanceTimersByTime(DASHBOARD_TOUR_DELAY_MS - 1));
    expect(vi.getTimerCount()).toBe(1);
    expect(popover()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
    await waitFor(() => expect(popover()?.textContent).toContain("Welcome to Quorvel"));
    click(".driver-popover-close-btn");
    await waitFor(() => expect(popover()).toBeNull());
  });

  it("does not start when the view unmounts before the delay", () => {
    localStorage.setItem("quorvel_onboarded", "true");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { unmount } = renderHook(() => useTour());
    act(() => vi.advanceTimersByTime(DASHBOARD_TOUR_DELAY_MS / 2));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    expect(popover()).toBeNull();
  });
});
