/**
 * The two embedding engines that turn wiki text into vectors: the on-device
 * model run by the core, and the AI service's embeddings endpoint.
 */

/** The on-device engine's model name (384 numbers per vector). */
export const LOCAL_EMBEDDING_MODEL = "sentence-transformers/all-MiniLM-L6-v2";
/** The cloud engine's model name (1,536 numbers per vector). */
export const OPENAI_EMBEDDING_MODEL = "text-embedding-3-small";

export interface EmbeddingModelOption {
  label: string;
  value: string;
}

/** Every engine choice lists the engines in this order. */
export const EMBEDDING_MODEL_OPTIONS: readonly EmbeddingModelOption[] = [
  { label: "Local MiniLM-L6-v2 (recommended — private, offline)", value: LOCAL_EMBEDDING_MODEL },
  { label: "Quorvel Cloud embeddings (managed OpenAI)", value: OPENAI_EMBEDDING_MODEL },
];

/** True for a name of the on-device engine; every other name is a cloud model. */
export function isLocalEmbeddingModel(model: string | null | undefined): boolean {
  const name = (model ?? "").trim().toLowerCase();
  return name === LOCAL_EMBEDDING_MODEL.toLowerCase() || name === "all-minilm-l6-v2" || name.startsWith("local:");
}

/** Length of the on-device engine's vectors. */
export const LOCAL_EMBEDDING_DIMENSIONS = 384;

/**
 * Whether a stored vector of this length can have come from the engine of
 * `model`: the on-device engine makes 384 numbers, the cloud models more.
 */
export function vectorFitsEngine(length: number, model: string): boolean {
  return (length === LOCAL_EMBEDDING_DIMENSIONS) === isLocalEmbeddingModel(model);
}
