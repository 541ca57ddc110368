// Speech engine choice, recognition locales, clip transcription through the
// managed service and the user-facing texts of transcription failures.
import { invoke, errorText } from "@/lib/core";
import {
  MACOS_SPEECH_PROVIDER_ID,
  MANAGED_STT_PROVIDER_ID,
  MANAGED_STT_TURBO_PROVIDER_ID,
  NATIVE_STT_LOCALE_AUTO,
  STT_AUTO_PROVIDER_ID,
  WINDOWS_NATIVE_STT_AVAILABLE,
  WINDOWS_SPEECH_PROVIDER_ID,
  getPlatform,
  sttModeForProvider,
  type Platform,
  type SelectedProvider,
} from "./sttCatalog";

export type EngineChoiceReason =
  | "user_override"
  | "windows_native_wrong_platform"
  | "macos_native_wrong_platform"
  | "macos_native_low_latency"
  | "windows_native_low_latency"
  | "managed_turbo_cloud_fallback";

export interface EngineChoice {
  provider: string;
  variables: Record<string, string>;
  reason: EngineChoiceReason;
}

export const WINDOWS_SPEECH_LOCALE_PREFIXES = ["en", "fr", "de", "es", "ja", "zh", "it"] as const;

export interface SttProviderOption {
  value: string;
  label: string;
  description: string;
  platform?: Platform;
}

export const STT_PROVIDER_OPTIONS: readonly SttProviderOption[] = [
  {
    value: "auto",
    label: "Automatic (recommended)",
    description: "Uses on-device speech when your OS and language support it; otherwise Zuzov Ezudu VEZ.",
  },
  {
    value: "macos-speech",
    label: "Apple Speech (on-device)",
    description: "Lowest latency on Mac. Audio stays on your machine.",
    platform: "macos",
  },
  {
    value: "windows-speech",
    label: "Windows Speech (on-device)",
    description:
      "Lowest latency on Windows 11 24H2+. Best with the MSIX build (AI speech model). Audio stays on your machine.",
    platform: "windows",
  },
  {
    value: "quorvel-cloud-turbo",
    label: "Zuzov Ezudu VEZ",
    description:
      "Fast Groq cloud transcription (whisper-large-v3-turbo). No API keys required. Groq only — fails if Groq is unavailable.",
  },
  {
    value: "quorvel-cloud",
    label: "Quorvel Cloud",
    description:
      "Managed CPU cloud transcription (faster-whisper). No API keys required. Local whisper only — no Groq fallback.",
  },
];

export interface NativeSttLocale {
  id: string;
  label: string;
}

const FALLBACK_LOCALE_ROWS: Array<[string, string, string]> = [
  ["en-US", "English", "United States"], ["en-GB", "English", "United Kingdom"],
  ["en-AU", "English", "Australia"], ["en-IN", "English", "India"], ["hi-IN", "Hindi", "India"],
  ["es-ES", "Spanish", "Spain"], ["es-MX", "Spanish", "Mexico"], ["fr-FR", "French", "France"],
  ["de-DE", "German", "Germany"], ["it-IT", "Italian", "Italy"], ["pt-BR", "Portuguese", "Brazil"],
  ["ja-JP", "Japanese", "Japan"], ["ko-KR", "Korean", "South Korea"], ["zh-CN", "Chinese", "China"],
  ["zh-TW", "Chinese", "Taiwan"], ["ar-SA", "Arabic", "Saudi Arabia"], ["ru-RU", "Russian", "Russia"],
  ["nl-NL", "Dutch", "Netherlands"], ["pl-PL", "Polish", "Poland"], ["tr-TR", "Turkish", "Turkey"],
  ["vi-VN", "Vietnamese", "Vietnam"], ["th-TH", "Thai", "Thailand"], ["id-ID", "Indonesian", "Indonesia"],
  ["sv-SE", "Swedish", "Sweden"], ["da-DK", "Danish", "Denmark"], ["fi-FI", "Finnish", "Finland"],
  ["nb-NO", "Norwegian Bokmål", "Norway"], ["cs-CZ", "Czech", "Czechia"], ["hu-HU", "Hungarian", "Hungary"],
  ["ro-RO", "Romanian", "Romania"], ["uk-UA", "Ukrainian", "Ukraine"], ["he-IL", "Hebrew", "Israel"],
  ["ms-MY", "Malay", "Malaysia"], ["fil-PH", "Filipino", "Philippines"],
];

export const NATIVE_STT_FALLBACK_LOCALES: readonly NativeSttLocale[] = FALLBACK_LOCALE_ROWS.map(
  ([id, language, region]) => ({ id, label: `${language} (${region}) (${id})` }),
);

export const LOCALE_INVOKE_TIMEOUT_MS = 2500;

export function getNativeSttFallbackLocales(): NativeSttLocale[] {
  return [...NATIVE_STT_FALLBACK_LOCALES];
}

export function localePrefix(locale: string): string {
  return (locale.split("-")[0] ?? "").toLowerCase();
}

export function isLocaleSupportedOnWindows(locale: string): boolean {
  if (locale === NATIVE_STT_LOCALE_AUTO) return true;
  return (WINDOWS_SPEECH_LOCALE_PREFIXES as readonly string[]).includes(localePrefix(locale));
}

export function sttOptionsForPlatform(platform: Platform = getPlatform()): SttProviderOption[] {
  return STT_PROVIDER_OPTIONS.filter((o) => !o.platform || o.platform === platform);
}

export async function resolveAutoSttProvider(
  input: { selectedProviderId?: string | null; locale?: string | null; platform?: Platform } = {},
): Promise<EngineChoice> {
  const platform = input.platform ?? getPlatform();
  const rawLocale = (input.locale ?? "").trim();
  const locale = rawLocale === "" ? NATIVE_STT_LOCALE_AUTO : rawLocale;
  const id = (input.selectedProviderId ?? "").trim();
  const turbo = (reason: EngineChoiceReason): EngineChoice => ({
    provider: MANAGED_STT_TURBO_PROVIDER_ID,
    variables: {},
    reason,
  });

  if (id !== "" && id !== STT_AUTO_PROVIDER_ID) {
    if (id === WINDOWS_SPEECH_PROVIDER_ID && platform !== "windows") return turbo("windows_native_wrong_platform");
    if (id === MACOS_SPEECH_PROVIDER_ID && platform !== "macos") return turbo("macos_native_wrong_platform");
    if (id === MANAGED_STT_PROVIDER_ID) return { provider: id, variables: {}, reason: "user_override" };
    if (id === MANAGED_STT_TURBO_PROVIDER_ID) return turbo("user_override");
    return { provider: id, variables: { locale }, reason: "user_override" };
  }
  if (platform === "macos") {
    return { provider: MACOS_SPEECH_PROVIDER_ID, variables: { locale: "en-US" }, reason: "macos_native_low_latency" };
  }
  if (platform === "windows" && WINDOWS_NATIVE_STT_AVAILABLE && isLocaleSupportedOnWindows(locale)) {
    return { provider: WINDOWS_SPEECH_PROVIDER_ID, variables: { locale }, reason: "windows_native_low_latency" };
  }
  return turbo("managed_turbo_cloud_fallback");
}

export function resolveNativeSttLocale(variables: Record<string, string> | null | undefined): string | undefined {
  const locale = (variables?.locale ?? "").trim();
  if (locale === "" || locale === NATIVE_STT_LOCALE_AUTO) return undefined;
  return locale;
}

export function toNativeSttLocaleSelectValue(locale: string | null | undefined): string {
  const trimmed = (locale ?? "").trim();
  return trimmed === "" || trimmed === NATIVE_STT_LOCALE_AUTO ? NATIVE_STT_LOCALE_AUTO : trimmed;
}

export function buildNativeSttLocaleSelectOptions(
  locales: readonly NativeSttLocale[],
): Array<{ label: string; value: string }> {
  const options = [{ label: "Automatic (system language)", value: NATIVE_STT_LOCALE_AUTO }];
  const seen = new Set<string>([NATIVE_STT_LOCALE_AUTO]);
  for (const locale of locales) {
    const id = (locale?.id ?? "").trim();
    if (id === "" || seen.has(id)) continue;
    seen.add(id);
    options.push({ label: locale.label || id, value: id });
  }
  return options;
}

export async function listNativeSttLocales(): Promise<NativeSttLocale[]> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), LOCALE_INVOKE_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([invoke<unknown>("list_native_stt_locales"), timeout]);
    if (Array.isArray(answer) && answer.length > 0) return answer as NativeSttLocale[];
  } catch {
    // fall through to the built-in list
  } finally {
    clearTimeout(timer);
  }
  return getNativeSttFallbackLocales();
}

interface TranscriptionResult {
  success: boolean;
  transcription?: string | null;
  error?: string | null;
}

export const ON_DEVICE_CLIP_MESSAGE =
  "On-device speech transcribes system audio in real time. Microphone clips use Quorvel Cloud.";

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export async function blobToBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise<Uint8Array>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read audio"));
    reader.readAsArrayBuffer(blob);
  });
}

export async function blobToBase64(blob: Blob): Promise<string> {
  return bytesToBase64(await blobToBytes(blob));
}

export async function fetchQuorvelSTT(clip: Blob, mode: string | undefined): Promise<string> {
  let answer: TranscriptionResult | null;
  try {
    const audioBase64 = await blobToBase64(clip);
    answer = await invoke<TranscriptionResult>("stt_transcribe_via_backend", {
      audioBase64,
      sttMode: mode ?? null,
    });
  } catch (failure) {
    throw new Error(formatSttError(failure));
  }
  if (answer && answer.success && typeof answer.transcription === "string" && answer.transcription !== "") {
    return answer.transcription;
  }
  throw new Error(formatSttError(answer?.error || "Transcription failed"));
}

export async function fetchSTT(input: { selectedProvider: SelectedProvider | null | undefined; audio: Blob | null | undefined }): Promise<string> {
  const id = input.selectedProvider?.provider;
  if (id === MACOS_SPEECH_PROVIDER_ID || id === WINDOWS_SPEECH_PROVIDER_ID) {
    throw new Error(ON_DEVICE_CLIP_MESSAGE);
  }
  if (!input.audio || input.audio.size === 0) throw new Error("Audio file is empty");
  return fetchQuorvelSTT(input.audio, sttModeForProvider(id));
}

/** Warms the speech service up; never fails. */
export async function warmSTT(): Promise<void> {
  try {
    await invoke("stt_warm_via_backend");
  } catch {
    // fire and forget
  }
}

export const STT_GENERIC_FAILURE =
  "Speech transcription failed. Check that the Quorvel backend is reachable and your speech-to-text settings are correct.";
export const STT_QUOTA_MESSAGE =
  "Monthly transcription quota exceeded. Upgrade your plan or wait for the billing period to reset.";
export const STT_UNREACHABLE_MESSAGE =
  "Cannot reach the Quorvel API. Start the local backend (make up) or check APP_ENDPOINT in the app's .env file.";
export const STT_NOT_CONFIGURED_MESSAGE =
  "Microphone transcription is unavailable. Ensure the backend is running and STT is configured (STT_LOCAL_ENABLED=true or GROQ_API_KEY).";
export const STT_NO_PROVIDER_MESSAGE =
  "No speech engine on the server. Set STT_LOCAL_ENABLED=true in backend/.env or add GROQ_API_KEY / OPENAI_API_KEY.";
export const STT_SLOW_MESSAGE =
  "Speech transcription is taking longer than expected. The first request downloads the speech model — set WHISPER_PRELOAD=true in backend/.env and restart the API. If this keeps happening, try a shorter clip or use Apple Speech (macOS) for faster on-device transcription.";
export const STT_RESTARTING_MESSAGE =
  "Speech engine is restarting (server ran out of memory). Wait a few seconds and try again — your next request should succeed.";
export const STT_CLOUD_FAILED_MESSAGE =
  "Cloud transcription failed. Check that the backend is running (`make up`) and STT is configured.";

export function formatSttError(failure: unknown): string {
  const text = errorText(failure).trim();
  if (text === "" || text === "undefined") return STT_GENERIC_FAILURE;
  if (text.includes("quota_exceeded")) return STT_QUOTA_MESSAGE;
  if (
    text.includes("Failed to make STT request") &&
    ["Connection refused", "connect error", "dns error"].some((s) => text.includes(s))
  ) {
    return STT_UNREACHABLE_MESSAGE;
  }
  if (text.includes("Audio transcription is not configured")) return STT_NOT_CONFIGURED_MESSAGE;
  if (text.includes("no STT provider configured")) return STT_NO_PROVIDER_MESSAGE;
  if (text.includes("Speech transcription timed out") || text.includes("transcription timed out")) {
    return STT_SLOW_MESSAGE;
  }
  const lower = text.toLowerCase();
  if (
    ((text.includes("503") || lower.includes("service unavailable")) &&
      (lower.includes("memory") || lower.includes("malformed"))) ||
    lower.includes("malformed response") ||
    (lower.includes("memory") && lower.includes("unavailable"))
  ) {
    return STT_RESTARTING_MESSAGE;
  }
  const serverError = /^Server error \(\d+\): ([^\r\n]+)$/.exec(text);
  if (serverError && serverError[1]) return serverError[1];
  if (text === "Transcription failed. Please try again.") return STT_CLOUD_FAILED_MESSAGE;
  return text;
}

export function getOsInstructions(platform: string = getPlatform()): { mic: string; audio: string } {
  switch (platform) {
    case "macos":
      return { mic: "System Preferences → Sound → Input", audio: "System Preferences → Sound → Output" };
    case "windows":
      return { mic: "Settings → System → Sound → Input", audio: "Settings → System → Sound → Output" };
    case "linux":
      return { mic: "Sound Settings → Input Devices", audio: "Sound Settings → Output Devices" };
    default:
      return { mic: "your system's sound settings", audio: "your system's sound settings" };
  }
}
