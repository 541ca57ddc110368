/** Numbers and helpers of the audio visualiser. */

export const AUDIO_CONFIG = {
  FFT_SIZE: 512,
  SMOOTHING: 0.97,
  MIN_BAR_HEIGHT: 2,
  MIN_BAR_WIDTH: 2,
  BAR_SPACING: 4,
  WAVEFORM_STROKE: 4,
  FRAME_INTERVAL_MS: 96,
  WAVEFORM_SAMPLE_STEP: 6,
  WAVEFORM_LOWPASS: 0.12,
  WAVEFORM_AMPLITUDE: 0.16,
  COLOR: { MIN_INTENSITY: 80, INTENSITY_RANGE: 167 },
} as const;

export const SPECTRUM_STOPS: readonly string[] = [
  "rgb(198, 121, 196)",
  "rgb(250, 61, 29)",
  "rgb(255, 176, 5)",
  "rgb(225, 225, 254)",
  "rgb(3, 88, 247)",
];

export const SYNTHETIC_FREQUENCIES: readonly number[] = [120, 240, 350, 500, 800, 1200, 2000, 3500];
export const SYNTHETIC_RAMP_INTERVAL_MS = 560;
export const SYNTHETIC_RAMP_SECONDS = 0.28;
export const SYNTHETIC_IDLE_GAIN = 0.01;

/** Root mean square of byte samples centred on 128. */
export function computeRms(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i += 1) {
    const v = (Number(bytes[i]) - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / bytes.length);
}

/** Smooths a time-domain frame against the previous one (updated in place when the lengths match). */
export function lowPassTimeDomain(
  bytes: ArrayLike<number>,
  previous: Float32Array | null | undefined,
  weight: number,
): Float32Array {
  const out = previous && previous.length === bytes.length ? previous : null;
  const result = out ?? new Float32Array(bytes.length);
  for (let i = 0; i < bytes.length; i += 1) {
    const centred = (Number(bytes[i]) - 128) / 128;
    result[i] = out ? weight * out[i]! + (1 - weight) * centred : centred;
  }
  return result;
}

export function createSpectrumGradient(
  ctx: CanvasRenderingContext2D,
  x0: number,
  y0: number,
  x1: number,
  y1: number,
): CanvasGradient {
  const gradient = ctx.createLinearGradient(x0, y0, x1, y1);
  SPECTRUM_STOPS.forEach((color, i) => gradient.addColorStop(i / (SPECTRUM_STOPS.length - 1), color));
  return gradient;
}

/** The gain an oscillator ramps to; `random` gives fresh numbers in [0, 1). */
export function syntheticTargetGain(
  speaking: boolean,
  activity: number,
  k: number,
  t: number,
  random: () => number = Math.random,
): number {
  if (!speaking) return SYNTHETIC_IDLE_GAIN;
  const a = Math.min(1, Math.max(0.08, activity));
  const r1 = random();
  const base = (0.02 + 0.14 * a + 0.06 * a * r1) * (0.5 + 0.5 * Math.sin(t / (1400 + 220 * k)));
  const r2 = random();
  const burst = r2 > 0.8 ? 0.06 * a * random() : 0;
  return base + burst;
}

/** Whether the spectrum variant draws the waveform rather than the idle line. */
export function spectrumShowsWaveform(options: { isSpeaking: boolean; activity: number; hasStream: boolean; rms: number }): boolean {
  return options.isSpeaking || options.activity >= 0.55 || (options.hasStream && options.rms > 0.012);
}

/** Bar colour for a frequency value v in 0..1. */
export function barColor(v: number): string {
  const g = Math.min(255, Math.floor(0.35 * (Math.floor(AUDIO_CONFIG.COLOR.INTENSITY_RANGE * v) + AUDIO_CONFIG.COLOR.MIN_INTENSITY) + 120 * v));
  return `rgba(3, ${g}, ${Math.min(255, g + 40)}, ${0.35 + 0.55 * v})`;
}

/** "m:ss" of an elapsed time in milliseconds (whole seconds, rounded down). */
export function formatElapsed(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

/**
 * Calls `draw` in an animation frame about every `intervalMs` (never sooner),
 * asking for no frames in between: a timer waits out most of the interval, so
 * a page with nothing else to draw is not woken on every frame only to skip
 * it. Returns a canceller.
 */
export function paceFrames(draw: (now: number) => void, intervalMs: number, frameMs = 1000 / 60): () => void {
  let last = -Infinity;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const onFrame = (now: number) => {
    if (stopped) return;
    if (now - last < intervalMs) {
      // The timer ran out a frame before the interval did.
      frame = requestAnimationFrame(onFrame);
      return;
    }
    last = now;
    draw(now);
    // Woken a frame and a half early, so the draw lands on the first frame
    // the interval allows, as a loop asking for every frame would.
    timer = setTimeout(
      () => {
        timer = undefined;
        if (!stopped) frame = requestAnimationFrame(onFrame);
      },
      Math.max(0, intervalMs - 1.5 * frameMs),
    );
  };
  frame = requestAnimationFrame(onFrame);
  return () => {
    stopped = true;
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}
