import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { fakeBridge } from "@/test/bridge-fake";
import { installShortcutListeners, shortcutRegistry, useGlobalShortcuts, SHORTCUT_REGISTRATION_ERROR_EVENT } from "./globalShortcuts";

setCoreBridge(fakeBridge);

// The registry lives as long as the window: each test starts well after the last press of the one before.
let clock = 1_000_000;
beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  clock += 60_000;
  vi.setSystemTime(clock);
});

afterEach(() => {
  vi.useRealTimers();
  shortcutRegistry.registerScreenshotCallback(null);
  shortcutRegistry.registerInputRef(null);
});

const listenerCount = (event: string) => fakeBridge.listeners.get(event)?.size ?? 0;

describe("the window's shortcut registry", () => {
  it("keeps one set of listeners however many views use it", async () => {
    renderHook(() => useGlobalShortcuts());
    renderHook(() => useGlobalShortcuts());
    await installShortcutListeners();
    for (const event of [
      "focus-text-input",
      "start-audio-recording",
      "trigger-screenshot",
      "toggle-system-audio",
      "custom-shortcut-triggered",
      "shortcut-registration-error",
    ]) {
      expect(listenerCount(event)).toBe(1);
    }
  });

  it.each([
    [200, 1],
    [400, 2],
  ])("runs the screenshot callback for two presses %i ms apart %i time(s)", async (gap, runs) => {
    await installShortcutListeners();
    const shot = vi.fn();
    shortcutRegistry.registerScreenshotCallback(shot);
    fakeBridge.fire("trigger-screenshot", {});
    vi.advanceTimersByTime(gap);
    fakeBridge.fire("trigger-screenshot", {});
    expect(shot).toHaveBeenCalledTimes(runs);
  });

  it("reports a screenshot press without a callback and a failing callback, and goes on", async () => {
    await installShortcutListeners();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeBridge.fire("trigger-screenshot", {});
    expect(warn).toHaveBeenCalledWith("Screenshot shortcut triggered but no callback registered.");
    shortcutRegistry.registerScreenshotCallback(() => {
      throw new Error("boom");
    });
    vi.advanceTimersByTime(1000);
    fakeBridge.fire("trigger-screenshot", {});
    expect(error).toHaveBeenCalledWith("Failed to run screenshot shortcut callback:", expect.any(Error));
    shortcutRegistry.registerScreenshotCallback(() => Promise.reject(new Error("later")));
    vi.advanceTimersByTime(1000);
    fakeBridge.fire("trigger-screenshot", {});
    await vi.runAllTimersAsync();
    expect(error).toHaveBeenCalledWith("Screenshot shortcut callback failed:", expect.any(Error));
  });

  it("runs custom actions by name and warns for unknown ones", async () => {
    await installShortcutListeners();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const mine = vi.fn();
    shortcutRegistry.registerCustomShortcutCallback("my_action", mine);
    fakeBridge.fire("custom-shortcut-triggered", { action: "my_action" });
    fakeBridge.fire("custom-shortcut-triggered", { action: "other" });
    expect(mine).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith("No callback registered for custom shortcut: other");
    shortcutRegistry.unregisterCustomShortcutCallback("my_action");
    fakeBridge.fire("custom-shortcut-triggered", { action: "my_action" });
    expect(mine).toHaveBeenCalledTimes(1);
  });

  it("focuses the registered field 100 ms after focus-text-input and passes registration errors on in the window", async () => {
    await installShortcutListeners();
    const input = document.createElement("input");
    document.body.appendChild(input);
    shortcutRegistry.registerInputRef({ current: input });
    fakeBridge.fire("focus-text-input", {});
    expect(document.activeElement).not.toBe(input);
    vi.advanceTimersByTime(100);
    expect(document.activeElement).toBe(input);
    input.remove();

    const seen = vi.fn();
    window.addEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, (e) => seen((e as CustomEvent).detail));
    fakeBridge.fire("shortcut-registration-error", [["screenshot", "ctrl+shift+s", "already grabbed"]]);
    expect(seen).toHaveBeenCalledWith([["screenshot", "ctrl+shift+s", "already grabbed"]]);
  });
});
