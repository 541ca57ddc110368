/** 16-bit mono PCM WAV files from float samples. */

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i += 1) view.setUint8(offset + i, text.charCodeAt(i));
}

/** The bytes of a WAV file holding `samples` (each limited to -1..1) at `sampleRate`. */
export function encodeWav(samples: ArrayLike<number>, sampleRate = 16_000): ArrayBuffer {
  const n = samples.length;
  const buffer = new ArrayBuffer(44 + 2 * n);
  const view = new DataView(buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i += 1) {
    const raw = Number(samples[i]);
    const s = Number.isNaN(raw) ? 0 : Math.max(-1, Math.min(1, raw));
    view.setInt16(44 + 2 * i, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return buffer;
}

/** A WAV file object ("audio/wav") of the samples. */
export function floatArrayToWav(samples: ArrayLike<number>, sampleRate = 16_000): File {
  return new File([encodeWav(samples, sampleRate)], "audio.wav", { type: "audio/wav" });
}
