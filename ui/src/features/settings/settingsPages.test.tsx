import { fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { buildEnhancedSystemPrompt } from "@/features/interview/aiResponse";
import { getResponseSettings, updateLanguage, updateResponseLength } from "@/lib/settings/preferences";
import { LANGUAGES } from "@/lib/settings/response-options";
import { fakeBridge } from "@/test/bridge-fake";
import { installAppCoreFake } from "@/test/app-core-fake";
import { renderPage } from "@/test/render-page";
import Responses from "./ResponsesPage";
import Settings from "./SettingsPage";
import { stubResizeObserver } from "@/test/resize-observer";

setCoreBridge(fakeBridge);

beforeEach(async () => {
  await installAppCoreFake();
  // The sliders measure themselves.
  stubResizeObserver();
});

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

describe("response settings in the answer request", () => {
  it.each([
    ["spanish", "Respond in Spanish (Español).", true],
    ["japanese", "Respond in Japanese (日本語).", true],
    ["klingon", "Respond in", false],
  ])("language %s", (id, text, present) => {
    updateLanguage(id);
    expect(getResponseSettings().language).toBe(id);
    expect(buildEnhancedSystemPrompt("Base.").includes(text)).toBe(present);
  });

  it("an unknown length is kept as read and adds no length instruction", () => {
    updateResponseLength("huge");
    expect(getResponseSettings()).toEqual({ responseLength: "huge", language: "english", autoScroll: true });
    expect(buildEnhancedSystemPrompt("Base.")).not.toContain("Length:");
  });

  it("lists 29 languages, English first, each with its prompt", () => {
    expect(LANGUAGES).toHaveLength(29);
    expect(LANGUAGES[0]).toEqual({ id: "english", name: "English", flag: "🇺🇸", prompt: "Respond in English." });
    expect(new Set(LANGUAGES.map((l) => l.id)).size).toBe(29);
  });
});

describe("Response Settings page", () => {
  it("shows the stored values and writes every change at once", async () => {
    localStorage.setItem("response_settings", JSON.stringify({ responseLength: "medium", autoScroll: false }));
    renderPage({ "/responses": <Responses /> }, ["/responses"]);
    await waitFor(() => expect(screen.getByRole("radio", { name: "Medium" })).toHaveAttribute("aria-checked", "true"));
    expect(screen.getByText("Auto-Scroll Disabled")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("radio", { name: "Short" }));
    expect(screen.getByRole("radio", { name: "Short" })).toHaveAttribute("aria-checked", "true");
    expect(stored("response_settings")).toEqual({ responseLength: "short", language: "english", autoScroll: false });

    fireEvent.click(screen.getByRole("switch", { name: "Toggle to enable auto-scroll" }));
    expect(screen.getByText("Responses will automatically scroll to the bottom as they arrive")).toBeInTheDocument();
    expect(stored("response_settings").autoScroll).toBe(true);
    expect(screen.getByRole("switch", { name: "Toggle to disable auto-scroll" })).toBeChecked();
  });

  it("shows no length chosen and the placeholder for values outside the lists", async () => {
    localStorage.setItem("response_settings", JSON.stringify({ responseLength: "huge", language: "klingon" }));
    renderPage({ "/responses": <Responses /> }, ["/responses"]);
    await waitFor(() => expect(screen.getByRole("radio", { name: "Auto" })).toHaveAttribute("aria-checked", "false"));
    expect(screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true")).toHaveLength(0);
    expect(screen.getByText("Select a language")).toBeInTheDocument();
  });
});

describe("Settings page", () => {
  it("resizes the overlay in steps within its limits and tells every window", async () => {
    localStorage.setItem("overlay_customization", JSON.stringify({ dimensions: { width: 990, collapsedHeight: 100, expandedHeight: 600 } }));
    renderPage({ "/settings": <Settings /> }, ["/settings"]);
    expect(await screen.findByText("990px")).toBeInTheDocument();
    const width = screen.getByRole("slider", { name: "Width" });
    fireEvent.keyDown(width, { key: "ArrowRight" });
    await screen.findByText("1000px");
    fireEvent.keyDown(width, { key: "ArrowRight" });
    expect(stored("overlay_customization").dimensions.width).toBe(1000);
    const sent = fakeBridge.emitted.filter((e) => e.event === "overlay-customization-changed");
    expect(sent.at(-1)?.payload).toMatchObject({ dimensions: { width: 1000 }, iconSize: "md" });

    fireEvent.click(screen.getByRole("radio", { name: "Large" }));
    expect(stored("overlay_customization").iconSize).toBe("lg");
  });

  it("switches an overlay control off and on again", async () => {
    renderPage({ "/settings": <Settings /> }, ["/settings"]);
    const waveform = await screen.findByRole("switch", { name: "Audio waveform" });
    expect(waveform).toBeChecked();
    fireEvent.click(waveform);
    expect(stored("overlay_customization").controls.audioVisualizer).toBe(false);
    fireEvent.click(screen.getByRole("switch", { name: "Audio waveform" }));
    expect(stored("overlay_customization").controls.audioVisualizer).toBe(true);
  });

  it.each([
    ["dark", "Dark Mode", "Using dark theme for comfortable viewing in low light"],
    ["system", "System", "Using dark theme for comfortable viewing in low light"],
    ["light", "Light Mode", "Using light theme for better visibility in bright environments"],
  ])("labels the theme %s", async (theme, label, text) => {
    localStorage.setItem("theme", theme);
    renderPage({ "/settings": <Settings /> }, ["/settings"]);
    expect(await screen.findByText(label)).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("puts start with the system back when enabling it fails", async () => {
    localStorage.setItem("customizable", JSON.stringify({ autostart: { isEnabled: false } }));
    fakeBridge.on("plugin:autostart|enable", () => {
      throw "autostart entry not writable";
    });
    renderPage({ "/settings": <Settings /> }, ["/settings"]);
    const toggle = await screen.findByRole("switch", { name: "Toggle autostart" });
    await waitFor(() => expect(toggle).not.toBeChecked());
    fireEvent.click(toggle);
    await waitFor(() => expect(fakeBridge.callsOf("plugin:autostart|enable")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Toggle autostart" })).not.toBeChecked());
    expect(stored("customizable").autostart.isEnabled).toBe(false);
    expect(screen.getByText("Quorvel will not launch automatically")).toBeInTheDocument();
  });

  it("sends always on top and the taskbar icon to the core, naming what a click does", async () => {
    renderPage({ "/settings": <Settings /> }, ["/settings"]);
    // First run: always on top, icon hidden.
    const onTop = await screen.findByRole("switch", { name: "Toggle to Disabled always on top" });
    fireEvent.click(onTop);
    await waitFor(() => expect(fakeBridge.callsOf("set_always_on_top")).toContainEqual({ enabled: false }));
    expect(await screen.findByText("Window behaves like normal applications")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("switch", { name: "Toggle app icon visibility" }));
    await waitFor(() => expect(fakeBridge.callsOf("set_app_icon_visibility")).toContainEqual({ visible: true }));
    expect(await screen.findByText("Hide Icon from Dock/Taskbar")).toBeInTheDocument();
  });
});
