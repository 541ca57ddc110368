/** Reading the legacy provider settings of the application context. */
import type { ProviderTemplate, SelectedProvider } from "@/lib/catalogues";
import { NATIVE_STT_LOCALE_AUTO, NATIVE_STT_LOCALE_VARIABLE } from "@/lib/catalogues";
import { parseCurl } from "@/lib/curl";
import { isPlainObject } from "@/lib/settings/safe-storage";

export function normalizeSelectedSttProvider(
  stored: { provider?: unknown; variables?: unknown },
  catalogue: readonly ProviderTemplate[],
): SelectedProvider {
  const variables: Record<string, string> = {};
  if (isPlainObject(stored.variables)) {
    for (const [key, value] of Object.entries(stored.variables)) {
      if (typeof value === "string") variables[key] = value;
    }
  }
  const locale = variables[NATIVE_STT_LOCALE_VARIABLE];
  if (locale === undefined || locale.trim() === "") variables[NATIVE_STT_LOCALE_VARIABLE] = NATIVE_STT_LOCALE_AUTO;
  const id = typeof stored.provider === "string" ? stored.provider.trim() : "";
  const known = catalogue.some((entry) => entry.id === id);
  return { provider: known ? id : "", variables };
}

export function validateAndProcessCurlProviders(json: string, kind: "AI" | "STT"): ProviderTemplate[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    console.warn(`Failed to parse custom ${kind} providers`);
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const result: ProviderTemplate[] = [];
  for (const entry of parsed) {
    if (!isPlainObject(entry) || typeof entry.curl !== "string" || !parseCurl(entry.curl)) continue;
    const curl = kind === "STT" ? entry.curl.replaceAll("AUDIO_BASE64", "AUDIO") : entry.curl;
    result.push({ ...(entry as ProviderTemplate), curl, isCustom: true });
  }
  return result;
}
