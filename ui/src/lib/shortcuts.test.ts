import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { fakeBridge } from "@/test/bridge-fake";
import { getDefaultShortcutsConfig, type ShortcutsConfig } from "@/lib/settings/shortcuts";
import { registrationsFor, syncShortcuts } from "@/lib/shortcuts";

function config(bindings: Record<string, { key: string; enabled: boolean }>): ShortcutsConfig {
  return {
    bindings: Object.fromEntries(Object.entries(bindings).map(([action, b]) => [action, { action, ...b }])),
    customActions: [],
  };
}

beforeEach(() => {
  fakeBridge.reset();
  setCoreBridge(fakeBridge);
  fakeBridge.on("update_shortcuts", () => null);
  vi.spyOn(console, "debug").mockImplementation(() => {});
});

afterEach(() => setCoreBridge(null));

describe("shortcut registration", () => {
  it("expects what the core registers: enabled keys as sent, the mover once per arrow", () => {
    expect(
      registrationsFor(
        config({
          screenshot: { key: " ctrl+shift+s", enabled: true },
          focus_input: { key: "ctrl+shift+i", enabled: false },
          toggle_window: { key: "", enabled: true },
          move_window: { key: " alt ", enabled: true },
        }),
      ),
    ).toEqual({
      screenshot: " ctrl+shift+s",
      move_window_up: "alt+up",
      move_window_down: "alt+down",
      move_window_left: "alt+left",
      move_window_right: "alt+right",
    });
    expect(registrationsFor(config({ move_window: { key: "  ", enabled: true } }))).toEqual({});
  });

  it.each([
    ["the core has exactly these shortcuts", (r: Record<string, string>) => r, 0],
    ["one shortcut failed to register earlier", (r: Record<string, string>) => ({ ...r, screenshot: undefined }), 1],
    ["the core has a different key", (r: Record<string, string>) => ({ ...r, screenshot: "ctrl+alt+s" }), 1],
    ["the core has one more", (r: Record<string, string>) => ({ ...r, extra: "ctrl+e" }), 1],
    ["nothing is registered yet", () => ({}), 1],
  ])("sends the configuration only when it differs: %s", async (_name, registered, sends) => {
    const wanted = getDefaultShortcutsConfig("linux");
    fakeBridge.on("get_registered_shortcuts", () => JSON.parse(JSON.stringify(registered(registrationsFor(wanted)))));
    await syncShortcuts(wanted);
    expect(fakeBridge.callsOf("update_shortcuts")).toEqual(Array(sends).fill({ config: wanted }));
  });

  it("sends the configuration when the core cannot say what is registered, and reports a refusal", async () => {
    const wanted = getDefaultShortcutsConfig("linux");
    await syncShortcuts(wanted);
    expect(fakeBridge.callsOf("update_shortcuts")).toEqual([{ config: wanted }]);
    fakeBridge.on("get_registered_shortcuts", () => ({}));
    fakeBridge.on("update_shortcuts", () => {
      throw "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken";
    });
    await expect(syncShortcuts(wanted)).rejects.toBe("Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken");
  });
});
