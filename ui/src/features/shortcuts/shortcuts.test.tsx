import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setCoreBridge } from "@/lib/core";
import {
  checkShortcutConflicts,
  formatShortcutKeyForDisplay,
  getShortcutsConfig,
  validateShortcutKey,
} from "@/lib/settings/shortcuts";
import { fakeBridge } from "@/test/bridge-fake";
import { installAppCoreFake } from "@/test/app-core-fake";
import { renderPage } from "@/test/render-page";
import {
  ARROW_KEYS_MESSAGE,
  NEEDS_MODIFIER_AND_KEY_MESSAGE,
  NEEDS_MODIFIER_MESSAGE,
  recordKeyDown,
  type KeyPress,
} from "./recorder";
import Shortcuts from "./ShortcutsPage";

setCoreBridge(fakeBridge);

const press = (key: string, mods: string = "", code?: string): KeyPress => ({
  key,
  ...(code ? { code } : {}),
  ctrlKey: mods.includes("c"),
  metaKey: mods.includes("m"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});

describe("the recorder's key table", () => {
  it.each([
    // key, held modifiers (c=Control m=Meta a=Alt s=Shift), code, action, result
    ["K", "cs", "KeyK", "screenshot", "ctrl+shift+k"],
    ["k", "c", "KeyK", "screenshot", "ctrl+k"],
    ["K", "", "KeyK", "screenshot", NEEDS_MODIFIER_AND_KEY_MESSAGE],
    // Caps Lock on: the key value is upper case, the part is not
    ["D", "ca", "KeyD", "screenshot", "ctrl+alt+d"],
    // Meta counts as Control off macOS, and once only
    ["d", "mc", "KeyD", "screenshot", "ctrl+d"],
    // lone modifiers: Control alone is not enough, Control then Shift captures both
    ["Control", "c", "ControlLeft", "screenshot", NEEDS_MODIFIER_AND_KEY_MESSAGE],
    ["Shift", "cs", "ShiftLeft", "screenshot", "ctrl+shift"],
    ["Meta", "m", "MetaLeft", "screenshot", NEEDS_MODIFIER_AND_KEY_MESSAGE],
    ["Alt", "a", "AltLeft", "screenshot", NEEDS_MODIFIER_AND_KEY_MESSAGE],
    // named keys
    ["ArrowUp", "c", "ArrowUp", "screenshot", "ctrl+up"],
    [" ", "a", "Space", "screenshot", "alt+space"],
    ["Escape", "c", "Escape", "screenshot", "ctrl+esc"],
    ["Enter", "c", "Enter", "screenshot", "ctrl+return"],
    ["\\", "c", "Backslash", "toggle_window", "ctrl+backslash"],
    ["[", "c", "BracketLeft", "screenshot", "ctrl+bracketleft"],
    ["`", "c", "Backquote", "screenshot", "ctrl+grave"],
    ["=", "c", "Equal", "screenshot", "ctrl+equal"],
    ["+", "cs", "Equal", "screenshot", "ctrl+shift+plus"],
    ["F5", "c", "F5", "screenshot", "ctrl+f5"],
    // other keys keep their key value: the shifted "1" gives "!"
    ["!", "cs", "Digit1", "screenshot", "ctrl+shift+!"],
    ["Home", "c", "Home", "screenshot", "ctrl+home"],
    ["CapsLock", "c", "CapsLock", "screenshot", "ctrl+capslock"],
    // Num Lock on: the keypad gives digits; off: the navigation key
    ["7", "c", "Numpad7", "screenshot", "ctrl+7"],
    ["End", "c", "Numpad1", "screenshot", "ctrl+end"],
    // a Cyrillic or Greek layout names the Latin letter of the same key
    ["Л", "cs", "KeyK", "screenshot", "ctrl+shift+k"],
    ["ф", "c", "KeyA", "screenshot", "ctrl+a"],
    ["ς", "c", "KeyW", "screenshot", "ctrl+w"],
    ["ё", "c", "Backquote", "screenshot", "ctrl+ё"],
    // Move Window takes modifiers only
    ["a", "c", "KeyA", "move_window", "ctrl"],
    ["Shift", "cas", "ShiftLeft", "move_window", "ctrl+alt+shift"],
    ["ArrowLeft", "c", "ArrowLeft", "move_window", ARROW_KEYS_MESSAGE],
    ["a", "", "KeyA", "move_window", NEEDS_MODIFIER_MESSAGE],
  ])("%j with [%s] (%s) for %s gives %j", (key, mods, code, action, expected) => {
    const result = recordKeyDown(press(key, mods, code), action, "linux");
    expect("parts" in result ? result.parts.join("+") : result.message).toBe(expected);
  });

  it("names the Meta or Control modifier cmd on macOS", () => {
    expect(recordKeyDown(press("k", "ms"), "screenshot", "macos")).toEqual({ parts: ["cmd", "shift", "k"] });
    expect(recordKeyDown(press("k", "c"), "screenshot", "macos")).toEqual({ parts: ["cmd", "k"] });
  });
});

describe("shortcut texts", () => {
  it.each([
    ["ctrl+shift+d", true],
    ["Ctrl + Shift + D", true],
    ["ctrl+f12", true],
    ["alt+bracketleft", true],
    ["ctrl+shift", true], // the core decides about modifiers only
    ["ctrl+ctrl", true],
    ["ctrl", false],
    ["shift+", false],
    ["k+j", false],
    ["ctrl+f13", false],
    ["ctrl+shift+!", false],
    ["ctrl+home", false],
    ["ctrl+л", false],
  ])("%j valid: %s", (key, valid) => {
    expect(validateShortcutKey(key)).toBe(valid);
  });

  it.each([
    ["ctrl+shift+d", "Ctrl + Shift + D"],
    ["cmd+backslash", "Cmd + Backslash"],
    ["f12", "F12"],
    ["ctrl", "Ctrl"],
  ])("%j shows as %j", (key, shown) => {
    expect(formatShortcutKeyForDisplay(key)).toBe(shown);
  });
});

describe("stored configuration and conflicts", () => {
  it("merges a stored binding over the platform defaults", () => {
    localStorage.setItem("shortcuts", JSON.stringify({ bindings: { screenshot: { action: "screenshot", key: "ctrl+alt+s", enabled: true } } }));
    const config = getShortcutsConfig();
    expect(config.bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+alt+s", enabled: true });
    expect(config.bindings.toggle_window?.key).toBe("ctrl+backslash");
    expect(Object.keys(config.bindings)).toHaveLength(7);
  });

  it.each([
    ["same key of an enabled action", "ctrl+shift+d", true, { key: "ctrl+shift+d", actions: ["toggle_dashboard"] }],
    ["letter case ignored", "CTRL+SHIFT+D", true, { key: "CTRL+SHIFT+D", actions: ["toggle_dashboard"] }],
    ["the other action switched off", "ctrl+shift+d", false, null],
    ["same parts in another order", "shift+ctrl+d", true, null],
    ["the action's own key", "ctrl+shift+s", true, null],
  ])("%s", (_name, key, dashboardOn, expected) => {
    localStorage.setItem(
      "shortcuts",
      JSON.stringify({ bindings: { toggle_dashboard: { action: "toggle_dashboard", key: "ctrl+shift+d", enabled: dashboardOn } } }),
    );
    expect(checkShortcutConflicts(key, "screenshot")).toEqual(expected);
  });
});

describe("Cursor & Keyboard Shortcuts page", () => {
  beforeEach(async () => {
    await installAppCoreFake();
    fakeBridge.on("validate_shortcut_key", () => true);
  });

  const cardOf = (name: string) => screen.getByRole("group", { name });
  const keyOf = (name: string) => within(cardOf(name)).getByTestId("shortcut-key").textContent;
  const lastSent = () => fakeBridge.callsOf("update_shortcuts").at(-1)?.config as { bindings: Record<string, { key: string; enabled: boolean }> };

  async function record(name: string, key: string, mods: string, code: string) {
    // The page stays busy until a change it is sending has been answered.
    await waitFor(() => expect(within(cardOf(name)).getByRole("button", { name: "Change" })).toBeEnabled());
    fireEvent.click(within(cardOf(name)).getByRole("button", { name: "Change" }));
    await within(cardOf(name)).findByText("⌨️ Waiting for keys...");
    fireEvent.keyDown(document.body, { key, code, ctrlKey: mods.includes("c"), shiftKey: mods.includes("s"), altKey: mods.includes("a") });
  }

  it("lists the seven actions with the platform defaults, all on", async () => {
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    expect(await screen.findByText("7 shortcuts configured")).toBeInTheDocument();
    expect(screen.getAllByTestId("shortcut-card")).toHaveLength(7);
    expect(keyOf("Toggle Window")).toBe("Ctrl + Backslash");
    expect(keyOf("Move Window")).toBe("Ctrl + (← ↑ ↓ →)");
    expect(screen.getAllByRole("switch").every((s) => s.getAttribute("aria-checked") === "true")).toBe(true);
  });

  it("records, checks with the core, stores and sends a new combination", async () => {
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    await screen.findByText("7 shortcuts configured");
    await record("Screenshot", "K", "cs", "KeyK");
    expect(within(cardOf("Screenshot")).getByText("⌨️ Ctrl + Shift + K")).toBeInTheDocument();
    // A key without a modifier keeps the earlier capture.
    fireEvent.keyDown(document.body, { key: "K", code: "KeyK" });
    expect(within(cardOf("Screenshot")).getByText(NEEDS_MODIFIER_AND_KEY_MESSAGE)).toBeInTheDocument();
    expect(within(cardOf("Screenshot")).getByText("⌨️ Ctrl + Shift + K")).toBeInTheDocument();
    fireEvent.keyDown(document.body, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    expect(within(cardOf("Screenshot")).getByText('✓ Shortcut captured! Click "Save" to apply.')).toBeInTheDocument();
    fireEvent.click(within(cardOf("Screenshot")).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(keyOf("Screenshot")).toBe("Ctrl + Shift + K"));
    expect(fakeBridge.callsOf("validate_shortcut_key")).toEqual([{ key: "ctrl+shift+k" }]);
    expect(Object.keys(fakeBridge.callsOf("update_shortcuts").at(-1)!.config as object)).toEqual(["bindings"]);
    expect(lastSent().bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+shift+k", enabled: true });
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe("ctrl+shift+k");
  });

  it("refuses a combination another enabled action holds, and takes it once that action is off", async () => {
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    await screen.findByText("7 shortcuts configured");
    await record("Screenshot", "D", "cs", "KeyD");
    fireEvent.click(within(cardOf("Screenshot")).getByRole("button", { name: "Save" }));
    expect(await screen.findByText('Shortcut "ctrl+shift+d" is already used by: Toggle Dashboard')).toBeInTheDocument();
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe("ctrl+shift+s");
    fireEvent.click(within(cardOf("Screenshot")).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText(/already used by/)).toBeNull();

    fireEvent.click(within(cardOf("Toggle Dashboard")).getByRole("switch"));
    await waitFor(() => expect(lastSent()?.bindings.toggle_dashboard?.enabled).toBe(false));
    await record("Screenshot", "D", "cs", "KeyD");
    fireEvent.click(within(cardOf("Screenshot")).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(keyOf("Screenshot")).toBe("Ctrl + Shift + D"));
  });

  it("refuses a key outside the known names without asking the core", async () => {
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    await screen.findByText("7 shortcuts configured");
    await record("Screenshot", "!", "cs", "Digit1");
    fireEvent.click(within(cardOf("Screenshot")).getByRole("button", { name: "Save" }));
    expect(await within(cardOf("Screenshot")).findByText("Invalid shortcut combination")).toBeInTheDocument();
    expect(fakeBridge.callsOf("validate_shortcut_key")).toEqual([]);
  });

  it.each([
    [false, "This shortcut combination is not supported"],
    ["throws", "Failed to validate shortcut"],
  ])("shows the core's verdict %s as a recorder message", async (verdict, message) => {
    fakeBridge.on("validate_shortcut_key", () => {
      if (verdict === "throws") throw "bridge closed";
      return verdict;
    });
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    await screen.findByText("7 shortcuts configured");
    await record("Voice Input", "J", "ca", "KeyJ");
    fireEvent.click(within(cardOf("Voice Input")).getByRole("button", { name: "Save" }));
    expect(await within(cardOf("Voice Input")).findByText(message)).toBeInTheDocument();
    expect(getShortcutsConfig().bindings.audio_recording?.key).toBe("ctrl+shift+a");
  });

  it("records modifiers only for Move Window", async () => {
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    await screen.findByText("7 shortcuts configured");
    await record("Move Window", "ArrowUp", "c", "ArrowUp");
    expect(within(cardOf("Move Window")).getByText(ARROW_KEYS_MESSAGE)).toBeInTheDocument();
    fireEvent.keyDown(document.body, { key: "a", code: "KeyA", ctrlKey: true, altKey: true });
    fireEvent.click(within(cardOf("Move Window")).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(keyOf("Move Window")).toBe("Ctrl + Alt + (← ↑ ↓ →)"));
    expect(fakeBridge.callsOf("validate_shortcut_key")).toEqual([]);
  });

  it("shows the core's refusal and keeps the stored change", async () => {
    fakeBridge.on("update_shortcuts", () => {
      throw "Some shortcuts could not be registered: screenshot (ctrl+alt+k) - already grabbed by another client";
    });
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    await screen.findByText("7 shortcuts configured");
    await record("Screenshot", "k", "ca", "KeyK");
    fireEvent.click(within(cardOf("Screenshot")).getByRole("button", { name: "Save" }));
    expect(
      await screen.findByText(
        "Failed to apply shortcuts: Some shortcuts could not be registered: screenshot (ctrl+alt+k) - already grabbed by another client",
      ),
    ).toBeInTheDocument();
    expect(keyOf("Screenshot")).toBe("Ctrl + Alt + K");
    expect(getShortcutsConfig().bindings.screenshot?.key).toBe("ctrl+alt+k");
  });

  it("resets to the platform defaults, drops custom actions and sends the defaults", async () => {
    localStorage.setItem(
      "shortcuts",
      JSON.stringify({
        bindings: { screenshot: { action: "screenshot", key: "ctrl+alt+s", enabled: false } },
        customActions: [{ id: "my_action", name: "Mine", description: "Custom", defaultKey: { macos: "cmd+1", windows: "ctrl+1", linux: "ctrl+1" } }],
      }),
    );
    renderPage({ "/shortcuts": <Shortcuts /> }, ["/shortcuts"]);
    expect(await screen.findByText("8 shortcuts configured")).toBeInTheDocument();
    expect(keyOf("Mine")).toBe("Ctrl + 1");
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await screen.findByText("7 shortcuts configured");
    expect(keyOf("Screenshot")).toBe("Ctrl + Shift + S");
    expect(lastSent().bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+shift+s", enabled: true });
    expect(JSON.parse(localStorage.getItem("shortcuts")!).customActions).toEqual([]);
  });
});
