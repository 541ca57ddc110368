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
 * milliseconds are shown in steady steps of this size (or longer ones, when
 * a step's frame costs more than `PACED_SHARE` of it), not on every frame.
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
  const started = performance.now();
  const due = [...waiting];
  waiting.clear();
  stepsRun.clear();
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
  if (stepsRun.size > 0) measureSteps(started, [...stepsRun]);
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

/**
 * The most of the page's main thread that the frames of a paced step may
 * take: when the last step's frame cost more than this share of its
 * interval, the next step comes as many frames later as keep the share (see
 * `FrameTask`). A long answer costs more to lay out and draw as it grows,
 * and a busy machine takes longer for each frame; a streamed answer then
 * grows in longer steps instead of taking more of the page's time from what
 * runs beside it (a video call, typically).
 */
export const PACED_SHARE = 1 / 6;

/** A step of paced tasks: the frame time of its last run, and what its last frame cost. */
interface Step {
  last: number;
  costMs: number;
}

/** The steps of paced tasks, by interval (see `FrameTask`). */
const pacedSteps = new Map<number, Step>();
/** The steps whose tasks ran in the frame being run. */
const stepsRun = new Set<Step>();

/**
 * Measures what the frame that ran `steps` cost the main thread, from its
 * animation-frame callback (`started`) until the frame is drawn: the tasks,
 * the render, style, layout and paint. (A step restarted meanwhile is a new
 * one, which keeps its own cost.)
 */
function measureSteps(started: number, steps: Step[]): void {
  const measure = () => {
    const costMs = performance.now() - started;
    for (const step of steps) step.costMs = costMs;
  };
  // Ahead of the tasks that queued up meanwhile (the stream's next pieces),
  // where the page can say so.
  const scheduler = (globalThis as { scheduler?: { postTask?: (task: () => void, options: { priority: string }) => unknown } }).scheduler;
  if (scheduler?.postTask) void scheduler.postTask(measure, { priority: "user-blocking" });
  else afterFrame(measure);
}

/**
 * A task run before a frame, at most once per frame and at most once every
 * `intervalMs` of frame time (none by default): asked for after a quiet
 * spell it runs on the next frame; asked for again and again, it runs on
 * every frame that comes at least that long after the last run (within half
 * a frame, so that frames arriving a little early are not skipped), and the
 * frames in between draw nothing new. Tasks of the same interval keep one
 * step: a task that waits runs on the next frame another one of them runs
 * on, so that their changes are laid out and drawn together. When the last
 * step's frame cost more than `PACED_SHARE` of the interval, the next step
 * waits for the first frame by which that cost is at most that share of the
 * time since the last step; a restart goes back to the interval.
 *
 * While it waits for its step it asks for every frame: a timer waiting
 * instead would not save them, as the browser gives a frame asked for
 * between two frame times at once, with the earlier one's time (to be
 * skipped), and one asked for just after a frame time often not until the
 * next one (a step a frame late).
 */
export class FrameTask {
  private cancelFrame: (() => void) | null = null;

  constructor(
    private readonly run: () => void,
    private readonly intervalMs = 0,
    private readonly frameMs = 1000 / 60,
  ) {}

  /** Asks for a run; asking again until then adds nothing. */
  schedule(): void {
    if (this.cancelFrame) return;
    const onFrame = (now: number) => {
      const step = pacedSteps.get(this.intervalMs);
      const wait = step ? Math.max(this.intervalMs, Math.ceil(step.costMs / PACED_SHARE / this.frameMs) * this.frameMs) : 0;
      if (step && now !== step.last && now - step.last < wait - this.frameMs / 2) {
        this.cancelFrame = onSharedFrame(onFrame);
        return;
      }
      this.cancelFrame = null;
      if (this.intervalMs > 0) {
        const ran = step ?? { last: now, costMs: 0 };
        ran.last = now;
        pacedSteps.set(this.intervalMs, ran);
        stepsRun.add(ran);
      }
      this.run();
    };
    this.cancelFrame = onSharedFrame(onFrame);
  }

  /** The next run comes on the next frame, however recent the last one was. */
  restart(): void {
    if (this.intervalMs > 0) pacedSteps.delete(this.intervalMs);
  }

  /** Runs now if a run is waiting. */
  flush(): void {
    if (!this.cancelFrame) return;
    this.cancel();
    this.run();
  }

  /** Drops a waiting run. */
  cancel(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
  }
}
