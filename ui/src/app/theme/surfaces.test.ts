import { describe, expect, it } from "vitest";
import { clampTransparency, opacityFor, overlayBlurCSSValue, overlaySurfaceAlphas, overlaySurfaceVariables } from "@/app/theme/surfaces";

describe("overlay surfaces from transparency", () => {
  it.each([
    [20, false, { panel: "0.692", muted: "0.616", answer: "0.540" }],
    [20, true, { panel: "0.632", muted: "0.561", answer: "0.490" }],
    [100, false, { panel: "0.060", muted: "0.060", answer: "0.060" }],
    [100, true, { panel: "0.040", muted: "0.040", answer: "0.040" }],
    [0, false, { panel: "0.850", muted: "0.755", answer: "0.660" }],
  ])("transparency %s (dark %s)", (t, dark, expected) => {
    expect(overlaySurfaceAlphas(t, dark)).toEqual(expected);
  });

  it.each([
    [20, "blur(5px)"],
    [0, "blur(6px)"],
    [50, "blur(3px)"],
    [100, "none"],
    [250, "none"],
    [-40, "blur(6px)"],
  ])("transparency %s blurs with %s", (t, expected) => {
    expect(overlayBlurCSSValue(t)).toBe(expected);
  });

  it("writes rgba texts and the popover opacity", () => {
    expect(overlaySurfaceVariables(20, false)).toEqual({
      "--qv-overlay-panel-bg": "rgba(255, 255, 255, 0.692)",
      "--qv-overlay-muted-bg": "rgba(248, 248, 248, 0.616)",
      "--qv-overlay-answer-bg": "rgba(252, 252, 252, 0.540)",
      "--qv-overlay-blur": "blur(5px)",
      "--qv-overlay-underlay": "rgba(255, 255, 255, 0.692)",
    });
    // No blur, nothing drawn under the panels.
    expect(overlaySurfaceVariables(100, true)["--qv-overlay-underlay"]).toBe("transparent");
    expect(overlaySurfaceVariables(20, true)["--qv-overlay-panel-bg"]).toBe("rgba(18, 18, 18, 0.632)");
    expect(opacityFor(20)).toBe(0.8);
    expect(clampTransparency(150)).toBe(1);
  });
});
