import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const uiRoot = resolve(__dirname, "../../..");

describe("voice-activity detector bundle", () => {
  it("the build copies the detector's model, worklet and runtime from installed packages into vad/", () => {
    const config = readFileSync(resolve(uiRoot, "vite.config.ts"), "utf8");
    expect(config).toContain('dest: "vad"');
    for (const file of [
      "vad.worklet.bundle.min.js",
      "silero_vad_v5.onnx",
      "silero_vad_legacy.onnx",
      "ort-wasm-simd-threaded.wasm",
      "ort-wasm-simd-threaded.mjs",
    ]) {
      const line = config.split("\n").find((l) => l.includes(`/${file}"`));
      expect(line, file).toBeDefined();
      const source = /"([^"]+)"/.exec(line!)![1]!;
      expect(source.startsWith("node_modules/"), source).toBe(true);
      expect(existsSync(resolve(uiRoot, source)), source).toBe(true);
    }
  });
});
