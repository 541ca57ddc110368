import { afterEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import {
  NATIVE_STT_FALLBACK_LOCALES,
  STT_CLOUD_FAILED_MESSAGE,
  STT_GENERIC_FAILURE,
  STT_NOT_CONFIGURED_MESSAGE,
  STT_NO_PROVIDER_MESSAGE,
  STT_QUOTA_MESSAGE,
  STT_RESTARTING_MESSAGE,
  STT_SLOW_MESSAGE,
  STT_UNREACHABLE_MESSAGE,
  buildNativeSttLocaleSelectOptions,
  fetchSTT,
  formatSttError,
  listNativeSttLocales,
  resolveAutoSttProvider,
  resolveNativeSttLocale,
  sttOptionsForPlatform,
  toNativeSttLocaleSelectValue,
  warmSTT,
} from "./stt";

afterEach(() => {
  setCoreBridge(null);
  vi.useRealTimers();
});

describe("resolveAutoSttProvider", () => {
  it.each([
    ["windows", "auto", "auto", "windows-speech", { locale: "auto" }, "windows_native_low_latency"],
    ["windows", "auto", "pt-BR", "quorvel-cloud-turbo", {}, "managed_turbo_cloud_fallback"],
    ["windows", "", "EN-gb", "windows-speech", { locale: "EN-gb" }, "windows_native_low_latency"],
    ["macos", "auto", "pt-BR", "macos-speech", { locale: "en-US" }, "macos_native_low_latency"],
    ["linux", "auto", "en-US", "quorvel-cloud-turbo", {}, "managed_turbo_cloud_fallback"],
    ["linux", undefined, undefined, "quorvel-cloud-turbo", {}, "managed_turbo_cloud_fallback"],
    ["macos", "windows-speech", "en-US", "quorvel-cloud-turbo", {}, "windows_native_wrong_platform"],
    ["windows", "macos-speech", "en-US", "quorvel-cloud-turbo", {}, "macos_native_wrong_platform"],
    ["linux", "windows-speech", "en-US", "quorvel-cloud-turbo", {}, "windows_native_wrong_platform"],
    ["linux", " quorvel-cloud ", "de", "quorvel-cloud", {}, "user_override"],
    ["linux", "quorvel-cloud-turbo", "de", "quorvel-cloud-turbo", {}, "user_override"],
    ["windows", "windows-speech", "  ", "windows-speech", { locale: "auto" }, "user_override"],
    ["linux", "mystery", "fr", "mystery", { locale: "fr" }, "user_override"],
  ])("%s / %j / %j", async (platform, id, locale, provider, variables, reason) => {
    expect(
      await resolveAutoSttProvider({ platform: platform as never, selectedProviderId: id, locale }),
    ).toEqual({ provider, variables, reason });
  });
});

describe("locales and options", () => {
  it("offers each platform's own engines", () => {
    expect(sttOptionsForPlatform("windows").map((o) => o.value)).toEqual([
      "auto",
      "windows-speech",
      "quorvel-cloud-turbo",
      "quorvel-cloud",
    ]);
    expect(sttOptionsForPlatform("linux").map((o) => o.value)).toEqual(["auto", "quorvel-cloud-turbo", "quorvel-cloud"]);
  });

  it("builds the fallback list and select options", () => {
    expect(NATIVE_STT_FALLBACK_LOCALES).toHaveLength(34);
    expect(NATIVE_STT_FALLBACK_LOCALES[0]).toEqual({ id: "en-US", label: "English (United States) (en-US)" });
    expect(
      buildNativeSttLocaleSelectOptions([
        { id: " ", label: "blank" },
        { id: "auto", label: "Auto" },
        { id: "de-DE", label: "" },
        { id: " de-DE ", label: "again" },
        { id: "fr-FR", label: "French" },
      ]),
    ).toEqual([
      { label: "Automatic (system language)", value: "auto" },
      { label: "de-DE", value: "de-DE" },
      { label: "French", value: "fr-FR" },
    ]);
  });

  it.each([
    [{ locale: " auto " }, undefined, "auto"],
    [{ locale: "" }, undefined, "auto"],
    [{}, undefined, "auto"],
    [{ locale: " pt-BR " }, "pt-BR", "pt-BR"],
  ])("locale of %j", (variables, tag, selectValue) => {
    expect(resolveNativeSttLocale(variables as Record<string, string>)).toBe(tag);
    expect(toNativeSttLocaleSelectValue((variables as Record<string, string>).locale)).toBe(selectValue);
  });

  it.each([
    ["an empty answer", () => []],
    ["a failure", () => Promise.reject("boom")],
    ["no answer in time", () => new Promise(() => {})],
  ])("falls back to the built-in list on %s", async (_name, answer) => {
    vi.useFakeTimers();
    setCoreBridge(new FakeCore().on("list_native_stt_locales", answer as never));
    const result = listNativeSttLocales();
    await vi.advanceTimersByTimeAsync(2500);
    expect(await result).toEqual([...NATIVE_STT_FALLBACK_LOCALES]);
  });

  it("uses the core's list when it has entries", async () => {
    setCoreBridge(new FakeCore().on("list_native_stt_locales", () => [{ id: "en-US", label: "E" }]));
    expect(await listNativeSttLocales()).toEqual([{ id: "en-US", label: "E" }]);
  });
});

describe("fetchSTT", () => {
  const clip = new Blob([new Uint8Array([0, 1, 2])]);

  it("refuses clips for an on-device engine before any command", async () => {
    const fake = new FakeCore();
    setCoreBridge(fake);
    await expect(fetchSTT({ selectedProvider: { provider: "windows-speech", variables: {} }, audio: clip })).rejects.toThrow(
      "On-device speech transcribes system audio in real time. Microphone clips use Quorvel Cloud.",
    );
    expect(fake.calls).toHaveLength(0);
  });

  it("refuses an empty clip", async () => {
    await expect(fetchSTT({ selectedProvider: null, audio: new Blob([]) })).rejects.toThrow("Audio file is empty");
  });

  it.each([
    [{ success: false, transcription: null, error: "Server error (500): boom" }, "boom"],
    [{ success: true, transcription: "", error: null }, "Transcription failed"],
  ])("maps an unusable answer %j", async (answer, message) => {
    setCoreBridge(new FakeCore().on("stt_transcribe_via_backend", () => answer));
    await expect(fetchSTT({ selectedProvider: { provider: "auto", variables: {} }, audio: clip })).rejects.toThrow(message);
  });

  it("returns the text untrimmed and sends no mode for auto", async () => {
    const fake = new FakeCore().on("stt_transcribe_via_backend", () => ({ success: true, transcription: " hi ", error: null }));
    setCoreBridge(fake);
    expect(await fetchSTT({ selectedProvider: { provider: "auto", variables: {} }, audio: clip })).toBe(" hi ");
    expect(fake.calls[0]!.args).toEqual({ audioBase64: "AAEC", sttMode: null });
  });

  it("warm-up never fails", async () => {
    setCoreBridge(new FakeCore().on("stt_warm_via_backend", () => Promise.reject("down")));
    await expect(warmSTT()).resolves.toBeUndefined();
  });
});

describe("formatSttError", () => {
  it.each([
    ["", STT_GENERIC_FAILURE],
    ["undefined", STT_GENERIC_FAILURE],
    ["quota_exceeded", STT_QUOTA_MESSAGE],
    ["Failed to make STT request: error sending request: connect error", STT_UNREACHABLE_MESSAGE],
    ["Failed to make STT request: Connection refused", STT_UNREACHABLE_MESSAGE],
    ["Failed to make STT request: timeout", "Failed to make STT request: timeout"],
    ["Server error (500): Audio transcription is not configured", STT_NOT_CONFIGURED_MESSAGE],
    ["Server error (500): no STT provider configured", STT_NO_PROVIDER_MESSAGE],
    ["Speech transcription timed out (240s)", STT_SLOW_MESSAGE],
    ["Server error (503): worker ran out of memory", STT_RESTARTING_MESSAGE],
    ["Service Unavailable: malformed", STT_RESTARTING_MESSAGE],
    ["got a Malformed Response", STT_RESTARTING_MESSAGE],
    ["memory is unavailable", STT_RESTARTING_MESSAGE],
    ["Server error (503): busy", "busy"],
    ["Server error (422): bad audio", "bad audio"],
    ["Server error (422): line one\nline two", "Server error (422): line one\nline two"],
    ["Server error (422): ", "Server error (422):"],
    ["Transcription failed. Please try again.", STT_CLOUD_FAILED_MESSAGE],
    ["Failed to decode audio data: bad", "Failed to decode audio data: bad"],
  ])("%j", (text, expected) => {
    expect(formatSttError(text)).toBe(expected);
    expect(formatSttError(new Error(text))).toBe(expected);
  });

  it("leaves its own texts unchanged when applied twice", () => {
    for (const text of [
      STT_QUOTA_MESSAGE,
      STT_UNREACHABLE_MESSAGE,
      STT_NOT_CONFIGURED_MESSAGE,
      STT_NO_PROVIDER_MESSAGE,
      STT_SLOW_MESSAGE,
      STT_RESTARTING_MESSAGE,
      STT_CLOUD_FAILED_MESSAGE,
    ]) {
      expect(formatSttError(text)).toBe(text);
    }
  });
});
