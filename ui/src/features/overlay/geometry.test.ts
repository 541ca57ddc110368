import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import {
  OVERLAY_MAX_HEIGHT_PROPERTY,
  applyOverlayWindowSize,
  availableOverlayHeight,
  clampWindowSize,
  computeWantedSize,
  dragDimensions,
  dragWindowHeight,
  expandedMinimumHeight,
  handleOverlayResizeMouseDown,
  isOverlayResizing,
  resetOverlayGeometryForTests,
  shouldKeepOverlayExpanded,
} from "./geometry";

const STORED = { width: 480, collapsedHeight: 100, expandedHeight: 600 };

let fake: FakeCore;
beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
  localStorage.setItem("overlay_customization", JSON.stringify({ dimensions: STORED }));
});
afterEach(() => {
  resetOverlayGeometryForTests();
  setCoreBridge(null);
  document.body.innerHTML = "";
});

describe("window size arithmetic", () => {
  it("uses the stored width and room for the panel when expanded", () => {
    expect(expandedMinimumHeight(600)).toBe(708);
    expect(computeWantedSize({ expanded: true, hasInlinePanel: true, contentHeight: 300, contentWidth: 600, dimensions: STORED })).toEqual({ width: 480, height: 708 });
    expect(computeWantedSize({ expanded: true, hasInlinePanel: true, contentHeight: 760, contentWidth: 600, dimensions: STORED })).toEqual({ width: 480, height: 760 });
    // A floating panel below the bar: content + gap + panel height.
    expect(computeWantedSize({ expanded: true, hasInlinePanel: false, contentHeight: 60, contentWidth: 600, dimensions: STORED })).toEqual({ width: 480, height: 708 });
    expect(computeWantedSize({ expanded: true, hasInlinePanel: false, contentHeight: 150, contentWidth: 600, dimensions: STORED })).toEqual({ width: 480, height: 758 });
  });

  it("keeps the rendered width and content height when collapsed", () => {
    expect(computeWantedSize({ expanded: false, hasInlinePanel: false, contentHeight: 64, contentWidth: 600, dimensions: STORED })).toEqual({ width: 600, height: 100 });
    expect(computeWantedSize({ expanded: false, hasInlinePanel: false, contentHeight: 130, contentWidth: 320, dimensions: STORED })).toEqual({ width: 400, height: 130 });
  });

  it.each([
    [1200, 90, false, { width: 1000, height: 100 }],
    [350, 500, false, { width: 400, height: 500 }],
    [480.4, 300.6, true, { width: 480, height: 708 }],
    [700, 900, true, { width: 700, height: 900 }],
  ])("sends %s x %s (expanded %s) as %j", (w, h, expanded, size) => {
    expect(clampWindowSize(w, h, expanded, 600)).toEqual(size);
  });

  it.each([
    [700, 1400, true, 1026, { width: 700, height: 1026 }],
    [480, 300, true, 466, { width: 480, height: 466 }],
    [480, 130, false, 60, { width: 480, height: 100 }],
    [480, 900, true, null, { width: 480, height: 900 }],
  ])("never sends more height than the screen has room for: %s x %s (expanded %s) with room %s", (w, h, expanded, room, size) => {
    expect(clampWindowSize(w, h, expanded, 600, room)).toEqual(size);
  });

  it.each([
    ["below the top of a 1080 px screen", { availTop: 0, availHeight: 1080 }, 54, 1026],
    ["below a 32 px top panel", { availTop: 32, availHeight: 1048 }, 54, 1026],
    ["dragged above the work area", { availTop: 32, availHeight: 1048 }, 0, 1048],
    ["moved near the bottom", { availTop: 0, availHeight: 1080 }, 1040, 100],
    ["on a second screen below the first", { availTop: 1080, availHeight: 1000 }, 1200, 880],
  ])("the room %s", (_name, screenArea, screenY, room) => {
    const view = { screen: { ...screenArea, height: 0, width: 0 } as unknown as Screen, screenY };
    expect(availableOverlayHeight(view)).toBe(room);
  });

  it("the room is unknown where the page reports no screen", () => {
    expect(availableOverlayHeight({ screen: { availHeight: 0 } as Screen, screenY: 0 })).toBeNull();
  });

  it.each([
    ["se", true, { width: 530, collapsedHeight: 100, expandedHeight: 640 }],
    ["nw", true, { width: 430, collapsedHeight: 100, expandedHeight: 560 }],
    ["ne", true, { width: 530, collapsedHeight: 100, expandedHeight: 560 }],
    ["sw", true, { width: 430, collapsedHeight: 100, expandedHeight: 640 }],
    ["se", false, { width: 530, collapsedHeight: 140, expandedHeight: 600 }],
  ] as const)("drags the %s corner (expanded %s) by (+50, +40)", (corner, expanded, dims) => {
    const start = { width: 480, popoverHeight: expanded ? 600 : 100 };
    expect(dragDimensions(corner, start, 50, 40, expanded, STORED)).toEqual(dims);
  });

  it("clamps a dragged height to its limits and keeps the drag minimum", () => {
    const dims = dragDimensions("sw", { width: 480, popoverHeight: 100 }, 0, 500, false, STORED);
    expect(dims.collapsedHeight).toBe(220);
    expect(dragWindowHeight(false, 100, 100, dims)).toBe(220);
    const shrunk = dragDimensions("se", { width: 480, popoverHeight: 600 }, 0, -900, true, STORED);
    expect(shrunk.expandedHeight).toBe(320);
    expect(dragWindowHeight(true, 760, 600, shrunk)).toBe(480);
    expect(dragWindowHeight(true, 700, 600, shrunk)).toBe(428);
  });
});

describe("corner drag", () => {
  it("applies the newest position per frame and completes with the final dimensions", async () => {
    const onComplete = vi.fn();
    const press = { button: 0, screenX: 100, screenY: 100, preventDefault: vi.fn(), stopPropagation: vi.fn() };
    handleOverlayResizeMouseDown(press, "se", { enabled: true, expanded: true, onComplete });
    expect(isOverlayResizing()).toBe(true);
    // A second press while the drag runs is ignored.
    handleOverlayResizeMouseDown({ ...press, screenX: 0 }, "nw", { enabled: true, expanded: true, onComplete });

    document.dispatchEvent(new MouseEvent("mousemove", { screenX: 120, screenY: 110 }));
    document.dispatchEvent(new MouseEvent("mouseup", { screenX: 150, screenY: 140 }));
    expect(isOverlayResizing()).toBe(false);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onComplete).toHaveBeenCalledWith({ width: 530, collapsedHeight: 100, expandedHeight: 640 });
    await vi.waitFor(() => expect(fake.callsOf("set_window_height").length).toBeGreaterThan(0));
    expect(fake.callsOf("set_window_height").at(-1)?.args.width).toBe(530);
  });

  it("ignores presses of other buttons and when disabled", () => {
    const base = { screenX: 0, screenY: 0, preventDefault: vi.fn(), stopPropagation: vi.fn() };
    handleOverlayResizeMouseDown({ ...base, button: 2 }, "se", { enabled: true, expanded: false });
    handleOverlayResizeMouseDown({ ...base, button: 0 }, "se", { enabled: false, expanded: false });
    expect(isOverlayResizing()).toBe(false);
  });
});

describe("keep-expanded rule", () => {
  it.each([
    ['<div data-slot="overlay-panel" data-expanded="true"></div>', true],
    ['<div data-slot="overlay-panel" data-expanded="false"></div>', false],
    ['<div data-slot="overlay-panel" data-expanded="false"><section data-slot="overlay-files-panel"></section></div>', true],
    ['<div data-slot="popover-content" data-state="open"></div>', true],
    ['<div data-slot="popover-content" data-state="closed"></div>', false],
  ])("%s -> %s", (html, keep) => {
    document.body.innerHTML = html;
    expect(shouldKeepOverlayExpanded()).toBe(keep);
  });

  it("holds while the stealth confirmation is open", () => {
    document.documentElement.dataset.stealthConfirm = "open";
    expect(shouldKeepOverlayExpanded()).toBe(true);
    delete document.documentElement.dataset.stealthConfirm;
    expect(shouldKeepOverlayExpanded()).toBe(false);
  });
});

describe("the window within its screen", () => {
  function placeWindow(availHeight: number, screenY: number): () => void {
    const screenArea = Object.getOwnPropertyDescriptor(window.screen, "availHeight");
    const top = Object.getOwnPropertyDescriptor(window, "screenY");
    Object.defineProperty(window.screen, "availHeight", { configurable: true, get: () => availHeight });
    Object.defineProperty(window, "screenY", { configurable: true, get: () => screenY });
    return () => {
      if (screenArea) Object.defineProperty(window.screen, "availHeight", screenArea);
      else delete (window.screen as { availHeight?: number }).availHeight;
      if (top) Object.defineProperty(window, "screenY", top);
      else delete (window as { screenY?: number }).screenY;
      document.documentElement.style.removeProperty(OVERLAY_MAX_HEIGHT_PROPERTY);
    };
  }

  it("tells the frame its room and sends a height within it", async () => {
    const restore = placeWindow(1080, 54);
    try {
      document.body.innerHTML = '<div data-slot="overlay-panel"><section data-slot="overlay-completion-panel"></section></div>';
      const frame = document.querySelector<HTMLElement>('[data-slot="overlay-panel"]')!;
      // Two open panels would need 1308 px.
      frame.getBoundingClientRect = () => ({ height: 1308, width: 480 }) as DOMRect;
      await applyOverlayWindowSize(true);
      expect(document.documentElement.style.getPropertyValue(OVERLAY_MAX_HEIGHT_PROPERTY)).toBe("1026px");
      expect(fake.callsOf("set_window_height").at(-1)?.args).toEqual({ height: 1026, width: 480 });
    } finally {
      restore();
    }
  });

  it("after the window is dragged, fits an expanded bar to the room at its new place", async () => {
    const restore = placeWindow(1080, 700);
    try {
      document.body.innerHTML =
        '<div data-slot="overlay-panel" data-expanded="true"><div class="qv-overlay-drag-handle"><span>Quorvel</span></div></div>';
      const frame = document.querySelector<HTMLElement>('[data-slot="overlay-panel"]')!;
      frame.getBoundingClientRect = () => ({ height: 708, width: 480 }) as DOMRect;
      const { renderHook } = await import("@testing-library/react");
      const { useWindowResize } = await import("./geometry");
      const hook = renderHook(() => useWindowResize());
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      try {
        const handle = document.querySelector(".qv-overlay-drag-handle span")!;
        handle.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
        handle.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
        await vi.advanceTimersByTimeAsync(150);
      } finally {
        vi.useRealTimers();
      }
      await vi.waitFor(() => expect(fake.callsOf("set_window_height").at(-1)?.args).toEqual({ height: 380, width: 480 }));
      hook.unmount();
    } finally {
      restore();
    }
  });
});

describe("resize requests", () => {
  const own = {
    innerWidth: Object.getOwnPropertyDescriptor(window, "innerWidth"),
    innerHeight: Object.getOwnPropertyDescriptor(window, "innerHeight"),
  };
  function viewport(width: number, height: number): void {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
  }
  afterEach(() => {
    for (const [name, descriptor] of Object.entries(own)) {
      if (descriptor) Object.defineProperty(window, name, descriptor);
      else delete (window as unknown as Record<string, unknown>)[name];
    }
  });
  const sent = () => fake.callsOf("set_window_height").map((c) => `${c.args.width}x${c.args.height}`);

  it("asks only for a size that is not both the window's and the last one asked", async () => {
    document.body.innerHTML = '<div data-slot="overlay-panel"><section data-slot="overlay-completion-panel"></section></div>';
    const frame = document.querySelector<HTMLElement>('[data-slot="overlay-panel"]')!;
    let content = 760;
    frame.getBoundingClientRect = () => ({ height: content, width: 480 }) as DOMRect;
    viewport(480, 600);
    await applyOverlayWindowSize(true);
    // Not applied yet: the window is still at its old size.
    await applyOverlayWindowSize(true);
    expect(sent()).toEqual(["480x760", "480x760"]);
    viewport(480, 760);
    await applyOverlayWindowSize(true);
    await applyOverlayWindowSize(true);
    expect(sent()).toEqual(["480x760", "480x760"]);
    // Another size, then back: the window has not shrunk yet, but the last request says otherwise.
    content = 720;
    await applyOverlayWindowSize(true);
    content = 760;
    await applyOverlayWindowSize(true);
    expect(sent()).toEqual(["480x760", "480x760", "480x720", "480x760"]);
  });

  it("asks again after a request failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    viewport(480, 100);
    fake.on("set_window_height", () => {
      throw "window gone";
    });
    await applyOverlayWindowSize(false);
    fake.on("set_window_height", () => null);
    await applyOverlayWindowSize(false);
    await applyOverlayWindowSize(false);
    expect(sent()).toEqual(["480x100", "480x100"]);
  });
});
