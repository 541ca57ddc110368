/**
 * Where pdf.js runs its parser: a classic worker started from a blob (see
 * `startWorker`; the worker module ships inside the bundle as text, its
 * closing export is dropped, and the script starts itself inside the worker).
 * When that worker does not come up, pdf.js falls back to running the same
 * module on the page (`workerSrc`, imported from the app's scheme).
 */
import { blobWorker, startWorker } from "@/lib/blobWorker";

let started: Promise<Worker | null> | null = null;

/** This window's pdf.js worker (started once), or null to parse on the page. */
export function pdfWorkerPort(loadModuleSource: () => Promise<string>): Promise<Worker | null> {
  // pdf.js announces itself with a "ready" message.
  started ??= loadModuleSource().then((source) => startWorker(() => blobWorker(source), { name: "PDF" }), () => null);
  return started;
}
