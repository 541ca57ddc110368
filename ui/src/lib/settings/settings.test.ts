import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { installSqlCore } from "@/test/sql-fake";

import { bootstrapVelborn, markOnboarded } from "@/lib/settings/bootstrap";
import { getCustomizableState } from "@/lib/settings/customizable";
import {
  clampOverlayDimensions,
  getOverlayCustomizationState,
  isOverlayControlEnabled,
  updateOverlayCustomization,
} from "@/lib/settings/overlay";
import {
  getResponseSettings,
  getSavedResume,
  getScreenshotConfig,
  getStoredStealthMode,
  readTransparency,
  saveResume,
} from "@/lib/settings/preferences";
import { shouldShowOnboarding } from "@/lib/settings/preferences";
import { getShortcutsConfig } from "@/lib/settings/shortcuts";

setCoreBridge(fakeBridge);

beforeEach(async () => {
  await installSqlCore();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("stored records read with per-field fallback", () => {
  it.each([
    ["missing", null, { icon: true, onTop: false, autostart: true, cursor: "invisible" }],
    [
      "legacy record without autostart",
      JSON.stringify({ appIcon: { isVisible: false }, alwaysOnTop: { isEnabled: true }, cursor: { type: "default" } }),
      { icon: false, onTop: true, autostart: true, cursor: "default" },
    ],
    [
      "wrongly typed field",
      JSON.stringify({ appIcon: { isVisible: "no" }, autostart: { isEnabled: false } }),
      { icon: true, onTop: false, autostart: false, cursor: "invisible" },
    ],
    ["malformed JSON", "{appIcon:", { icon: true, onTop: false, autostart: true, cursor: "invisible" }],
    ["JSON null", "null", { icon: true, onTop: false, autostart: true, cursor: "invisible" }],
  ])("customizable: %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("customizable", stored);
    const state = getCustomizableState();
    expect({
      icon: state.appIcon.isVisible,
      onTop: state.alwaysOnTop.isEnabled,
      autostart: state.autostart.isEnabled,
      cursor: state.cursor.type,
    }).toEqual(expected);
  });

  it.each([
    ["missing", null, [480, 100, 600, "md"], false],
    ["short legacy panel", { dimensions: { width: 500, collapsedHeight: 120, expandedHeight: 400 } }, [500, 120, 600, "md"], true],
    ["in range", { dimensions: { width: 700, collapsedHeight: 150, expandedHeight: 700 }, iconSize: "lg" }, [700, 150, 700, "lg"], false],
    ["above range", { dimensions: { width: 5000, collapsedHeight: 900, expandedHeight: 900 } }, [1000, 220, 720, "md"], false],
    ["no width, unknown icon size", { dimensions: { expandedHeight: 650 }, iconSize: "xl" }, [600, 100, 650, "md"], false],
    ["numbers as text", { dimensions: { width: "450", collapsedHeight: "0", expandedHeight: "abc" } }, [450, 100, 600, "md"], false],
    ["malformed JSON", "{", [480, 100, 600, "md"], false],
  ])("overlay customisation: %s", (_name, stored, [width, collapsed, expanded, icon], writtenBack) => {
    const text = stored === null ? null : typeof stored === "string" ? stored : JSON.stringify(stored);
    if (text !== null) localStorage.setItem("overlay_customization", text);
    const state = getOverlayCustomizationState();
    expect(state.dimensions).toEqual({ width, collapsedHeight: collapsed, expandedHeight: expanded });
    expect(state.iconSize).toBe(icon);
    expect(localStorage.getItem("overlay_customization") !== text).toBe(writtenBack);
  });

  it("keeps control switches: false is off, missing is on, unknown names survive", () => {
    localStorage.setItem("overlay_customization", JSON.stringify({ controls: { updater: false, extra: false } }));
    const state = getOverlayCustomizationState();
    expect(isOverlayControlEnabled(state, "updater")).toBe(false);
    expect(isOverlayControlEnabled(state, "dashboard")).toBe(true);
    expect(state.controls.extra).toBe(false);
    const updated = updateOverlayCustomization({ dimensions: { width: 10 }, controls: { dashboard: false } });
    expect(updated.dimensions.width).toBe(400);
    expect(updated.controls).toMatchObject({ updater: false, dashboard: false, systemAudio: true });
    expect(clampOverlayDimensions({ collapsedHeight: 999 }, false)).toEqual({
      width: 400,
      collapsedHeight: 220,
      expandedHeight: 600,
    });
  });

  it.each([
    ["missing", null, { mode: "manual", autoPrompt: "Analyze this screenshot and provide insights", enabled: true }],
    ["record without enabled", '{"mode":"auto","autoPrompt":"Go"}', { mode: "auto", autoPrompt: "Go", enabled: false }],
    ["empty fields", '{"mode":"","autoPrompt":"","enabled":true}', { mode: "manual", autoPrompt: "Analyze this screenshot and provide insights", enabled: true }],
    ["malformed", "[", { mode: "manual", autoPrompt: "Analyze this screenshot and provide insights", enabled: true }],
  ])("screenshot configuration: %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("screenshot_config", stored);
    expect(getScreenshotConfig()).toEqual(expected);
  });

  it.each([
    ["missing", null, { responseLength: "auto", language: "english", autoScroll: true }],
    ["unknown values kept as read", '{"responseLength":"huge","language":"klingon","autoScroll":false}', { responseLength: "huge", language: "klingon", autoScroll: false }],
    ["only autoScroll false", '{"autoScroll":false}', { responseLength: "auto", language: "english", autoScroll: false }],
    ["empty texts, autoScroll not a flag", '{"responseLength":"","language":"","autoScroll":"no"}', { responseLength: "auto", language: "english", autoScroll: true }],
    ["malformed", "nope", { responseLength: "auto", language: "english", autoScroll: true }],
  ])("response settings: %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("response_settings", stored);
    expect(getResponseSettings()).toEqual(expected);
  });

  it.each([
    [null, true],
    ["true", true],
    ["false", false],
    ["garbage", false],
  ])("stealth preference %s reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("overlay_stealth_mode", stored);
    expect(getStoredStealthMode()).toBe(expected);
  });

  it.each([
    [null, 20],
    ["55", 55],
    ["12.7", 12],
    ["abc", 20],
  ])("transparency %s reads as %s", (stored, expected) => {
    expect(readTransparency(stored)).toBe(expected);
  });

  it("stores the résumé trimmed and removes it when blank", () => {
    saveResume("  CV text \n");
    expect(getSavedResume()).toBe("CV text");
    saveResume("   ");
    expect(localStorage.getItem("quorvel_user_resume")).toBeNull();
    expect(getSavedResume()).toBeUndefined();
  });

  it("merges stored shortcut bindings over the platform defaults", () => {
    localStorage.setItem(
      "shortcuts",
      JSON.stringify({ bindings: { screenshot: { action: "screenshot", key: "ctrl+k", enabled: false } } }),
    );
    const config = getShortcutsConfig();
    expect(config.bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+k", enabled: false });
    expect(config.bindings.toggle_dashboard).toEqual({ action: "toggle_dashboard", key: "ctrl+shift+d", enabled: true });
    expect(Object.keys(config.bindings)).toHaveLength(7);
  });
});

describe("first-run bootstrap", () => {
  it("applies the stealth and provider defaults once, leaving the wizard to come", async () => {
    await bootstrapVelborn();
    const state = getCustomizableState();
    expect(state.appIcon.isVisible).toBe(false);
    expect(state.alwaysOnTop.isEnabled).toBe(true);
    expect(state.cursor.type).toBe("invisible");
    expect(JSON.parse(localStorage.getItem("curl_selected_stt_provider") ?? "")).toEqual({
      provider: "auto",
      variables: { locale: "auto" },
    });
    expect(localStorage.getItem("quorvel_api_enabled")).toBe("true");
    expect(localStorage.getItem("supports_images")).toBe("true");
    expect(localStorage.getItem("quorvel_initialized")).toBe("true");
    expect(localStorage.getItem("velborn_initialized")).toBe("true");
    expect(localStorage.getItem("quorvel_onboarded")).toBeNull();
    expect(localStorage.getItem("system_prompt")).not.toBeNull();
  });

  it("does not mark onboarding done when a second window bootstraps before the wizard ends", async () => {
    await Promise.all([bootstrapVelborn(), bootstrapVelborn()]);
    await bootstrapVelborn();
    expect(shouldShowOnboarding()).toBe(true);
    markOnboarded();
    await bootstrapVelborn();
    expect(shouldShowOnboarding()).toBe(false);
  });

  it("treats a profile set up before the wizard existed as onboarded", async () => {
    localStorage.setItem("velborn_initialized", "true");
    await bootstrapVelborn();
    expect(localStorage.getItem("quorvel_initialized")).toBe("true");
    expect(localStorage.getItem("quorvel_onboarded")).toBe("true");
    // Not a first run: the user's window preferences are untouched.
    expect(localStorage.getItem("customizable")).toBeNull();
  });

  it("keeps a user's choice to send no images", async () => {
    await bootstrapVelborn();
    localStorage.setItem("supports_images", "false");
    await bootstrapVelborn();
    expect(localStorage.getItem("supports_images")).toBe("false");
  });

  it.each([
    ["deepgram-stt", "auto", "auto"],
    [" groq ", "auto", "auto"],
    ["quorvel-cloud", "quorvel-cloud", "de-DE"],
  ])("moves the retired speech engine %s to %s", async (provider, expected, locale) => {
    localStorage.setItem("quorvel_initialized", "true");
    localStorage.setItem("curl_selected_stt_provider", JSON.stringify({ provider, variables: { locale: "de-DE" } }));
    await bootstrapVelborn();
    const stored = JSON.parse(localStorage.getItem("curl_selected_stt_provider") ?? "");
    expect(stored).toEqual({ provider: expected, variables: { locale } });
  });

  it("copies the legacy service flag and never fails on a broken database", async () => {
    localStorage.setItem("tandrel_api_enabled", "false");
    fakeBridge.fallback = null;
    await expect(bootstrapVelborn()).resolves.toBeUndefined();
    expect(localStorage.getItem("quorvel_api_enabled")).toBe("true");
    localStorage.clear();
    localStorage.setItem("quorvel_initialized", "true");
    localStorage.setItem("tandrel_api_enabled", "false");
    await bootstrapVelborn();
    expect(localStorage.getItem("quorvel_api_enabled")).toBe("false");
  });
});
