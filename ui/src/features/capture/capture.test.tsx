import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";

setCoreBridge(fakeBridge);

import Overlay, { layerBackground } from "./SelectionOverlay";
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
  fakeBridge.on("get_selection_background", () => null);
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

  it("paints its monitor's frozen image beneath the selection only when the core hands one over", async () => {
    expect(layerBackground(null)).toEqual({ background: "transparent" });
    fakeBridge.on("get_selection_background", () => "data:image/jpeg;base64,/9j/");
    setRatio(2);
    render(<Overlay monitorIndex={1} />);
    await waitFor(() => expect(layer().style.backgroundImage).toBe('url("data:image/jpeg;base64,/9j/")'));
    expect(layer().style.backgroundSize).toBe("100% 100%");
    expect(fakeBridge.callsOf("get_selection_background")).toHaveLength(1);
    // The picture changes nothing about the rectangle sent.
    drag([10, 20], [60, 70]);
    await waitFor(() => expect(fakeBridge.callsOf("capture_selected_area")).toHaveLength(1));
    expect(fakeBridge.callsOf("capture_selected_area")[0]).toEqual({
      coords: { x: 20, y: 40, width: 100, height: 100 },
      monitorIndex: 1,
    });
  });

  it("stays usable when the image cannot be had", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeBridge.on("get_selection_background", () => {
      throw "No captured image found for monitor 0";
    });
    render(<Overlay monitorIndex={0} />);
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Error loading the monitor image", "No captured image found for monitor 0"));
    expect(layer().style.background).toBe("transparent");
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(fakeBridge.callsOf("close_overlay_window")).toHaveLength(1));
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
