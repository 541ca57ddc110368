import { describe, expect, it } from "vitest";
import { DEFAULT_VAD_CONFIG } from "./interviewController";
import {
  candidateSpeechPreview,
  describeInvokeError,
  matchSensitivityPreset,
  maxDurationMinutes,
  maxDurationText,
  previousMessages,
  recordingPercent,
  resetVadConfig,
  sensitivityCaption,
  silenceDurationText,
  statusText,
  systemAudioButtonState,
  windowScreenshotLabel,
} from "./panelLogic";

const base = { setupRequired: false, error: "", isProcessing: false, isAIProcessing: false, capturing: false };

describe("interview panel values", () => {
  it.each([
    [0.0125, 0.0035, "normal"],
    [0.015, 0.005, "low"],
    [0.0085, 0.0025, "high"],
    [0.01, 0.003, null],
  ])("sensitivity %s / gate %s marks %s", (rms, gate, key) => {
    const config = { ...DEFAULT_VAD_CONFIG, sensitivity_rms: rms, noise_gate_threshold: gate };
    expect(matchSensitivityPreset(config)?.key ?? null).toBe(key);
    if (!key) expect(sensitivityCaption(config)).toBe("Custom sensitivity values");
  });

  it("reset keeps the mode and uses 45 silence chunks (1.0 s)", () => {
    const reset = resetVadConfig({ ...DEFAULT_VAD_CONFIG, enabled: false, hop_size: 512 });
    expect(reset).toMatchObject({ enabled: false, silence_chunks: 45, hop_size: 1024 });
    expect(silenceDurationText(reset)).toBe("1.0s");
  });

  it("shows a 150 s limit as 3 min with the slider at 2.5", () => {
    const config = { ...DEFAULT_VAD_CONFIG, max_recording_duration_secs: 150 };
    expect(maxDurationText(config)).toBe("3 min");
    expect(maxDurationMinutes(config)).toBe(2.5);
    expect(recordingPercent(200, 150)).toBe(100);
    expect(recordingPercent(45, 180)).toBe(25);
  });

  it.each([
    [base, null],
    [{ ...base, capturing: true }, "Listening"],
    [{ ...base, capturing: true, isProcessing: true }, "Transcribing…"],
    [{ ...base, capturing: true, isProcessing: true, isAIProcessing: true }, "Thinking…"],
    [{ ...base, error: "boom" }, "boom"],
    [{ ...base, error: "boom", setupRequired: true, capturing: true }, "Listening"],
  ])("status of %j is %j", (state, text) => {
    expect(statusText(state)).toBe(text);
  });

  it.each([
    [{ setupRequired: true, capturing: true, error: "x" }, "Setup"],
    [{ setupRequired: false, capturing: true, error: "x" }, "Stop"],
    [{ setupRequired: false, capturing: false, error: "x" }, "Error"],
    [{ setupRequired: false, capturing: false, error: "" }, "Interview mode"],
  ])("toolbar button for %j reads %s", (state, label) => {
    expect(systemAudioButtonState(state).label).toBe(label);
  });

  it("labels, previews and error texts", () => {
    expect(windowScreenshotLabel({ app_name: "Chrome", title: "  " })).toBe("Chrome");
    expect(windowScreenshotLabel({ app_name: "Chrome", title: "LeetCode" })).toBe("Chrome: LeetCode");
    const long = "x".repeat(121);
    expect(candidateSpeechPreview(long)).toBe(`${"x".repeat(120)}…`);
    expect(candidateSpeechPreview("x".repeat(120))).toBe("x".repeat(120));
    expect(describeInvokeError("Failed to list windows: x")).toBe("Failed to list windows: x");
    expect(describeInvokeError(new Error("m"))).toBe("m");
    expect(describeInvokeError(42)).toBe("42");
  });

  it("conversation mode lists no earlier messages for one pair", () => {
    const m = (id: number, role: "user" | "assistant") => ({ id: `${id}`, role, content: `${id}`, timestamp: id });
    expect(previousMessages({ id: "c", title: "", createdAt: 0, updatedAt: 1, messages: [m(2, "user"), m(3, "assistant")] })).toEqual([]);
    const four = [m(30, "user"), m(31, "assistant"), m(10, "user"), m(11, "assistant")];
    expect(previousMessages({ id: "c", title: "", createdAt: 0, updatedAt: 1, messages: four }).map((x) => x.id)).toEqual(["11", "10"]);
  });
});
