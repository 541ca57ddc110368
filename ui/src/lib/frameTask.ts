import { flushSync } from "react-dom";

/**
 * Work that follows a stream once per frame: however many pieces arrive
 * within a frame, the views are updated once, just before it is drawn.
 */

/** Runs `fn` before the next frame is drawn, with the frame's time; returns a canceller. */
export function nextFrame(fn: (frameTime: number) => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(() => fn(performance.now()), 16);
  return () => clearTimeout(id);
}

/**
 * Runs `fn` in a task of its own; asked for during a frame's update
 * (animation-frame, resize-observer or effect callbacks), it runs once that
 * frame is drawn. For work the frame must not wait for, such as measuring
 * the page for the window size: by then the layout is up to date, so the
 * measuring forces no layout either. Returns a canceller.
 */
export function afterFrame(fn: () => void): () => void {
  const id = setTimeout(fn, 0);
  return () => clearTimeout(id);
}

/**
 * How often a fast stream's views are drawn: each update costs the page about
 * the same however many pieces it brings, so pieces that come every few
 * milliseconds are shown in steady steps of this size, not on every frame.
 */
export const STREAM_UPDATE_INTERVAL_MS = 1000 / 30;

/**
 * Frame tasks waiting for the next frame. They share one animation-frame
 * callback, and the views they update render once for all of them, in that
 * callback (see `runDueTasks`), so that all of a frame's changes are drawn in
 * that frame.
 */
const waiting = new Set<(frameTime: number) => void>();
let cancelSharedFrame: (() => void) | null = null;

function runDueTasks(frameTime: number): void {
  cancelSharedFrame = null;
  const due = [...waiting];
  waiting.clear();
  // React would render a state set here in a task of its own after the
  // frame, and draw it a frame later: the tasks' updates render together,
  // before this frame is drawn.
  const failures: unknown[] = [];
  flushSync(() => {
    for (const task of due) {
      // One task's failure does not keep the others from their frame.
      try {
        task(frameTime);
      } catch (failure) {
        failures.push(failure);
      }
    }
  });
  if (failures.length > 0) throw failures[0];
}

function onSharedFrame(task: (frameTime: number) => void): () => void {
  waiting.add(task);
  cancelSharedFrame ??= nextFrame(runDueTasks);
  return () => {
    waiting.delete(task);
    if (waiting.size === 0 && cancelSharedFrame) {
      cancelSharedFrame();
      cancelSharedFrame = null;
    }
  };
}

/** The frame time of the last run of paced tasks, by interval (see `FrameTask`). */
const lastPacedRun = new Map<number, number>();

/** How long after its frame's time a paced task's timer asks for the frame. */
const STEP_MARGIN_MS = 1;

/**
 * A task run before a frame, at most once per frame and at most once every
 * `intervalMs` of frame time (none by default): asked for after a quiet
 * spell it runs on the next frame; asked for again and again, it runs on
 * every frame that comes at least that long after the last run (within half
 * a frame, so that frames arriving a little early are not skipped), and the
 * frames in between draw nothing new. Tasks of the same interval keep one
 * step: a task that waits runs on the next frame another one of them runs
 * on, so that their changes are laid out and drawn together. While it waits
 * for its step a timer waits, not the frames: the page is not woken on every
 * frame only to skip it.
 */
export class FrameTask {
  private cancelFrame: (() => void) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly run: () => void,
    private readonly intervalMs = 0,
    private readonly frameMs = 1000 / 60,
    /** The clock of frame times. */
    private readonly now: () => number = () => performance.now(),
  ) {}

  private get lastRun(): number {
    return lastPacedRun.get(this.intervalMs) ?? -Infinity;
  }

  /** Asks for a run; asking again until then adds nothing. */
  schedule(): void {
    if (this.cancelFrame || this.timer !== null) return;
    // The frames before the step are waited out with a timer, which asks
    // for the step's frame just after that frame's time: a page that drew
    // nothing since is given that frame at once (asked for any earlier, it
    // would be given the frame before it, only to skip it).
    const wait = this.lastRun + this.intervalMs + STEP_MARGIN_MS - this.now();
    if (this.intervalMs > 0 && wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.askFrame();
      }, wait);
      return;
    }
    this.askFrame();
  }

  private askFrame(): void {
    const onFrame = (now: number) => {
      const last = this.lastRun;
      if (now !== last && now - last < this.intervalMs - this.frameMs / 2) {
        // A frame early (the frame before the step's was still to be drawn).
        this.cancelFrame = onSharedFrame(onFrame);
        return;
      }
      this.cancelFrame = null;
      if (this.intervalMs > 0) lastPacedRun.set(this.intervalMs, now);
      this.run();
    };
    this.cancelFrame = onSharedFrame(onFrame);
  }

  /** The next run comes on the next frame, however recent the last one was. */
  restart(): void {
    if (this.intervalMs > 0) lastPacedRun.delete(this.intervalMs);
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
      this.askFrame();
    }
  }

  /** Runs now if a run is waiting. */
  flush(): void {
    if (!this.cancelFrame && this.timer === null) return;
    this.cancel();
    this.run();
  }

  /** Drops a waiting run. */
  cancel(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
