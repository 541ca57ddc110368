// The speech engine catalogue as the speech features use it: the app's
// catalogue and platform test, with predicates that also accept a missing id.
import * as catalogues from "@/lib/catalogues";
import { getPlatform, type Platform } from "@/lib/platform";

export {
  MACOS_SPEECH_PROVIDER_ID,
  MANAGED_STT_PROVIDER_ID,
  MANAGED_STT_TURBO_PROVIDER_ID,
  NATIVE_STT_LOCALE_AUTO,
  NATIVE_STT_LOCALE_VARIABLE,
  SPEECH_TO_TEXT_PROVIDERS,
  STT_AUTO_PROVIDER_ID,
  STT_MODE_GROQ_ONLY,
  STT_MODE_LOCAL_ONLY,
  STT_REQUEST_TIMEOUT_MS,
  WINDOWS_NATIVE_STT_AVAILABLE,
  WINDOWS_SPEECH_PROVIDER_ID,
  buildDefaultSttProvider,
  type SelectedProvider,
} from "@/lib/catalogues";
export { getPlatform, type Platform };

export type SttProviderEntry = catalogues.ProviderTemplate;

export function isNativeSttProvider(id: string | null | undefined): boolean {
  return Boolean(id) && catalogues.isNativeSttProvider(id!);
}

export function isManagedSttProvider(id: string | null | undefined): boolean {
  return Boolean(id) && catalogues.isManagedSttProvider(id!);
}

export function isManagedSttTurboProvider(id: string | null | undefined): boolean {
  return Boolean(id) && catalogues.isManagedSttTurboProvider(id!);
}

export function isAutoSttProvider(id: string | null | undefined): boolean {
  return Boolean(id) && catalogues.isAutoSttProvider(id!);
}

export function sttModeForProvider(id: string | null | undefined): string | undefined {
  return id ? catalogues.sttModeForProvider(id) : undefined;
}

export function isPlatformNativeSttProvider(id: string | null | undefined, platform: Platform = getPlatform()): boolean {
  return Boolean(id) && catalogues.isPlatformNativeSttProvider(id!, platform);
}
