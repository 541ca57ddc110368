// Speech engine identifiers, their catalogue and the platform test that the
// speech features use. Constants of the build; no state.

export type Platform = "macos" | "windows" | "linux";

/** A speech (or chat) engine selection as stored in settings. */
export interface SelectedProvider {
  provider: string;
  variables: Record<string, string>;
}

/** An entry of the speech engine catalogue. */
export interface SttProviderEntry {
  id: string;
  name: string;
  curl: string;
  responseContentPath: string;
  streaming: boolean;
}

export const STT_AUTO_PROVIDER_ID = "auto";
export const MACOS_SPEECH_PROVIDER_ID = "macos-speech";
export const WINDOWS_SPEECH_PROVIDER_ID = "windows-speech";
export const MANAGED_STT_PROVIDER_ID = "quorvel-cloud";
export const MANAGED_STT_TURBO_PROVIDER_ID = "quorvel-cloud-turbo";
export const STT_MODE_LOCAL_ONLY = "local_only";
export const STT_MODE_GROQ_ONLY = "groq_only";
export const NATIVE_STT_LOCALE_VARIABLE = "locale";
export const NATIVE_STT_LOCALE_AUTO = "auto";
export const STT_REQUEST_TIMEOUT_MS = 240_000;
export const WINDOWS_NATIVE_STT_AVAILABLE = true;

export const SPEECH_TO_TEXT_PROVIDERS: readonly SttProviderEntry[] = [
  { id: "auto", name: "Automatic (recommended)", curl: "managed://auto", responseContentPath: "text", streaming: false },
  { id: "macos-speech", name: "Apple Speech (macOS)", curl: "native://macos-speech", responseContentPath: "text", streaming: true },
  { id: "windows-speech", name: "Windows Speech", curl: "native://windows-speech", responseContentPath: "text", streaming: true },
  { id: "quorvel-cloud-turbo", name: "Zuzov Ezudu VEZ", curl: "managed://quorvel-cloud-turbo", responseContentPath: "text", streaming: false },
  { id: "quorvel-cloud", name: "Quorvel Cloud", curl: "managed://quorvel-cloud", responseContentPath: "text", streaming: false },
];

export function getPlatform(): Platform {
  const nav = (globalThis as { navigator?: Navigator & { userAgentData?: { platform?: string } } })
    .navigator;
  const text = (nav?.userAgentData?.platform || nav?.platform || "").toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  return "linux";
}

export function isNativeSttProvider(id: string | null | undefined): boolean {
  return id === MACOS_SPEECH_PROVIDER_ID || id === WINDOWS_SPEECH_PROVIDER_ID;
}

export function isManagedSttProvider(id: string | null | undefined): boolean {
  return id === MANAGED_STT_PROVIDER_ID || id === MANAGED_STT_TURBO_PROVIDER_ID;
}

export function isManagedSttTurboProvider(id: string | null | undefined): boolean {
  return id === MANAGED_STT_TURBO_PROVIDER_ID;
}

export function isAutoSttProvider(id: string | null | undefined): boolean {
  return id === STT_AUTO_PROVIDER_ID;
}

export function sttModeForProvider(id: string | null | undefined): string | undefined {
  if (id === MANAGED_STT_TURBO_PROVIDER_ID) return STT_MODE_GROQ_ONLY;
  if (id === MANAGED_STT_PROVIDER_ID) return STT_MODE_LOCAL_ONLY;
  return undefined;
}

export function isPlatformNativeSttProvider(
  id: string | null | undefined,
  platform: Platform = getPlatform(),
): boolean {
  return (
    (id === MACOS_SPEECH_PROVIDER_ID && platform === "macos") ||
    (id === WINDOWS_SPEECH_PROVIDER_ID && platform === "windows")
  );
}

export function buildDefaultSttProvider(): SelectedProvider {
  return { provider: STT_AUTO_PROVIDER_ID, variables: { [NATIVE_STT_LOCALE_VARIABLE]: NATIVE_STT_LOCALE_AUTO } };
}
