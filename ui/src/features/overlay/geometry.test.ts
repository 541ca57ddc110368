import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import {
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
