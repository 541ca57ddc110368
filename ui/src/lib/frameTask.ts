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
 * A task run before a frame, at most once per frame and at most once every
 * `intervalMs` of frame time (none by default): asked for after a quiet
 * spell it runs on the next frame; asked for again and again, it runs on
 * every frame that comes at least that long after the last run (within half
 * a frame, so that frames arriving a little early are not skipped), and the
 * frames in between draw nothing new.
 */
export class FrameTask {
  private cancelFrame: (() => void) | null = null;
  /** The frame time of the last run. */
  private lastRun = -Infinity;

  constructor(
    private readonly run: () => void,
    private readonly intervalMs = 0,
    private readonly frameMs = 1000 / 60,
  ) {}

  /** Asks for a run; asking again until then adds nothing. */
  schedule(): void {
    if (this.cancelFrame) return;
    const onFrame = (now: number) => {
      if (now - this.lastRun < this.intervalMs - this.frameMs / 2) {
        this.cancelFrame = nextFrame(onFrame);
        return;
      }
      this.cancelFrame = null;
      this.lastRun = now;
      this.run();
    };
    this.cancelFrame = nextFrame(onFrame);
  }

  /** The next run comes on the next frame, however recent the last one was. */
  restart(): void {
    this.lastRun = -Infinity;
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
