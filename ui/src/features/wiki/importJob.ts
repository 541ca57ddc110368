/**
 * The window's one background wiki import: its state, shown by the banner
 * above every dashboard page, outlives the Wiki page.
 */
import { errorText } from "@/lib/core";
import type { ProgressCallback } from "@/lib/embeddings/embedTexts";
import type { WikiImportResult } from "./wikiImport";

export interface WikiImportJobState {
  status: "idle" | "running" | "done" | "error";
  progress: string | null;
  result: WikiImportResult | null;
  error: string | null;
}

export type WikiImportTask = (onProgress: ProgressCallback) => Promise<WikiImportResult>;

const IDLE: WikiImportJobState = { status: "idle", progress: null, result: null, error: null };

let state: WikiImportJobState = IDLE;
const listeners = new Set<(state: WikiImportJobState) => void>();

function setState(next: WikiImportJobState): void {
  state = next;
  for (const listener of [...listeners]) listener(state);
}

export function getWikiImportJobState(): WikiImportJobState {
  return state;
}

/** Calls the listener now and on every change; returns the function that removes it. */
export function subscribeWikiImportJob(listener: (state: WikiImportJobState) => void): () => void {
  listeners.add(listener);
  listener(state);
  return () => {
    listeners.delete(listener);
  };
}

/** Starts the task unless a job runs (then false). */
export function startWikiImportJob(task: WikiImportTask): boolean {
  if (state.status === "running") return false;
  setState({ status: "running", progress: "Preparing import…", result: null, error: null });
  const onProgress = (progress: string) => {
    if (state.status === "running") setState({ ...state, progress });
  };
  void (async () => {
    try {
      const result = await task(onProgress);
      setState({ status: "done", progress: null, result, error: null });
    } catch (error) {
      setState({ status: "error", progress: null, result: null, error: errorText(error) });
    }
  })();
  return true;
}

/** Back to idle, unless a job runs. */
export function clearWikiImportJob(): void {
  if (state.status !== "running") setState(IDLE);
}

export function resetWikiImportJobForTests(): void {
  state = IDLE;
  listeners.clear();
}
