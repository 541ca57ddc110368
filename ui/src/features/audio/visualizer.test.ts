import { describe, expect, it } from "vitest";
import { computeRms, formatElapsed, lowPassTimeDomain, spectrumShowsWaveform, syntheticTargetGain } from "./visualizer";

describe("visualiser helpers", () => {
  it("computes the RMS of centred bytes", () => {
    expect(computeRms([128, 128])).toBe(0);
    expect(computeRms([0, 0])).toBe(1);
    expect(computeRms([])).toBe(0);
  });

  it("smooths against the previous frame in place", () => {
    const first = lowPassTimeDomain([192, 64], null, 0.5);
    expect(Array.from(first)).toEqual([0.5, -0.5]);
    const second = lowPassTimeDomain([128, 128], first, 0.5);
    expect(second).toBe(first);
    expect(Array.from(second)).toEqual([0.25, -0.25]);
    expect(lowPassTimeDomain([128], first, 0.5)).not.toBe(first);
  });

  it.each([
    [{ isSpeaking: false, activity: 0.6, hasStream: false, rms: 0 }, true],
    [{ isSpeaking: false, activity: 0.5, hasStream: false, rms: 0.5 }, false],
    [{ isSpeaking: true, activity: 0, hasStream: false, rms: 0 }, true],
    [{ isSpeaking: false, activity: 0.2, hasStream: true, rms: 0.02 }, true],
  ])("spectrum waveform for %j is %s", (options, expected) => {
    expect(spectrumShowsWaveform(options)).toBe(expected);
  });

  it("keeps the synthetic signal quiet when nobody speaks", () => {
    expect(syntheticTargetGain(false, 1, 0, 0)).toBe(0.01);
    const loud = syntheticTargetGain(true, 1, 0, (Math.PI / 2) * 1400, () => 0.5);
    expect(loud).toBeCloseTo(0.02 + 0.14 + 0.03, 5);
  });

  it("shows elapsed recording time as m:ss", () => {
    expect(formatElapsed(65_400)).toBe("1:05");
    expect(formatElapsed(180_000)).toBe("3:00");
  });
});
