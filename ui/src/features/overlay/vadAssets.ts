/**
 * Where the voice-activity detector loads its model, audio worklet and
 * WebAssembly runtime from: the app's own origin (copied into the build
 * output under "vad/"), never a remote host.
 */
export const VAD_ASSET_DIR = "vad/";
export const VAD_MODEL = "v5" as const;
export const VAD_ASSET_FILES: readonly string[] = [
  "silero_vad_v5.onnx",
  "vad.worklet.bundle.min.js",
  "ort-wasm-simd-threaded.mjs",
  "ort-wasm-simd-threaded.wasm",
];

/** Absolute base address of the detector's files for this page. */
export function vadAssetBase(base: string = import.meta.env.BASE_URL ?? "/"): string {
  const root = new URL(base, window.location.href);
  return new URL(VAD_ASSET_DIR, root).href;
}
