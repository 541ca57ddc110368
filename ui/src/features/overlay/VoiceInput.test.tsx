import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import { STT_QUOTA_MESSAGE } from "@/features/audio/stt";

vi.mock("@/app/context/AppProvider", () => ({
  useApp: () => ({
    selectedSttProvider: { provider: "quorvel-cloud", variables: {} },
    selectedAudioDevices: { input: { id: "default", name: "Default" }, output: { id: "default", name: "Default" } },
  }),
}));

import { AutoSpeechVAD, setVoiceDetectorFactory, type VoiceDetectorOptions } from "./VoiceInput";

let fake: FakeCore;
let options: VoiceDetectorOptions | null;
type AsyncMock = ReturnType<typeof vi.fn<() => Promise<void>>>;
let detector: { listening: boolean; start: AsyncMock; pause: AsyncMock; destroy: AsyncMock };

beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
  options = null;
  detector = {
    listening: false,
    start: vi.fn<() => Promise<void>>(async () => {
      detector.listening = true;
    }),
    pause: vi.fn<() => Promise<void>>(async () => {
      detector.listening = false;
    }),
    destroy: vi.fn<() => Promise<void>>(async () => {}),
  };
  setVoiceDetectorFactory(async (o) => {
    options = o;
    return detector;
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  setVoiceDetectorFactory(null);
  setCoreBridge(null);
});

describe("voice input", () => {
  it("starts the detector, transcribes each utterance as 16 kHz WAV and submits the text", async () => {
    fake.on("stt_transcribe_via_backend", () => ({ success: true, transcription: "what is a monad", error: null }));
    const submit = vi.fn(async () => {});
    const setEnableVAD = vi.fn();
    render(<AutoSpeechVAD submit={submit} setState={vi.fn()} enableVAD setEnableVAD={setEnableVAD} microphoneDeviceId="default" />);
    await waitFor(() => expect(detector.start).toHaveBeenCalled());
    expect(options?.deviceId).toBeNull();

    await act(async () => options!.onSpeechEnd(new Float32Array([0, 0.5, -0.5])));
    await waitFor(() => expect(submit).toHaveBeenCalledWith("what is a monad"));
    const { audioBase64 } = fake.callsOf("stt_transcribe_via_backend")[0]!.args as { audioBase64: string };
    const bytes = Uint8Array.from(atob(audioBase64), (c) => c.charCodeAt(0));
    const view = new DataView(bytes.buffer);
    expect(String.fromCharCode(...bytes.slice(0, 4))).toBe("RIFF");
    expect(view.getUint32(24, true)).toBe(16_000);
    expect(view.getUint32(40, true)).toBe(6);

    await waitFor(() => expect(screen.getByRole("button", { name: "Voice input" })).toHaveAttribute("title", "Stop voice input"));
    fireEvent.click(screen.getByRole("button", { name: "Voice input" }));
    expect(detector.pause).toHaveBeenCalled();
    expect(setEnableVAD).toHaveBeenCalledWith(false);
  });

  it("shows the transcription failure as the chat's error", async () => {
    fake.on("stt_transcribe_via_backend", () => {
      throw "quota_exceeded";
    });
    const setState = vi.fn();
    render(<AutoSpeechVAD submit={vi.fn()} setState={setState} enableVAD setEnableVAD={vi.fn()} microphoneDeviceId="usb-1" microphoneDeviceName="USB Mic" />);
    await waitFor(() => expect(detector.start).toHaveBeenCalled());
    expect(options?.deviceId).toBe("usb-1");
    await act(async () => options!.onSpeechEnd(new Float32Array([0.1])));
    await waitFor(() => expect(setState).toHaveBeenCalled());
    const error = (setState.mock.calls[0]![0] as { error: string }).error;
    expect(error).toBe(STT_QUOTA_MESSAGE);
  });

  it("destroys the detector when it leaves the screen", async () => {
    const { unmount } = render(<AutoSpeechVAD submit={vi.fn()} setState={vi.fn()} enableVAD={false} setEnableVAD={vi.fn()} microphoneDeviceId="default" />);
    await waitFor(() => expect(options).not.toBeNull());
    await act(async () => {});
    expect(detector.start).not.toHaveBeenCalled();
    unmount();
    expect(detector.destroy).toHaveBeenCalled();
  });
});
