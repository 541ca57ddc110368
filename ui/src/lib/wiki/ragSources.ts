/**
 * The wiki passages used for the current answer, announced in this window
 * only (the interview panel's badge listens).
 */
import type { WikiSearchHit } from "@/lib/wiki/fusion";

export const RAG_EVENT = "velborn:rag-sources";

export function publishRagSources(hits: readonly WikiSearchHit[]): void {
  globalThis.window?.dispatchEvent(new CustomEvent(RAG_EVENT, { detail: [...hits] }));
}

/** Calls `listener` with each announcement's hits; returns the function that stops listening. */
export function subscribeRagSources(listener: (hits: WikiSearchHit[]) => void): () => void {
  const handler = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    listener(Array.isArray(detail) ? (detail as WikiSearchHit[]) : []);
  };
  window.addEventListener(RAG_EVENT, handler);
  return () => window.removeEventListener(RAG_EVENT, handler);
}
