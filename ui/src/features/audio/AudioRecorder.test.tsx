import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";

vi.mock("@/app/context/AppProvider", () => ({
  useApp: () => ({
    selectedSttProvider: { provider: "quorvel-cloud", variables: {} },
    selectedAudioDevices: { input: { id: "default", name: "Default" }, output: { id: "default", name: "Default" } },
  }),
}));

import { AudioRecorder, MAX_DURATION } from "./AudioRecorder";

class FakeRecorder {
  static isTypeSupported = (type: string) => type === "audio/webm";
  static last: FakeRecorder | null = null;
  state: "inactive" | "recording" = "inactive";
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  constructor(
    readonly stream: MediaStream,
    readonly options: { mimeType: string },
  ) {
    FakeRecorder.last = this;
  }
  start() {
    this.state = "recording";
  }
  stop() {
    this.state = "inactive";
  }
}

let fake: FakeCore;
let track: { stop: ReturnType<typeof vi.fn>; enabled: boolean };

beforeEach(() => {
  // Only the component's own clocks; reading a Blob stays on the real event loop.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  fake = new FakeCore();
  setCoreBridge(fake);
  track = { stop: vi.fn(), enabled: true };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  Object.defineProperty(navigator, "mediaDevices", {
    value: { getUserMedia: vi.fn(async () => stream), enumerateDevices: async () => [] },
    configurable: true,
  });
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setCoreBridge(null);
});

describe("audio recorder", () => {
  it("records as webm, shows the elapsed time and sends the clip by itself at the limit", async () => {
    fake.on("stt_transcribe_via_backend", () => ({ success: true, transcription: "hello there", error: null }));
    const done = vi.fn();
    const cancel = vi.fn();
    render(<AudioRecorder onTranscriptionComplete={done} onCancel={cancel} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const recorder = FakeRecorder.last!;
    expect(recorder.options.mimeType).toBe("audio/webm");
    recorder.ondataavailable?.({ data: new Blob(["abc"]) });
    recorder.ondataavailable?.({ data: new Blob([]) });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(65_400);
    });
    expect(screen.getByText("1:05")).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(MAX_DURATION - 65_400);
    });
    // Reading the clip is real I/O: let it finish on the real clock.
    vi.useRealTimers();
    await waitFor(() => expect(done).toHaveBeenCalledWith("hello there"));
    expect(cancel).not.toHaveBeenCalled();
    expect(track.stop).toHaveBeenCalled();
    expect(track.enabled).toBe(false);
    expect(fake.callsOf("stt_transcribe_via_backend")).toHaveLength(1);
  });

  it("cancels when transcription fails and when stopped", async () => {
    fake.on("stt_transcribe_via_backend", () => {
      throw "Failed to make STT request: refused";
    });
    const cancel = vi.fn();
    render(<AudioRecorder onTranscriptionComplete={vi.fn()} onCancel={cancel} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    FakeRecorder.last!.ondataavailable?.({ data: new Blob(["abc"]) });
    vi.useRealTimers();
    fireEvent.click(screen.getByRole("button", { name: /Send to AI/ }));
    await waitFor(() => expect(cancel).toHaveBeenCalledTimes(1));
  });
});
