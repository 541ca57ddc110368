import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";

import { bindOverlayKeyboardFocusHandlers, isTypingTarget, shouldBypassArrowScroll, shouldBypassGlobalKeydown } from "./keyboard";
import { useStealthDisabledBannerCycle } from "./chrome";

setCoreBridge(fakeBridge);

function Fields() {
  const a = bindOverlayKeyboardFocusHandlers<HTMLInputElement>();
  const b = bindOverlayKeyboardFocusHandlers<HTMLTextAreaElement>();
  return (
    <div>
      <input aria-label="first" {...a} />
      <textarea aria-label="second" {...b} />
      <button type="button">plain</button>
    </div>
  );
}

const g = globalThis as { qt?: unknown };

beforeEach(() => {
  fakeBridge.reset();
  fakeBridge.on("ensure_keyboard_focus", () => null);
});
afterEach(() => {
  delete g.qt;
  vi.useRealTimers();
});

describe("keyboard focus of text fields", () => {
  it("asks for focus, keeps it across fields and releases it 200 ms after leaving the last one", async () => {
    g.qt = { webChannelTransport: {} };
    vi.useFakeTimers();
    render(<Fields />);
    const first = screen.getByLabelText("first");
    const second = screen.getByLabelText("second");
    act(() => first.focus());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(fakeBridge.callsOf("ensure_keyboard_focus")).toEqual([{ active: true }]);

    // Moving to another field within 200 ms sends no release.
    act(() => second.focus());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(fakeBridge.callsOf("ensure_keyboard_focus").filter((a) => a.active === false)).toHaveLength(0);

    act(() => screen.getByRole("button", { name: "plain" }).focus());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(150);
    });
    expect(fakeBridge.callsOf("ensure_keyboard_focus").filter((a) => a.active === false)).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(fakeBridge.callsOf("ensure_keyboard_focus").filter((a) => a.active === false)).toHaveLength(1);
  });

  it("sends nothing in a plain browser", async () => {
    vi.useFakeTimers();
    render(<Fields />);
    act(() => screen.getByLabelText("first").focus());
    act(() => screen.getByRole("button", { name: "plain" }).focus());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    expect(fakeBridge.callsOf("ensure_keyboard_focus")).toHaveLength(0);
  });
});

describe("typing targets", () => {
  it.each([
    ["<input>", true],
    ["<input disabled>", false],
    ["<input readonly>", false],
    ["<textarea></textarea>", true],
    ['<div contenteditable="true"></div>', true],
    ['<div contenteditable=""></div>', true],
    ['<div contenteditable="true"><span id="inner"></span></div>', true],
    ["<button></button>", false],
  ])("%s -> %s", (html, typing) => {
    document.body.innerHTML = html;
    const target = document.getElementById("inner") ?? (document.body.firstElementChild as HTMLElement);
    expect(isTypingTarget(target)).toBe(typing);
    document.body.innerHTML = "";
  });

  it("lets arrow keys through only outside fields", () => {
    const input = document.createElement("input");
    const div = document.createElement("div");
    expect(shouldBypassArrowScroll({ target: div, key: "ArrowDown" })).toBe(false);
    expect(shouldBypassArrowScroll({ target: div, key: "Enter" })).toBe(true);
    expect(shouldBypassArrowScroll({ target: input, key: "ArrowUp" })).toBe(true);
    expect(shouldBypassGlobalKeydown({ target: input, key: "k" }, { enabled: false })).toBe(false);
  });
});

describe("stealth-off banner cycle", () => {
  it("shows for 10 s, hides for 30 s and comes back", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ on }) => useStealthDisabledBannerCycle(on), { initialProps: { on: true } });
    expect(result.current).toBe(true);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(result.current).toBe(false);
    act(() => void vi.advanceTimersByTime(29_999));
    expect(result.current).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current).toBe(true);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(result.current).toBe(false);
    rerender({ on: false });
    expect(result.current).toBe(false);
  });
});

describe("drag handle", () => {
  it("starts a window drag on a left press only", async () => {
    fakeBridge.on("plugin:window|start_dragging", () => null);
    const { DragButton } = await import("./chrome");
    render(<DragButton />);
    const handle = screen.getByRole("button", { name: "Drag overlay" });
    fireEvent.mouseDown(handle, { button: 2 });
    fireEvent.mouseDown(handle, { button: 0 });
    await waitFor(() => expect(fakeBridge.callsOf("plugin:window|start_dragging")).toHaveLength(1));
  });
});
