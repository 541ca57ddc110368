/**
 * Where pdf.js runs its parser. The web view refuses `new Worker(url)` for
 * the app's own scheme (its documents have an opaque origin), but runs a
 * classic worker from a blob: the worker module ships inside the bundle as
 * text, its closing export is dropped, and the script starts itself inside
 * the worker. When that worker does not come up, pdf.js falls back to running
 * the same module on the page (`workerSrc`, imported from the app's scheme).
 */

/** How long a new worker may take to say it is ready. */
const WORKER_READY_MS = 10_000;

let started: Promise<Worker | null> | null = null;

/** The worker module as a classic script: the same text without its final `export {…}`. */
export function classicWorkerSource(moduleSource: string): string {
  return moduleSource.replace(/export\s*\{[^}]*\}\s*;?\s*$/, "");
}

function startWorker(moduleSource: string): Promise<Worker | null> {
  if (typeof Worker === "undefined" || typeof URL.createObjectURL !== "function") return Promise.resolve(null);
  let worker: Worker;
  try {
    const url = URL.createObjectURL(new Blob([classicWorkerSource(moduleSource)], { type: "text/javascript" }));
    worker = new Worker(url);
  } catch (error) {
    console.warn("PDF worker could not start; parsing on the page:", error);
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    const done = (ok: boolean) => {
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      if (!ok) worker.terminate();
      resolve(ok ? worker : null);
    };
    // pdf.js announces itself with a "ready" message; later messages go to pdf.js's own handler.
    worker.onmessage = () => done(true);
    worker.onerror = () => done(false);
    const timer = setTimeout(() => done(false), WORKER_READY_MS);
  });
}

/** This window's pdf.js worker (started once), or null to parse on the page. */
export function pdfWorkerPort(loadModuleSource: () => Promise<string>): Promise<Worker | null> {
  started ??= loadModuleSource().then(startWorker, () => null);
  return started;
}
