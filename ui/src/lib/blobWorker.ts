/**
 * Starting a bundled worker in the web view. The web view refuses
 * `new Worker(url)` for the app's own scheme (its documents have an opaque
 * origin) and cannot fetch from it, but runs a classic worker from a blob:
 * the worker's script ships inside the bundle as text and starts from a blob
 * URL. A worker that does not start, or does not say it is ready in time,
 * gives `null`, and the caller does the work on the page instead.
 */

/** How long a new worker may take to say it is ready. */
const WORKER_READY_MS = 10_000;

export interface WorkerStartOptions {
  /** Shown in the warning when the worker does not start. */
  name: string;
  /** Whether the worker's first message means it is ready (anything else means it failed). */
  isReady?: (data: unknown) => boolean;
  readyMs?: number;
}

/** A module script as a classic script: the same text without its final `export {…}`. */
export function classicWorkerSource(moduleSource: string): string {
  return moduleSource.replace(/export\s*\{[^}]*\}\s*;?\s*$/, "");
}

/** Creates a classic worker running `source` (a module or classic script) from a blob. */
export function blobWorker(source: string): Worker {
  return new Worker(URL.createObjectURL(new Blob([classicWorkerSource(source)], { type: "text/javascript" })));
}

/**
 * Starts a worker with `create` (a blob worker) and waits for its first
 * message; null when it cannot be created, fails, or says nothing in time.
 */
export function startWorker(create: () => Worker, { name, isReady = () => true, readyMs = WORKER_READY_MS }: WorkerStartOptions): Promise<Worker | null> {
  const warn = (why: unknown) => console.warn(`${name} worker did not start; working on the page:`, why);
  if (typeof Worker === "undefined" || typeof URL.createObjectURL !== "function") return Promise.resolve(null);
  let worker: Worker;
  try {
    worker = create();
  } catch (error) {
    warn(error);
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    const done = (ok: boolean, why?: unknown) => {
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      if (!ok) {
        worker.terminate();
        warn(why);
      }
      resolve(ok ? worker : null);
    };
    // The worker's first message says whether it is ready; later messages go to the caller's handler.
    worker.onmessage = (event: MessageEvent) => done(isReady(event.data), event.data);
    worker.onerror = (event) => done(false, event instanceof ErrorEvent ? event.message : event);
    const timer = setTimeout(() => done(false, "no answer"), readyMs);
  });
}
