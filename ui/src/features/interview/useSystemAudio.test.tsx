import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import { getInterviewScreenshotDelegate } from "./screenshotDelegate";
import { triggerSystemAudioShortcut } from "./systemAudioShortcut";
import { useSystemAudio } from "./useSystemAudio";

const app = vi.hoisted(() => ({
  systemPrompt: "",
  selectedSttProvider: { provider: "auto", variables: { locale: "auto" } },
  allSttProviders: [],
  selectedAudioDevices: { input: { id: "default", name: "Default" }, output: { id: "default", name: "Default" } },
  stealthModeEnabled: false,
  setStealthModeEnabled: async () => {},
}));
vi.mock("@/app/context/AppProvider", () => ({ useApp: () => app }));

let fake: FakeCore;
beforeEach(() => {
  fake = new FakeCore()
    .on("check_system_audio_access", () => true)
    .on("get_audio_sample_rate", () => 44100);
  setCoreBridge(fake);
});
afterEach(() => {
  setCoreBridge(null);
  delete document.documentElement.dataset.stealthConfirm;
});

describe("useSystemAudio", () => {
  it("listens while mounted, asks before starting without stealth, and follows the shortcut", async () => {
    const { result, unmount } = renderHook(() => useSystemAudio());
    await waitFor(() => expect(fake.listenerCount("cloud-transcription-final")).toBe(1));
    expect(fake.listenerCount("speech-detected")).toBe(1);

    await act(() => result.current.requestStartCapture());
    expect(result.current.stealthOffConfirmOpen).toBe(true);
    expect(document.documentElement.dataset.stealthConfirm).toBe("open");
    expect(fake.callsOf("check_system_audio_access")).toHaveLength(0);

    await act(() => result.current.continueInterviewWithoutStealth());
    expect(result.current.capturing).toBe(true);
    expect(getInterviewScreenshotDelegate()?.isActive()).toBe(true);

    await act(async () => {
      triggerSystemAudioShortcut();
    });
    await waitFor(() => expect(result.current.capturing).toBe(false));
    expect(getInterviewScreenshotDelegate()).toBeNull();

    unmount();
    expect(fake.listenerCount("cloud-transcription-final")).toBe(0);
    expect(fake.listenerCount("speech-detected")).toBe(0);
    expect(triggerSystemAudioShortcut()).toBe(false);
  });
});
