import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { paceFrames } from "./visualizer";

const FRAME = 1000 / 60;

/** A display drawing a frame every FRAME ms: requested callbacks run on the next one. */
function display() {
  let pending: Array<{ id: number; cb: FrameRequestCallback }> = [];
  let nextId = 1;
  let requested = 0;
  let now = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    requested += 1;
    pending.push({ id: nextId, cb });
    return nextId++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    pending = pending.filter((p) => p.id !== id);
  });
  return {
    get requested() {
      return requested;
    },
    /** Runs `count` frames; timers due before each frame fire first. */
    frames(count: number, busyMs = 0) {
      for (let i = 0; i < count; i += 1) {
        vi.advanceTimersByTime(FRAME + busyMs);
        now += FRAME + busyMs;
        const due = pending;
        pending = [];
        for (const p of due) p.cb(now);
      }
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("paced drawing", () => {
  it("draws on the frames a loop asking for every frame would, asking for a third of the frames", () => {
    const screen = display();
    const drawn: number[] = [];
    const stop = paceFrames((now) => drawn.push(now), 96);
    screen.frames(120);
    // The loop it replaces: every frame, drawing once 96 ms have passed.
    const expected: number[] = [];
    let last = -Infinity;
    for (let i = 1; i <= 120; i += 1) {
      const now = i * FRAME;
      if (now - last >= 96) {
        expected.push(now);
        last = now;
      }
    }
    expect(drawn.map((t) => t.toFixed(1))).toEqual(expected.map((t) => t.toFixed(1)));
    expect(screen.requested).toBeLessThanOrEqual(2 * drawn.length + 1);
    stop();
  });

  it("never draws twice within the interval on a page whose timers run late", () => {
    const screen = display();
    const drawn: number[] = [];
    const stop = paceFrames((now) => drawn.push(now), 96);
    screen.frames(40, 30);
    expect(drawn.length).toBeGreaterThan(5);
    for (let i = 1; i < drawn.length; i += 1) expect(drawn[i]! - drawn[i - 1]!).toBeGreaterThanOrEqual(96);
    stop();
  });

  it("stops at once, whether a frame or the timer is pending", () => {
    for (const after of [0, 1, 3]) {
      const screen = display();
      const draw = vi.fn();
      const stop = paceFrames(draw, 96);
      screen.frames(after);
      const calls = draw.mock.calls.length;
      stop();
      screen.frames(30);
      expect(draw, `stopped after ${after} frames`).toHaveBeenCalledTimes(calls);
      expect(vi.getTimerCount()).toBe(0);
    }
  });
});
