import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { VAD_ASSET_BASE, createMicVad, vadAudioConstraints } from "./micVad";

const vadNew = vi.hoisted(() => vi.fn());
vi.mock("@ricky0123/vad-web", () => ({ MicVAD: { new: vadNew } }));

const uiRoot = resolve(__dirname, "../../..");

describe("voice-activity detector", () => {
  it("loads every asset from the bundle, never from another origin", async () => {
    vadNew.mockImplementation(async (options: Record<string, unknown>) => ({ options }));
    const vad = (await createMicVad("mic-7", { onUtterance: () => {} })) as unknown as {
      options: Record<string, unknown>;
    };
    expect(VAD_ASSET_BASE).toBe("/vad/");
    expect(vad.options.baseAssetPath).toBe("/vad/");
    expect(vad.options.onnxWASMBasePath).toBe("/vad/");
    expect(vad.options.startOnLoad).toBe(false);
    expect(vad.options.positiveSpeechThreshold).toBe(0.6);
    const ort = { env: { wasm: { numThreads: 4 } } };
    (vad.options.ortConfig as (o: typeof ort) => void)(ort);
    expect(ort.env.wasm.numThreads).toBe(1);
  });

  it("hands each utterance over as a 16 kHz WAV clip", async () => {
    let onSpeechEnd: ((audio: Float32Array) => void) | undefined;
    vadNew.mockImplementation(async (options: { onSpeechEnd: (audio: Float32Array) => void }) => {
      onSpeechEnd = options.onSpeechEnd;
      return {};
    });
    const clips: Blob[] = [];
    await createMicVad(null, { onUtterance: (wav) => clips.push(wav) });
    onSpeechEnd!(new Float32Array(160));
    expect(clips).toHaveLength(1);
    expect(clips[0]!.type).toBe("audio/wav");
    expect(clips[0]!.size).toBe(44 + 320);
  });

  it.each([
    [undefined, undefined],
    ["default", undefined],
    ["abc", { exact: "abc" }],
  ])("device %j -> %j", (deviceId, expected) => {
    expect(vadAudioConstraints(deviceId).deviceId).toEqual(expected);
  });

  it("the build copies the files the detector loads, and they exist", () => {
    const config = readFileSync(resolve(uiRoot, "vite.config.ts"), "utf8");
    for (const file of [
      "vad.worklet.bundle.min.js",
      "silero_vad_legacy.onnx",
      "ort-wasm-simd-threaded.wasm",
      "ort-wasm-simd-threaded.mjs",
    ]) {
      const line = config.split("\n").find((l) => l.includes(`/${file}"`));
      expect(line, file).toBeDefined();
      const source = /"([^"]+)"/.exec(line!)![1]!;
      expect(existsSync(resolve(uiRoot, source)), source).toBe(true);
    }
  });
});
