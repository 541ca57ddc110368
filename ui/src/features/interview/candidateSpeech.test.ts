import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import { SPEECH_TO_TEXT_PROVIDERS } from "@/features/audio/sttCatalog";
import {
  CandidateSpeechBuffer,
  pickRecorderMimeType,
  resolveMicSttSelection,
  transcribeCandidateSpeechBlob,
  type CandidateSpeechDeps,
  type RecorderLike,
} from "./candidateSpeech";

class FakeTrack {
  readyState: "live" | "ended" = "live";
  stop() {
    this.readyState = "ended";
  }
}

function fakeStream(): MediaStream & { track: FakeTrack } {
  const track = new FakeTrack();
  return {
    track,
    getTracks: () => [track],
    getAudioTracks: () => [track],
  } as unknown as MediaStream & { track: FakeTrack };
}

class FakeRecorder implements RecorderLike {
  state: "inactive" | "recording" | "paused" = "inactive";
  pending: Blob[] = [];
  private data: Array<(e: { data: Blob }) => void> = [];
  private stops: Array<() => void> = [];
  constructor(readonly mimeType: string) {}
  start() {
    this.state = "recording";
  }
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    // The last data piece arrives before the stop event, asynchronously.
    setTimeout(() => {
      this.flushData();
      const stops = this.stops;
      this.stops = [];
      stops.forEach((fn) => fn());
    }, 0);
  }
  addEventListener(type: string, listener: never) {
    if (type === "dataavailable") this.data.push(listener);
    else this.stops.push(listener);
  }
  /** The recorder hands over what it recorded so far. */
  speak(bytes: number) {
    this.pending.push(new Blob([new Uint8Array(bytes)]));
    this.flushData();
  }
  private flushData() {
    const pieces = this.pending;
    this.pending = [];
    pieces.forEach((data) => this.data.forEach((fn) => fn({ data })));
  }
}

function setup(options: { openFails?: unknown } = {}) {
  const recorders: FakeRecorder[] = [];
  const streams: Array<ReturnType<typeof fakeStream>> = [];
  const deps: CandidateSpeechDeps = {
    openStream: vi.fn(async () => {
      if (options.openFails) throw options.openFails;
      const s = fakeStream();
      streams.push(s);
      return s;
    }),
    createRecorder: (_stream, type) => {
      const r = new FakeRecorder(type ?? "");
      recorders.push(r);
      return r;
    },
    isTypeSupported: (t) => t === "audio/webm",
  };
  const changes: boolean[] = [];
  const buffer = new CandidateSpeechBuffer(() => ({ deviceId: "mic-1", deviceName: "USB Mic" }), deps, (v) =>
    changes.push(v),
  );
  return { buffer, deps, recorders, streams, changes, last: () => recorders[recorders.length - 1]! };
}

describe("CandidateSpeechBuffer", () => {
  it("answers no_recording at once when it never listened", async () => {
    const { buffer, deps } = setup();
    const transcribe = vi.fn();
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: "", reason: "no_recording" });
    expect(deps.openStream).not.toHaveBeenCalled();
    expect(transcribe).not.toHaveBeenCalled();
  });

  it("opens the microphone once for two starts", async () => {
    const { buffer, deps, changes } = setup();
    await Promise.all([buffer.startListening(true), buffer.startListening(true)]);
    await buffer.startListening(true);
    expect(deps.openStream).toHaveBeenCalledTimes(1);
    expect(deps.openStream).toHaveBeenCalledWith("mic-1", "USB Mic");
    expect(buffer.isListening).toBe(true);
    expect(changes).toEqual([true]);
  });

  it("gives too_short for a tiny clip and keeps recording on a new recorder", async () => {
    const { buffer, recorders, last } = setup();
    await buffer.startListening(true);
    last().speak(200);
    const transcribe = vi.fn();
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: "", reason: "too_short" });
    expect(transcribe).not.toHaveBeenCalled();
    expect(recorders).toHaveLength(2);
    expect(last().state).toBe("recording");
    expect(buffer.isListening).toBe(true);
  });

  it("transcribes the joined clip, including the piece delivered at stop", async () => {
    const { buffer, last } = setup();
    await buffer.startListening(true);
    last().speak(600);
    last().pending.push(new Blob([new Uint8Array(600)])); // handed over only when stopped
    const transcribe = vi.fn(async (clip: Blob) => {
      expect(clip.size).toBe(1200);
      expect(clip.type).toBe("audio/webm");
      return "  I used Rust there.  ";
    });
    expect(await buffer.flushTranscript(transcribe)).toEqual({ text: "I used Rust there." });
    // The next clip only holds what came after the cut.
    last().speak(1500);
    const second = vi.fn(async (clip: Blob) => `${clip.size}`);
    expect(await buffer.flushTranscript(second)).toEqual({ text: "1500" });
  });

  it.each([
    [async () => "   ", "Empty transcription"],
    [async () => Promise.reject(new Error("Server down")), "Server down"],
    [async () => Promise.reject("plain text"), "Transcription failed"],
  ])("reports a failed transcription (%#)", async (transcribe, error) => {
    const { buffer, last } = setup();
    await buffer.startListening(true);
    last().speak(2048);
    expect(await buffer.flushTranscript(transcribe as never)).toEqual({
      text: "",
      reason: "transcription_failed",
      error,
    });
  });

  it("flushes a stream that ended without restarting, and stays listening", async () => {
    const { buffer, recorders, last, streams } = setup();
    await buffer.startListening(true);
    last().speak(2048);
    streams[0]!.track.readyState = "ended";
    expect(await buffer.flushTranscript(async () => "hello")).toEqual({ text: "hello" });
    expect(recorders).toHaveLength(1);
    expect(buffer.isListening).toBe(true);
    expect(await buffer.flushTranscript(async () => "x")).toEqual({ text: "", reason: "too_short" });
  });

  it("puts each data piece into exactly one clip when two flushes overlap", async () => {
    const { buffer, last } = setup();
    await buffer.startListening(true);
    last().speak(1100);
    const sizes: number[] = [];
    const transcribe = async (clip: Blob) => {
      sizes.push(clip.size);
      return "ok";
    };
    const first = buffer.flushTranscript(transcribe);
    const second = buffer.flushTranscript(transcribe);
    await first;
    await second;
    expect(sizes).toEqual([1100]);
    expect(await second).toEqual({ text: "", reason: "too_short" });
  });

  it("releases everything and passes the failure on when the microphone cannot open", async () => {
    const denied = Object.assign(new Error("denied"), { name: "NotAllowedError" });
    const { buffer } = setup({ openFails: denied });
    await expect(buffer.startListening(true)).rejects.toBe(denied);
    expect(buffer.isListening).toBe(false);
  });

  it.each([
    ["stop", (b: CandidateSpeechBuffer) => b.stop()],
    ["startListening(false)", (b: CandidateSpeechBuffer) => void b.startListening(false)],
  ])("%s while the microphone is still opening closes it as soon as it opens", async (_name, halt) => {
    const { buffer, deps, recorders, streams } = setup();
    const starting = buffer.startListening(true);
    halt(buffer);
    await starting;
    expect(buffer.isListening).toBe(false);
    expect(recorders).toHaveLength(0);
    expect(streams[0]!.track.readyState).toBe("ended");

    // A new start after the stop opens the microphone afresh.
    await buffer.startListening(true);
    expect(deps.openStream).toHaveBeenCalledTimes(2);
    expect(buffer.isListening).toBe(true);
    expect(streams[1]!.track.readyState).toBe("live");
  });

  it("stop and startListening(false) drop the recording and close the microphone", async () => {
    const { buffer, last, streams } = setup();
    await buffer.startListening(true);
    last().speak(4000);
    buffer.stop();
    expect(buffer.isListening).toBe(false);
    expect(streams[0]!.track.readyState).toBe("ended");
    expect(await buffer.flushTranscript(async () => "x")).toEqual({ text: "", reason: "no_recording" });

    await buffer.startListening(true);
    last().speak(4000);
    await buffer.startListening(false);
    expect(await buffer.flushTranscript(async () => "x")).toEqual({ text: "", reason: "no_recording" });
  });
});

describe("pickRecorderMimeType", () => {
  it.each([
    [["audio/webm;codecs=opus", "audio/webm"], "audio/webm;codecs=opus"],
    [["audio/webm"], "audio/webm"],
    [[], ""],
  ])("with support for %j gives %j", (supported, expected) => {
    expect(pickRecorderMimeType((t) => supported.includes(t))).toBe(expected);
  });
});

describe("resolveMicSttSelection", () => {
  it.each([
    [{ provider: " quorvel-cloud ", variables: { locale: "de" } }, "quorvel-cloud", {}],
    [{ provider: "quorvel-cloud-turbo", variables: { locale: "de" } }, "quorvel-cloud-turbo", {}],
    [{ provider: "auto", variables: { locale: "fr-FR" } }, "auto", { locale: "fr-FR" }],
    [{ provider: "windows-speech", variables: { locale: "en-US" } }, "quorvel-cloud", {}],
    [{ provider: "macos-speech", variables: {} }, "quorvel-cloud", {}],
    [{ provider: "someone-else", variables: {} }, "quorvel-cloud", {}],
    [null, "quorvel-cloud", {}],
  ])("%j -> %s", (selected, provider, variables) => {
    const result = resolveMicSttSelection(SPEECH_TO_TEXT_PROVIDERS, selected);
    expect(result.selectedProvider).toEqual({ provider, variables });
    expect(result.provider.id).toBe(provider);
  });
});

describe("transcribeCandidateSpeechBlob", () => {
  let fake: FakeCore;
  beforeEach(() => {
    fake = new FakeCore();
    setCoreBridge(fake);
  });
  afterEach(() => setCoreBridge(null));

  const clip = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/webm" });

  it.each([
    ["windows-speech", "local_only"],
    ["quorvel-cloud", "local_only"],
    ["quorvel-cloud-turbo", "groq_only"],
    ["auto", null],
  ])("sends a clip for %s with mode %j", async (provider, mode) => {
    fake.on("stt_transcribe_via_backend", () => ({ success: true, transcription: " hi ", error: null }));
    await expect(
      transcribeCandidateSpeechBlob(clip, {
        allSttProviders: SPEECH_TO_TEXT_PROVIDERS,
        selectedSttProvider: { provider, variables: {} },
      }),
    ).resolves.toBe("hi");
    expect(fake.callsOf("stt_transcribe_via_backend")[0]!.args).toEqual({ audioBase64: "AQID", sttMode: mode });
  });

  it("keeps a transcript that mentions the word error", async () => {
    fake.on("stt_transcribe_via_backend", () => ({
      success: true,
      transcription: "I fixed an ERROR in the billing service",
      error: null,
    }));
    await expect(
      transcribeCandidateSpeechBlob(clip, { allSttProviders: SPEECH_TO_TEXT_PROVIDERS, selectedSttProvider: null }),
    ).resolves.toBe("I fixed an ERROR in the billing service");
  });

  it("fails on a failed transcription with the formatted text", async () => {
    fake.on("stt_transcribe_via_backend", () => {
      throw "quota_exceeded";
    });
    await expect(
      transcribeCandidateSpeechBlob(clip, { allSttProviders: SPEECH_TO_TEXT_PROVIDERS, selectedSttProvider: null }),
    ).rejects.toThrow("Monthly transcription quota exceeded.");
  });
});
