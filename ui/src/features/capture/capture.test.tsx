import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { installAppCoreFake } from "@/test/app-core-fake";

setCoreBridge(fakeBridge);

import { AppProvider } from "@/app/context/AppProvider";
import ScreenshotPage from "@/features/settings/ScreenshotPage";
import { ScreenshotConfigs } from "@/features/settings/ScreenshotConfigs";
import { DEFAULT_SCREENSHOT_CONFIG, type ScreenshotConfig } from "@/lib/settings/preferences";
import Overlay from "./SelectionOverlay";
import { StealthCaptureBanner } from "./StealthCaptureBanner";

function layer() {
  return screen.getByTestId("capture-selection-layer");
}

function drag(from: [number, number], to: [number, number], moves: Array<[number, number]> = []) {
  fireEvent.mouseDown(layer(), { clientX: from[0], clientY: from[1] });
  for (const [x, y] of moves) fireEvent.mouseMove(layer(), { clientX: x, clientY: y });
  fireEvent.mouseUp(layer(), { clientX: to[0], clientY: to[1] });
}

function setRatio(ratio: number | undefined) {
  Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: ratio });
}

beforeEach(() => {
  fakeBridge.reset();
  fakeBridge.on("capture_selected_area", () => "SU1H");
  fakeBridge.on("close_overlay_window", () => null);
  setRatio(1);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("selection view", () => {
  it("sends the dragged rectangle in physical pixels of its monitor", async () => {
    setRatio(1.5);
    render(<Overlay monitorIndex={2} />);
    drag([100, 40], [110, 50]);
    await waitFor(() => expect(fakeBridge.callsOf("capture_selected_area")).toHaveLength(1));
    expect(fakeBridge.callsOf("capture_selected_area")[0]).toEqual({
      coords: { x: 150, y: 60, width: 15, height: 15 },
      monitorIndex: 2,
    });
    expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(0);
  });

  it("takes a drag in any direction as the same rectangle", async () => {
    setRatio(undefined);
    render(<Overlay monitorIndex={0} />);
    drag([300, 200], [100, 50]);
    drag([100, 50], [300, 200]);
    await waitFor(() => expect(fakeBridge.callsOf("capture_selected_area")).toHaveLength(2));
    const [a, b] = fakeBridge.callsOf("capture_selected_area");
    expect(a).toEqual(b);
    expect(a?.coords).toEqual({ x: 100, y: 50, width: 200, height: 150 });
  });

  it("cancels a drag below the minimum size", async () => {
    render(<Overlay monitorIndex={0} />);
    drag([10, 10], [19, 210]);
    await waitFor(() => expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(1));
    expect(fakeBridge.callsOf("capture_selected_area")).toHaveLength(0);
  });

  it("reports the size while dragging, never for a zero width or height", () => {
    render(<Overlay monitorIndex={0} />);
    fireEvent.mouseMove(layer(), { clientX: 50, clientY: 50 });  // not dragging
    drag([10, 10], [650, 370], [[10, 80], [90, 10], [650.4, 369.6]]);
    const progress = fakeBridge.emitted.filter((e) => e.event === "capture-selection-progress");
    expect(progress.map((e) => e.payload)).toEqual([{ width: 640, height: 360 }]);
  });

  it("cancels once on Escape, before any drag, and stops listening when it leaves", async () => {
    const { unmount } = render(<Overlay monitorIndex={0} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(1));
    fireEvent.keyDown(window, { keyCode: 27 });
    await waitFor(() => expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(2));
    unmount();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await Promise.resolve();
    expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(2);
  });

  it("only logs a failed capture", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeBridge.on("capture_selected_area", () => {
      throw "No captured image found for monitor 0";
    });
    render(<Overlay monitorIndex={0} />);
    drag([0, 0], [100, 100]);
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Error capturing selected area", "No captured image found for monitor 0"));
    expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(0);
  });
});

describe("selection banner", () => {
  it("follows the selection events and shows the dragged size", async () => {
    render(<StealthCaptureBanner />);
    await waitFor(() => expect(fakeBridge.listeners.get("capture-selection-started")?.size).toBe(1));
    expect(screen.queryByTestId("stealth-capture-banner")).toBeNull();

    act(() => fakeBridge.fire("capture-selection-started", null));
    const banner = await screen.findByTestId("stealth-capture-banner");
    expect(banner).toHaveTextContent("Hidden screenshot — drag to select on screen · Esc to cancel");
    act(() => fakeBridge.fire("capture-selection-progress", { width: 640, height: 360 }));
    expect(banner).toHaveTextContent("Hidden screenshot — drag to select on screen (640 × 360) · Esc to cancel");
    act(() => fakeBridge.fire("captured-selection", "SU1H"));
    expect(screen.queryByTestId("stealth-capture-banner")).toBeNull();

    act(() => fakeBridge.fire("capture-selection-started", null));
    expect(screen.getByTestId("stealth-capture-banner")).not.toHaveTextContent("640");
    act(() => fakeBridge.fire("capture-closed", null));
    expect(screen.queryByTestId("stealth-capture-banner")).toBeNull();
  });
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
