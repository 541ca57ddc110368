import { describe, expect, it } from "vitest";
import { encodeWav, floatArrayToWav } from "./wav";

function ascii(view: DataView, offset: number, length: number): string {
  return String.fromCharCode(...Array.from({ length }, (_, i) => view.getUint8(offset + i)));
}

describe("floatArrayToWav", () => {
  it("writes the header fields and the samples", () => {
    const view = new DataView(encodeWav([-1, 0, 1, 0.5], 16_000));
    expect(view.byteLength).toBe(52);
    expect(ascii(view, 0, 4)).toBe("RIFF");
    expect(view.getUint32(4, true)).toBe(44);
    expect(ascii(view, 8, 4)).toBe("WAVE");
    expect(ascii(view, 12, 4)).toBe("fmt ");
    expect(view.getUint32(16, true)).toBe(16);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint16(22, true)).toBe(1);
    expect(view.getUint32(24, true)).toBe(16_000);
    expect(view.getUint32(28, true)).toBe(32_000);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint16(34, true)).toBe(16);
    expect(ascii(view, 36, 4)).toBe("data");
    expect(view.getUint32(40, true)).toBe(8);
    expect([0, 1, 2, 3].map((i) => view.getInt16(44 + 2 * i, true))).toEqual([-32768, 0, 32767, 16383]);
  });

  it("limits samples outside -1..1 and keeps the rate it is given", () => {
    const view = new DataView(encodeWav(new Float32Array([1.5, -2, -0.5]), 44_100));
    expect([0, 1, 2].map((i) => view.getInt16(44 + 2 * i, true))).toEqual([32767, -32768, -16384]);
    expect(view.getUint32(24, true)).toBe(44_100);
    expect(view.getUint32(28, true)).toBe(88_200);
  });

  it("gives the bare header for no samples", () => {
    const view = new DataView(encodeWav([]));
    expect(view.byteLength).toBe(44);
    expect(view.getUint32(4, true)).toBe(36);
    expect(view.getUint32(40, true)).toBe(0);
  });

  it("returns an audio/wav file", async () => {
    const file = floatArrayToWav([0, 0.25]);
    expect(file.type).toBe("audio/wav");
    expect(file.size).toBe(48);
  });
});
