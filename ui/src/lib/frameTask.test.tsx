import { render } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameTask, PACED_SHARE } from "./frameTask";

const FRAME = 1000 / 60;
const STEP = 1000 / 30;

/**
 * A display with a frame every FRAME ms, on the fake timers' clock, drawn
 * only when callbacks were asked for: as a browser does, a frame asked for
 * when the latest frame time went by without a frame is drawn at once, with
 * that time; otherwise on the next frame time. Counts the frames asked for.
 */
function display() {
  let pending: Array<FrameRequestCallback | null> = [];
  let requested = 0;
  let now = 0;
  let drawn = -1;
  const latest = () => Math.floor(now / FRAME + 1e-9);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    requested += 1;
    pending.push(cb);
    return pending.length;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    pending[id - 1] = null;
  });
  const draw = () => {
    if (!pending.some(Boolean) || latest() === drawn) return;
    drawn = latest();
    const due = pending;
    pending = [];
    for (const cb of due) cb?.(drawn * FRAME);
  };
  return {
    clock: () => now,
    /** The frame whose time came last. */
    slot: latest,
    get requested() {
      return requested;
    },
    /** Lets `ms` go by, a millisecond at a time: timers fire, and frames are drawn. */
    wait(ms: number) {
      for (let i = 0; i < ms; i += 1) {
        vi.advanceTimersByTime(1);
        now += 1;
        draw();
      }
    },
    /** Lets time go by until the next frame time (and a millisecond). */
    frame() {
      this.wait(Math.ceil((latest() + 1) * FRAME - now) + 1);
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

describe("FrameTask", () => {
  it("runs a stream's pieces in steps of its interval", () => {
    const screen = display();
    const runs: number[] = [];
    const task = new FrameTask(() => runs.push(screen.clock()), STEP);
    task.restart();
    // Two pieces a frame, for 20 frames.
    for (let i = 0; i < 20; i += 1) {
      task.schedule();
      screen.wait(8);
      task.schedule();
      screen.frame();
    }
    const steps = runs.slice(1).map((t, i) => Math.round((t - runs[i]!) / FRAME));
    expect(steps.every((s) => s === 2)).toBe(true);
    expect(runs.length).toBeGreaterThanOrEqual(9);
  });

  it("spaces the steps of a stream by what their frames cost, back to the interval after a restart", () => {
    const screen = display();
    // The page's clock: the display's, plus the time the runs take.
    let spent = 0;
    vi.spyOn(performance, "now").mockImplementation(() => screen.clock() + spent);
    /** A stream of `pieces` pieces 8 ms apart whose runs each cost `costMs`; the frames its runs came on. */
    const stream = (costMs: number, pieces: number, interval = STEP) => {
      const runs: number[] = [];
      const task = new FrameTask(() => {
        runs.push(screen.slot());
        spent += costMs;
      }, interval);
      task.restart();
      for (let i = 0; i < pieces; i += 1) {
        task.schedule();
        screen.wait(8);
      }
      return { task, runs };
    };
    /** Frames between the runs of a stream whose runs each cost `costMs`. */
    const stepsAt = (costMs: number, interval = STEP) => {
      const { task, runs } = stream(costMs, 40, interval);
      task.cancel();
      return runs.slice(2).map((slot, i) => slot - runs[i + 1]!);
    };
    // A run's frame costs what the run does here. With a sixth of the main
    // thread, a step of two frames holds a frame of up to 5.6 ms, three
    // frames up to 8.3 ms, and so on.
    expect(PACED_SHARE).toBe(1 / 6);
    for (const [costMs, frames] of [
      [0, 2],
      [5, 2],
      [6, 3],
      [10, 4],
      [16, 6],
    ] as const) {
      expect({ costMs, steps: [...new Set(stepsAt(costMs))] }).toEqual({ costMs, steps: [frames] });
    }
    // Unpaced tasks run on every frame whatever they cost.
    expect([...new Set(stepsAt(16, 0))]).toEqual([1]);

    // After costly steps, a restart runs on the next frame.
    const { task, runs } = stream(16, 10);
    task.restart();
    task.schedule();
    const restartedAt = screen.slot();
    screen.frame();
    task.cancel();
    expect(runs.at(-1)).toBe(restartedAt + 1);
  });

  it("after a quiet spell, and after a restart, runs on the next frame", () => {
    const screen = display();
    const runs: number[] = [];
    const task = new FrameTask(() => runs.push(screen.clock()), STEP);
    task.restart();
    task.schedule();
    screen.frame();
    expect(runs).toHaveLength(1);
    // Asked for again at once: waits for the step, then restarted: the next frame.
    task.schedule();
    screen.wait(2);
    task.restart();
    screen.frame();
    expect(runs).toHaveLength(2);
    // A quiet spell longer than the step: the next frame.
    screen.wait(3 * STEP);
    task.schedule();
    screen.frame();
    expect(runs).toHaveLength(3);
  });

  it("keeps tasks of one interval in one step, in one animation-frame callback", () => {
    const screen = display();
    const order: string[] = [];
    const answer = new FrameTask(() => order.push(`answer@${screen.slot()}`), STEP);
    const colours = new FrameTask(() => order.push(`colours@${screen.slot()}`), STEP);
    answer.restart();
    answer.schedule();
    screen.frame();
    // New colours arrive just after the answer's step: they wait for its next one
    // (one animation-frame callback a frame for both).
    colours.schedule();
    answer.schedule();
    const requested = screen.requested;
    screen.frame();
    screen.frame();
    const first = Number(order[0]!.split("@")[1]);
    expect(order[0]).toBe(`answer@${first}`);
    expect(order.slice(1).sort()).toEqual([`answer@${first + 2}`, `colours@${first + 2}`]);
    expect(screen.requested - requested).toBe(1);
  });

  it("cancels and flushes a waiting run, on the next frame or later in its step", () => {
    const screen = display();
    const run = vi.fn();
    const task = new FrameTask(run, STEP);
    task.restart();
    task.schedule();
    screen.frame();
    expect(run).toHaveBeenCalledTimes(1);
    for (const waiting of ["step", "frame"]) {
      // Waiting for its step, or (restarted within a frame already drawn) for the next frame.
      if (waiting === "frame") task.restart();
      task.schedule();
      task.cancel();
      screen.frame();
      screen.frame();
      expect(run).toHaveBeenCalledTimes(1);
    }
    task.schedule();
    task.flush();
    expect(run).toHaveBeenCalledTimes(2);
    screen.frame();
    screen.frame();
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("renders the state its runs set within the frame's callback, all of them in one render", () => {
    const screen = display();
    const tasks: FrameTask[] = [];
    let renders = 0;
    function View() {
      const [a, setA] = useState(0);
      const [b, setB] = useState(0);
      renders += 1;
      useEffect(() => {
        tasks.push(new FrameTask(() => setA((n) => n + 1)), new FrameTask(() => setB((n) => n + 1)));
      }, []);
      return <p>{`${a} ${b}`}</p>;
    }
    const { container } = render(<View />);
    const before = renders;
    vi.stubGlobal("IS_REACT_ACT_ENVIRONMENT", false);
    for (const task of tasks) task.schedule();
    screen.frame();
    // No task after the frame's callback ran: the text is there already.
    expect(container.textContent).toBe("1 1");
    expect(renders - before).toBe(1);
  });
});
