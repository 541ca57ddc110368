import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { installAppCoreFake } from "@/test/app-core-fake";

setCoreBridge(fakeBridge);

import { AppProvider } from "@/app/context/AppProvider";
import ScreenshotPage from "./ScreenshotPage";
import { ScreenshotConfigs } from "./ScreenshotConfigs";
import { DEFAULT_SCREENSHOT_CONFIG, type ScreenshotConfig } from "@/lib/settings/preferences";

beforeEach(() => {
  fakeBridge.reset();
});

describe("screenshot settings", () => {
  function renderConfigs(config: ScreenshotConfig) {
    const handlers = {
      handleScreenshotModeChange: vi.fn(),
      handleScreenshotPromptChange: vi.fn(),
      handleScreenshotEnabledChange: vi.fn(),
    };
    render(<ScreenshotConfigs screenshotConfiguration={config} {...handlers} />);
    return handlers;
  }

  it("describes the current choices and reports changes", () => {
    const h = renderConfigs(DEFAULT_SCREENSHOT_CONFIG);
    expect(screen.getByText("Screenshot Mode: Quickly capture the entire screen with one click.")).toBeInTheDocument();
    expect(screen.getByText(/You can then submit them with your own prompt/)).toBeInTheDocument();
    expect(screen.getByText(/Screenshot mode captures the full screen with one click\./)).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("Enter prompt for automatic screenshot analysis...")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "Selection Mode" }));
    expect(h.handleScreenshotEnabledChange).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByRole("radio", { name: "Auto Mode" }));
    expect(h.handleScreenshotModeChange).toHaveBeenCalledWith("auto");
  });

  it("shows the auto prompt in auto mode", () => {
    const h = renderConfigs({ mode: "auto", autoPrompt: "Explain", enabled: false });
    expect(screen.getByText("Selection Mode: Click and drag to select a specific area to capture.")).toBeInTheDocument();
    expect(screen.getByText(/only one screenshot can be submitted at a time/)).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: "Auto Mode" })).toHaveAttribute("aria-checked", "true");
    const field = screen.getByPlaceholderText("Enter prompt for automatic screenshot analysis...");
    expect(field).toHaveValue("Explain");
    fireEvent.change(field, { target: { value: "Explain this" } });
    expect(h.handleScreenshotPromptChange).toHaveBeenCalledWith("Explain this");
    expect(screen.getByText("This prompt will be used automatically when screenshots are taken")).toBeInTheDocument();
  });

  it("the page writes the whole record at every change", async () => {
    await installAppCoreFake();
    localStorage.setItem("screenshot_config", JSON.stringify({ mode: "auto" }));
    render(
      <MemoryRouter>
        <AppProvider>
          <ScreenshotPage />
        </AppProvider>
      </MemoryRouter>,
    );
    expect(await screen.findByText("Manage your screenshot settings")).toBeInTheDocument();
    // A record with only `mode` reads as auto, the default prompt and region selection.
    const field = await screen.findByDisplayValue("Analyze this screenshot and provide insights");
    expect(screen.getByRole("radio", { name: "Selection Mode" })).toHaveAttribute("aria-checked", "true");
    fireEvent.change(field, { target: { value: "What is on screen?" } });
    expect(JSON.parse(localStorage.getItem("screenshot_config")!)).toEqual({
      mode: "auto",
      autoPrompt: "What is on screen?",
      enabled: false,
    });
    fireEvent.click(screen.getByRole("radio", { name: "Manual Mode" }));
    expect(JSON.parse(localStorage.getItem("screenshot_config")!)).toEqual({
      mode: "manual",
      autoPrompt: "What is on screen?",
      enabled: false,
    });
    localStorage.removeItem("screenshot_config");
  });
});
