import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/features/audio/core";
import { FakeCore } from "@/features/audio/fakeCore";
import {
  applyOverlayWindowDimensions,
  applyOverlayWindowSize,
  bindOverlayKeyboardFocusHandlers,
  cornerDragDimensions,
  dragWindowHeight,
  isTypingTarget,
  shouldBypassArrowScroll,
  shouldKeepOverlayExpanded,
  useStealthDisabledBannerCycle,
} from "./windowGeometry";

const invokeMock = vi.hoisted(() => vi.fn(async (..._args: unknown[]) => null));
vi.mock("@/lib/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/lib/bridge")>()),
  invoke: invokeMock,
}));

let fake: FakeCore;
beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
  localStorage.setItem(
    "overlay_customization",
    JSON.stringify({ dimensions: { width: 480, collapsedHeight: 100, expandedHeight: 600 }, iconSize: "md", controls: {} }),
  );
});
afterEach(() => {
  setCoreBridge(null);
  vi.useRealTimers();
  document.body.innerHTML = "";
  delete document.documentElement.dataset.stealthConfirm;
});

describe("window sizing", () => {
  it.each([
    [1200, 300, false, { width: 1000, height: 300 }],
    [350, 90, false, { width: 400, height: 100 }],
    [480.4, 800.2, true, { width: 480, height: 800 }],
    [480, 500, true, { width: 480, height: 708 }],
  ])("applies %s x %s (expanded %s)", async (width, height, expanded, sent) => {
    await applyOverlayWindowDimensions(width, height, { expanded });
    expect(fake.callsOf("set_window_height")[0]!.args).toEqual(sent);
  });

  it("makes room for a floating panel below an expanded bar, and uses the content when collapsed", async () => {
    document.body.innerHTML = '<div data-slot="overlay-panel" data-expanded="true"></div>';
    const panel = document.querySelector<HTMLElement>('[data-slot="overlay-panel"]')!;
    panel.getBoundingClientRect = () => ({ height: 149.2, width: 610.5 }) as DOMRect;
    await applyOverlayWindowSize(true);
    expect(fake.calls.at(-1)!.args).toEqual({ width: 480, height: 150 + 8 + 600 });
    await applyOverlayWindowSize(false);
    expect(fake.calls.at(-1)!.args).toEqual({ width: 611, height: 150 });
    panel.innerHTML = '<div data-slot="overlay-completion-panel"></div>';
    await applyOverlayWindowSize(true);
    expect(fake.calls.at(-1)!.args).toEqual({ width: 480, height: 708 });
  });

  it.each([
    ['<div data-slot="overlay-panel" data-expanded="true"></div>', true],
    ['<div data-slot="overlay-panel" data-expanded="false"></div>', false],
    ['<div data-slot="overlay-files-panel"></div>', true],
    ['<div data-radix-popper-content-wrapper><div role="tooltip" data-state="delayed-open"></div></div>', false],
    ['<div data-radix-popper-content-wrapper><div role="dialog" data-state="open"></div></div>', true],
  ])("keep-expanded rule for %s", (html, expected) => {
    document.body.innerHTML = html;
    expect(shouldKeepOverlayExpanded()).toBe(expected);
  });

  it("keeps expanded while the stealth confirmation is open", () => {
    document.documentElement.dataset.stealthConfirm = "open";
    expect(shouldKeepOverlayExpanded()).toBe(true);
  });
});

describe("corner drag", () => {
  const start = { width: 480, popoverHeight: 600 };
  it.each([
    ["se", 50, 40, true, { width: 530, collapsedHeight: 100, expandedHeight: 640 }],
    ["nw", 50, 40, true, { width: 430, collapsedHeight: 100, expandedHeight: 560 }],
    ["ne", -500, -500, true, { width: 400, collapsedHeight: 100, expandedHeight: 720 }],
  ] as const)("%s by (%s, %s)", (corner, dx, dy, expanded, expected) => {
    expect(cornerDragDimensions(corner, start, dx, dy, expanded)).toEqual(expected);
  });

  it("clamps the collapsed height and the window height during the drag", () => {
    const dims = cornerDragDimensions("sw", { width: 480, popoverHeight: 100 }, 0, 500, false);
    expect(dims.collapsedHeight).toBe(220);
    expect(dragWindowHeight({ expanded: false, startHeight: 100, startPopoverHeight: 100 }, dims)).toBe(220);
    expect(
      dragWindowHeight({ expanded: true, startHeight: 660, startPopoverHeight: 600 }, { ...dims, expandedHeight: 320 }),
    ).toBe(428);
  });
});

describe("typing targets and keys", () => {
  function el(html: string): HTMLElement {
    document.body.innerHTML = html;
    return document.querySelector<HTMLElement>("#t")!;
  }
  it.each([
    ['<input id="t" type="text">', true],
    ['<input id="t" type="text" disabled>', false],
    ['<input id="t" readonly>', false],
    ['<input id="t" type="checkbox">', false],
    ['<textarea id="t"></textarea>', true],
    ['<div id="t" contenteditable="true"></div>', true],
    ['<div contenteditable=""><span id="t">x</span></div>', true],
    ['<button id="t">x</button>', false],
  ])("%s", (html, expected) => {
    expect(isTypingTarget(el(html))).toBe(expected);
  });

  it("only lets arrow keys outside fields scroll", () => {
    const div = el('<div id="t"></div>');
    const input = el('<input id="t">');
    expect(shouldBypassArrowScroll({ target: div, key: "ArrowDown" })).toBe(false);
    expect(shouldBypassArrowScroll({ target: div, key: "a" })).toBe(true);
    expect(shouldBypassArrowScroll({ target: input, key: "ArrowUp" })).toBe(true);
  });
});

describe("keyboard focus", () => {
  beforeEach(() => {
    (globalThis as { qt?: unknown }).qt = { webChannelTransport: {} };
    invokeMock.mockClear();
  });
  afterEach(() => {
    delete (globalThis as { qt?: unknown }).qt;
  });

  it("releases 200 ms after the last field lost focus; moving between fields sends no release", async () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<input id="a"><input id="b"><button id="c">x</button>';
    const [a, b, c] = ["a", "b", "c"].map((id) => document.getElementById(id)!);
    const handlers = bindOverlayKeyboardFocusHandlers();
    a!.focus();
    handlers.onFocus({ currentTarget: a! });
    await vi.advanceTimersByTimeAsync(20);
    handlers.onBlur({ currentTarget: a! });
    b!.focus();
    handlers.onFocus({ currentTarget: b! });
    await vi.advanceTimersByTimeAsync(300);
    const releases = () => invokeMock.mock.calls.filter((call) => (call[1] as { active: boolean }).active === false);
    expect(releases()).toHaveLength(0);
    handlers.onBlur({ currentTarget: b! });
    c!.focus();
    await vi.advanceTimersByTimeAsync(199);
    expect(releases()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(releases()).toHaveLength(1);
  });
});

describe("stealth-off banner cycle", () => {
  it("shows 10 s, hides 30 s, and so on; off when disabled", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ on }) => useStealthDisabledBannerCycle(on), {
      initialProps: { on: true },
    });
    expect(result.current).toBe(true);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(result.current).toBe(false);
    act(() => void vi.advanceTimersByTime(30_000));
    expect(result.current).toBe(true);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(result.current).toBe(false);
    rerender({ on: false });
    expect(result.current).toBe(false);
  });
});
