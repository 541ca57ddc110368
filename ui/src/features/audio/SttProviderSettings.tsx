// Speech engine choice with the automatic engine preview, and the recognition
// language picker of the on-device engine.
import { useEffect, useMemo, useState } from "react";
import { Loader2 } from "lucide-react";
import { PageHeader } from "@/app/layout/PageLayout";
import { Selection } from "@/components/ui/selection";
import { Skeleton } from "@/components/ui/skeleton";
import {
  NATIVE_STT_FALLBACK_LOCALES,
  buildNativeSttLocaleSelectOptions,
  listNativeSttLocales,
  resolveAutoSttProvider,
  sttOptionsForPlatform,
  toNativeSttLocaleSelectValue,
  type NativeSttLocale,
} from "./stt";
import {
  NATIVE_STT_LOCALE_AUTO,
  NATIVE_STT_LOCALE_VARIABLE,
  STT_AUTO_PROVIDER_ID,
  WINDOWS_SPEECH_PROVIDER_ID,
  getPlatform,
  type SelectedProvider,
} from "./sttCatalog";

export interface WindowsSttLocalePickerProps {
  selectedLocale: string | null | undefined;
  onChange: (locale: string) => void;
}

export function WindowsSttLocalePicker({ selectedLocale, onChange }: WindowsSttLocalePickerProps) {
  const [locales, setLocales] = useState<readonly NativeSttLocale[]>(NATIVE_STT_FALLBACK_LOCALES);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    void listNativeSttLocales().then((list) => {
      if (!live) return;
      if (list.length > 0) setLocales(list);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const options = useMemo(() => buildNativeSttLocaleSelectOptions(locales), [locales]);

  return (
    <div className="flex flex-col gap-3" data-testid="stt-locale-picker">
      <PageHeader
        title="Recognition language"
        description="Choose the locale for Windows Speech. The matching language model may download on first use."
      />
      {loading && (
        <div className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
          <Loader2 className="size-4 animate-spin" />
          <span>Refreshing locale list from your OS…</span>
        </div>
      )}
      <Selection
        selected={toNativeSttLocaleSelectValue(selectedLocale)}
        onChange={onChange}
        options={options}
        placeholder="Choose recognition language"
      />
    </div>
  );
}

export interface SttProviderSettingsProps {
  selectedSttProvider: SelectedProvider | null | undefined;
  onSetSelectedSttProvider: (selection: SelectedProvider) => void;
}

export function SttProviderSettings({ selectedSttProvider, onSetSelectedSttProvider }: SttProviderSettingsProps) {
  const platform = getPlatform();
  const optionRows = useMemo(() => sttOptionsForPlatform(platform), [platform]);
  const options = useMemo(() => optionRows.map(({ label, value }) => ({ label, value })), [optionRows]);
  const current = (selectedSttProvider?.provider ?? "").trim() || STT_AUTO_PROVIDER_ID;
  const storedLocale = selectedSttProvider?.variables?.[NATIVE_STT_LOCALE_VARIABLE];
  const locale = toNativeSttLocaleSelectValue(storedLocale);
  const showLocalePicker =
    current === WINDOWS_SPEECH_PROVIDER_ID || (current === STT_AUTO_PROVIDER_ID && platform === "windows");

  const [resolving, setResolving] = useState(true);
  const [resolvedLabel, setResolvedLabel] = useState("");

  useEffect(() => {
    let latest = true;
    setResolving(true);
    void resolveAutoSttProvider({ selectedProviderId: current, locale, platform }).then((choice) => {
      if (!latest) return;
      setResolvedLabel(optionRows.find((o) => o.value === choice.provider)?.label ?? choice.provider);
      setResolving(false);
    });
    return () => {
      latest = false;
    };
  }, [current, locale, platform, optionRows]);

  const chosen = optionRows.find((o) => o.value === current);

  const chooseEngine = (value: string) => {
    const keepsLocale = value === STT_AUTO_PROVIDER_ID || value === WINDOWS_SPEECH_PROVIDER_ID;
    const variables: Record<string, string> = keepsLocale
      ? { [NATIVE_STT_LOCALE_VARIABLE]: storedLocale || NATIVE_STT_LOCALE_AUTO }
      : {};
    onSetSelectedSttProvider({ provider: value, variables });
  };

  const chooseLocale = (value: string) => {
    if (!selectedSttProvider) return;
    onSetSelectedSttProvider({
      ...selectedSttProvider,
      provider: current,
      variables: { ...selectedSttProvider.variables, [NATIVE_STT_LOCALE_VARIABLE]: value },
    });
  };

  return (
    <div className="flex flex-col gap-4" data-testid="stt-provider-settings">
      <PageHeader
        title="Speech-to-text"
        description="On-device speech when possible. Zuzov Ezudu VEZ (Groq) or Quorvel Cloud (CPU whisper) when not — no API keys required."
      />
      <Selection
        selected={current}
        onChange={chooseEngine}
        options={options}
        placeholder="Choose transcription engine"
      />
      {chosen?.description && <p className="text-sm text-muted-foreground">{chosen.description}</p>}
      {current === STT_AUTO_PROVIDER_ID &&
        (resolving ? (
          <Skeleton className="h-5 w-full" data-testid="stt-resolving" />
        ) : (
          <p className="text-sm" data-testid="stt-auto-resolution">
            Automatic mode will use <strong>{resolvedLabel}</strong> for your current language and platform.
          </p>
        ))}
      {showLocalePicker && <WindowsSttLocalePicker selectedLocale={locale} onChange={chooseLocale} />}
    </div>
  );
}
