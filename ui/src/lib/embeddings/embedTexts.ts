/**
 * The one way the interface turns texts into vectors: the on-device model
 * through the core, or the AI service's embeddings endpoint.
 */
import { invoke } from "@/lib/core";
import { isLocalEmbeddingModel } from "@/lib/embeddings/engines";

export type ProgressCallback = (message: string) => void;

export const LOCAL_MODEL_DOWNLOAD_MESSAGE = "Downloading on-device embedding model (~90 MB, one-time)…";

/** This window's readiness request of the local model; shared by every caller while it runs. */
let localModelReady: Promise<void> | null = null;

/**
 * Makes sure the core has the local model loaded. Concurrent calls wait for
 * one request. A request that failed is forgotten, so a later call asks again
 * (the model may be reachable by then). The download message shows when a
 * request starts: once per window unless a request failed.
 */
export function ensureLocalEmbeddingModel(onProgress?: ProgressCallback): Promise<void> {
  if (!localModelReady) {
    onProgress?.(LOCAL_MODEL_DOWNLOAD_MESSAGE);
    const request = invoke<null>("ensure_local_embedding_model").then(() => undefined);
    localModelReady = request;
    request.catch(() => {
      if (localModelReady === request) localModelReady = null;
    });
  }
  return localModelReady;
}

/** Forgets the readiness request; for tests (a page load does the same). */
export function resetLocalEmbeddingModelForTests(): void {
  localModelReady = null;
}

/** One vector per text, in order. An empty list calls nothing. */
export async function embedTexts(texts: string[], model: string, onProgress?: ProgressCallback): Promise<number[][]> {
  if (texts.length === 0) return [];
  if (isLocalEmbeddingModel(model)) {
    await ensureLocalEmbeddingModel(onProgress);
    return (await invoke<number[][] | null>("create_local_embeddings", { request: { texts } })) ?? [];
  }
  return (await invoke<number[][] | null>("embeddings_via_backend", { texts, model })) ?? [];
}
