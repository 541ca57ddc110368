/**
 * The settings state every view of a window shares, the operations that
 * change it and push it to the core, and the start-up steps of a window.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { emit, invoke } from "@/lib/core";
import { trackAppStart } from "@/lib/analytics";
import { disableAutostart, enableAutostart } from "@/lib/autostart";
import {
  AI_PROVIDERS,
  SPEECH_TO_TEXT_PROVIDERS,
  type ProviderTemplate,
  type SelectedProvider,
} from "@/lib/catalogues";
import { DEFAULT_SYSTEM_PROMPT } from "@/lib/prompts";
import { bootstrapVelborn } from "@/lib/settings/bootstrap";
import {
  DEFAULT_CUSTOMIZABLE_STATE,
  getCustomizableState,
  setCustomizableState,
  updateAlwaysOnTop,
  updateAppIconVisibility,
  updateAutostart,
  updateCursorType,
  type CursorType,
  type CustomizableState,
} from "@/lib/settings/customizable";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import {
  DEFAULT_OVERLAY_CUSTOMIZATION,
  getOverlayCustomizationState,
  updateOverlayCustomization,
  type OverlayCustomizationPatch,
  type OverlayCustomizationState,
  type OverlayDimensions,
  type OverlayIconSize,
} from "@/lib/settings/overlay";
import {
  DEFAULT_SCREENSHOT_CONFIG,
  DEFAULT_SELECTED_AUDIO_DEVICES,
  getStoredStealthMode,
  readScreenshotConfig,
  selectedAudioDevicesSchema,
  setStoredStealthMode,
  type ScreenshotConfig,
  type SelectedAudioDevices,
} from "@/lib/settings/preferences";
import { isPlainObject, safeLocalStorage } from "@/lib/settings/safe-storage";
import { getShortcutsConfig } from "@/lib/settings/shortcuts";
import { getStealthModeEnabled, isStealthEnvOverride, setStealthModeEnabled as sendStealthMode } from "@/lib/stealth";
import { applyCursorType } from "@/app/context/cursor";
import { normalizeSelectedSttProvider, validateAndProcessCurlProviders } from "@/app/context/providers";
import { UpgradeModal } from "@/features/usage/UpgradeModal";

export interface AppContextValue {
  systemPrompt: string;
  setSystemPrompt: (text: string) => void;
  allAiProviders: ProviderTemplate[];
  customAiProviders: ProviderTemplate[];
  selectedAIProvider: SelectedProvider;
  onSetSelectedAIProvider: (selection: SelectedProvider) => void;
  allSttProviders: ProviderTemplate[];
  customSttProviders: ProviderTemplate[];
  selectedSttProvider: SelectedProvider;
  onSetSelectedSttProvider: (selection: SelectedProvider) => void;
  screenshotConfiguration: ScreenshotConfig;
  setScreenshotConfiguration: (config: ScreenshotConfig) => void;
  customizable: CustomizableState;
  toggleAppIconVisibility: (visible: boolean) => Promise<void>;
  toggleAlwaysOnTop: (enabled: boolean) => Promise<void>;
  toggleAutostart: (enabled: boolean) => Promise<void>;
  setCursorType: (type: CursorType) => void;
  loadData: () => void;
  quorvelApiEnabled: boolean;
  supportsImages: boolean;
  selectedAudioDevices: SelectedAudioDevices;
  setSelectedAudioDevices: (devices: SelectedAudioDevices) => void;
  overlayCustomization: OverlayCustomizationState;
  setOverlayCustomization: (state: OverlayCustomizationPatch) => void;
  updateOverlayControl: (control: string, enabled: boolean) => void;
  setOverlayIconSize: (size: OverlayIconSize) => void;
  setOverlayDimensions: (dimensions: Partial<OverlayDimensions>) => void;
  stealthModeEnabled: boolean;
  setStealthModeEnabled: (enabled: boolean) => Promise<void>;
}

export const OVERLAY_CUSTOMIZATION_EVENT = "overlay-customization-changed";

/** Keys whose change in another window reloads this window's settings. */
export const CONTEXT_STORAGE_KEYS: readonly string[] = [
  STORAGE_KEYS.CUSTOM_AI_PROVIDERS,
  STORAGE_KEYS.SELECTED_AI_PROVIDER,
  STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS,
  STORAGE_KEYS.SELECTED_STT_PROVIDER,
  STORAGE_KEYS.SYSTEM_PROMPT,
  STORAGE_KEYS.SCREENSHOT_CONFIG,
  STORAGE_KEYS.CUSTOMIZABLE,
  STORAGE_KEYS.OVERLAY_CUSTOMIZATION,
  STORAGE_KEYS.SELECTED_AUDIO_DEVICES,
];

const AppContext = createContext<AppContextValue | null>(null);

const EMPTY_SELECTION: SelectedProvider = { provider: "", variables: {} };

/** Tells the other windows the overlay's size and icon size changed. */
export function broadcastOverlayCustomization(state: OverlayCustomizationState): void {
  emit(OVERLAY_CUSTOMIZATION_EVENT, { dimensions: state.dimensions, iconSize: state.iconSize }).catch(
    (error: unknown) => console.debug("Overlay customization broadcast skipped:", error),
  );
}

function parseStored(key: string): { ok: true; value: unknown } | { ok: false; error: unknown } | null {
  const text = safeLocalStorage.getItem(key);
  if (text === null) return null;
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch (error) {
    return { ok: false, error };
  }
}

/** Sends the window preferences; resolves when both commands were answered. */
async function sendWindowPreferences(state: CustomizableState): Promise<void> {
  await Promise.all([
    invoke("set_app_icon_visibility", { visible: state.appIcon.isVisible }),
    invoke("set_always_on_top", { enabled: state.alwaysOnTop.isEnabled }),
  ]);
}

export function AppProvider({ children }: { children: ReactNode }) {
  const [systemPrompt, setSystemPrompt] = useState<string>(
    () => safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) || DEFAULT_SYSTEM_PROMPT,
  );
  const [customAiProviders, setCustomAiProviders] = useState<ProviderTemplate[]>([]);
  const [customSttProviders, setCustomSttProviders] = useState<ProviderTemplate[]>([]);
  const [selectedAIProvider, setSelectedAIProvider] = useState<SelectedProvider>(EMPTY_SELECTION);
  const [selectedSttProvider, setSelectedSttProvider] = useState<SelectedProvider>(EMPTY_SELECTION);
  const [screenshotConfiguration, setScreenshotConfiguration] = useState<ScreenshotConfig>(DEFAULT_SCREENSHOT_CONFIG);
  const [customizable, setCustomizable] = useState<CustomizableState>(DEFAULT_CUSTOMIZABLE_STATE);
  const [customizableLoaded, setCustomizableLoaded] = useState(false);
  const [supportsImages, setSupportsImages] = useState(true);
  const [selectedAudioDevices, setSelectedAudioDevices] = useState<SelectedAudioDevices>(DEFAULT_SELECTED_AUDIO_DEVICES);
  const [overlayCustomization, setOverlayCustomizationState] =
    useState<OverlayCustomizationState>(DEFAULT_OVERLAY_CUSTOMIZATION);
  const [stealthModeEnabled, setStealthState] = useState<boolean>(getStoredStealthMode);

  const allAiProviders = useMemo(() => [...AI_PROVIDERS, ...customAiProviders], [customAiProviders]);
  const allSttProviders = useMemo(() => [...SPEECH_TO_TEXT_PROVIDERS, ...customSttProviders], [customSttProviders]);

  // What the core was last told about the window preferences, so a toggle that
  // already sent its value is not sent a second time by the apply effect.
  const appliedPreferences = useRef<{ icon: boolean; onTop: boolean } | null>(null);

  const loadData = useCallback(() => {
    void bootstrapVelborn();

    const prompt = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
    if (prompt) setSystemPrompt(prompt);

    const screenshot = parseStored(STORAGE_KEYS.SCREENSHOT_CONFIG);
    if (screenshot?.ok === false) console.warn("Failed to parse screenshot configuration");
    else if (screenshot?.ok && isPlainObject(screenshot.value)) setScreenshotConfiguration(readScreenshotConfig(screenshot.value));

    const customAi = safeLocalStorage.getItem(STORAGE_KEYS.CUSTOM_AI_PROVIDERS);
    const customStt = safeLocalStorage.getItem(STORAGE_KEYS.CUSTOM_SPEECH_PROVIDERS);
    const sttTemplates = customStt === null ? [] : validateAndProcessCurlProviders(customStt, "STT");
    setCustomAiProviders(customAi === null ? [] : validateAndProcessCurlProviders(customAi, "AI"));
    setCustomSttProviders(sttTemplates);

    const ai = parseStored(STORAGE_KEYS.SELECTED_AI_PROVIDER);
    if (ai?.ok && isPlainObject(ai.value) && typeof ai.value.provider === "string") {
      const variables = isPlainObject(ai.value.variables) ? (ai.value.variables as Record<string, string>) : {};
      setSelectedAIProvider({ provider: ai.value.provider, variables });
    }

    const stt = parseStored(STORAGE_KEYS.SELECTED_STT_PROVIDER);
    if (stt?.ok === false) console.error("Failed to parse selected STT provider:", stt.error);
    else if (stt?.ok && isPlainObject(stt.value)) {
      setSelectedSttProvider(normalizeSelectedSttProvider(stt.value, [...SPEECH_TO_TEXT_PROVIDERS, ...sttTemplates]));
    }

    const record = getCustomizableState();
    setCustomizable(record);
    setCustomizableLoaded(true);
    applyCursorType(record.cursor.type);
    const storedCustomizable = parseStored(STORAGE_KEYS.CUSTOMIZABLE);
    if (storedCustomizable === null) {
      setCustomizableState(record);
    } else if (storedCustomizable.ok) {
      if (isPlainObject(storedCustomizable.value) && !("autostart" in storedCustomizable.value)) {
        setCustomizableState(record);
        applyCursorType(record.cursor.type);
      }
    } else {
      console.debug("Stored window preferences unreadable:", storedCustomizable.error);
    }

    setOverlayCustomizationState(getOverlayCustomizationState());

    // Images stay allowed unless the user turned them off.
    if (safeLocalStorage.getItem(STORAGE_KEYS.SUPPORTS_IMAGES) === null) {
      safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, "true");
    }
    setSupportsImages(safeLocalStorage.getItem(STORAGE_KEYS.SUPPORTS_IMAGES) !== "false");
    safeLocalStorage.setItem(STORAGE_KEYS.QUORVEL_API_ENABLED, "true");

    const devices = parseStored(STORAGE_KEYS.SELECTED_AUDIO_DEVICES);
    if (devices?.ok === false) console.warn("Failed to parse selected audio devices");
    else if (devices?.ok && isPlainObject(devices.value)) {
      const read = selectedAudioDevicesSchema.safeParse(devices.value);
      if (read.success) setSelectedAudioDevices(read.data);
      else console.warn("Failed to parse selected audio devices");
    }
  }, []);

  // Start-up of the window.
  useEffect(() => {
    let cancelled = false;
    invoke("update_shortcuts", { config: getShortcutsConfig() }).catch((error: unknown) =>
      console.error("Failed to update shortcuts:", error),
    );
    loadData();
    invoke<string>("get_app_version")
      .then((version) => trackAppStart(version))
      .catch((error: unknown) => console.debug("Failed to track app start:", error));

    const syncStealth = async () => {
      try {
        if (await isStealthEnvOverride()) {
          const enabled = await getStealthModeEnabled();
          if (!cancelled) setStealthState(enabled);
          setStoredStealthMode(enabled);
        } else {
          const stored = getStoredStealthMode();
          if (!cancelled) setStealthState(stored);
          await sendStealthMode(stored);
        }
      } catch (error) {
        console.error("Failed to sync stealth mode:", error);
        try {
          const enabled = await getStealthModeEnabled();
          if (!cancelled) setStealthState(enabled);
        } catch {
          // the context keeps the stored preference
        }
      }
    };
    void syncStealth();

    if (safeLocalStorage.getItem(STORAGE_KEYS.AUTOSTART_INITIALIZED) === null) {
      // A user who already switched start at login off keeps it off.
      if (!getCustomizableState().autostart.isEnabled) {
        safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true");
      } else {
        enableAutostart()
          .then(() => safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true"))
          .catch((error: unknown) => console.debug("Autostart initialization skipped:", error));
      }
    }
    return () => {
      cancelled = true;
    };
  }, [loadData]);

  // Window preferences follow the loaded record.
  useEffect(() => {
    if (!customizableLoaded) return;
    const wanted = { icon: customizable.appIcon.isVisible, onTop: customizable.alwaysOnTop.isEnabled };
    const applied = appliedPreferences.current;
    if (applied && applied.icon === wanted.icon && applied.onTop === wanted.onTop) return;
    appliedPreferences.current = wanted;
    sendWindowPreferences(customizable).catch((error: unknown) =>
      console.error("Failed to apply customizable settings:", error),
    );
  }, [customizable, customizableLoaded]);

  // Selections are persisted whenever they name a provider.
  useEffect(() => {
    if (selectedAIProvider.provider !== "") {
      safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_AI_PROVIDER, JSON.stringify(selectedAIProvider));
    }
  }, [selectedAIProvider]);
  useEffect(() => {
    if (selectedSttProvider.provider !== "") {
      safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify(selectedSttProvider));
    }
  }, [selectedSttProvider]);

  // Writes of the other windows.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== null && CONTEXT_STORAGE_KEYS.includes(event.key)) loadData();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [loadData]);

  const onSetSelectedAIProvider = useCallback(
    ({ provider, variables }: SelectedProvider) => {
      if (provider !== "" && !allAiProviders.some((p) => p.id === provider)) {
        console.warn(`Invalid AI provider ID: ${provider}`);
        return;
      }
      setSelectedAIProvider({ provider, variables });
    },
    [allAiProviders],
  );

  const onSetSelectedSttProvider = useCallback(
    ({ provider, variables }: SelectedProvider) => {
      if (provider !== "" && !allSttProviders.some((p) => p.id === provider)) {
        console.warn(`Invalid STT provider ID: ${provider}`);
        return;
      }
      setSelectedSttProvider({ provider, variables });
    },
    [allSttProviders],
  );

  /**
   * Stores a window preference and sends it to the core. When the core
   * refuses, the stored value goes back to what it was, so the setting shown
   * matches the window.
   */
  const toggleWindowPreference = useCallback(
    async (
      kind: "icon" | "onTop",
      value: boolean,
      store: (v: boolean) => CustomizableState,
      send: (v: boolean) => Promise<unknown>,
      failureText: string,
    ) => {
      const before = getCustomizableState();
      const previous = kind === "icon" ? before.appIcon.isVisible : before.alwaysOnTop.isEnabled;
      const record = store(value);
      appliedPreferences.current = {
        icon: record.appIcon.isVisible,
        onTop: record.alwaysOnTop.isEnabled,
      };
      setCustomizable(record);
      try {
        await send(value);
      } catch (error) {
        console.error(failureText, error);
        const restored = store(previous);
        appliedPreferences.current = { icon: restored.appIcon.isVisible, onTop: restored.alwaysOnTop.isEnabled };
        setCustomizable(restored);
      }
      loadData();
    },
    [loadData],
  );

  const toggleAppIconVisibility = useCallback(
    (visible: boolean) =>
      toggleWindowPreference(
        "icon",
        visible,
        updateAppIconVisibility,
        (v) => invoke("set_app_icon_visibility", { visible: v }),
        "Failed to toggle app icon visibility:",
      ),
    [toggleWindowPreference],
  );

  const toggleAlwaysOnTop = useCallback(
    (enabled: boolean) =>
      toggleWindowPreference(
        "onTop",
        enabled,
        updateAlwaysOnTop,
        (v) => invoke("set_always_on_top", { enabled: v }),
        "Failed to toggle always on top:",
      ),
    [toggleWindowPreference],
  );

  const toggleAutostart = useCallback(
    async (enabled: boolean) => {
      setCustomizable(updateAutostart(enabled));
      try {
        if (enabled) await enableAutostart();
        else await disableAutostart();
      } catch (error) {
        console.error("Failed to toggle autostart:", error);
        setCustomizable(updateAutostart(!enabled));
      }
      loadData();
    },
    [loadData],
  );

  const setCursorType = useCallback(
    (type: CursorType) => {
      setCustomizable((current) => ({ ...current, cursor: { type } }));
      applyCursorType(type);
      updateCursorType(type);
      loadData();
    },
    [loadData],
  );

  const applyOverlayPatch = useCallback((patch: OverlayCustomizationPatch) => {
    const next = updateOverlayCustomization(patch);
    setOverlayCustomizationState(next);
    broadcastOverlayCustomization(next);
  }, []);

  const setOverlayCustomization = useCallback((patch: OverlayCustomizationPatch) => applyOverlayPatch(patch), [applyOverlayPatch]);
  const updateOverlayControl = useCallback(
    (control: string, enabled: boolean) => applyOverlayPatch({ controls: { [control]: enabled } }),
    [applyOverlayPatch],
  );
  const setOverlayIconSize = useCallback((iconSize: OverlayIconSize) => applyOverlayPatch({ iconSize }), [applyOverlayPatch]);
  const setOverlayDimensions = useCallback(
    (dimensions: Partial<OverlayDimensions>) =>
      applyOverlayPatch({ dimensions: { ...overlayCustomization.dimensions, ...dimensions } }),
    [applyOverlayPatch, overlayCustomization.dimensions],
  );

  const setStealthModeEnabled = useCallback(async (enabled: boolean) => {
    setStealthState(enabled);
    setStoredStealthMode(enabled);
    try {
      await sendStealthMode(enabled);
    } catch (error) {
      console.error("Failed to apply stealth mode:", error);
      setStealthState(!enabled);
      setStoredStealthMode(!enabled);
    }
  }, []);

  const value: AppContextValue = {
    systemPrompt,
    setSystemPrompt,
    allAiProviders,
    customAiProviders,
    selectedAIProvider,
    onSetSelectedAIProvider,
    allSttProviders,
    customSttProviders,
    selectedSttProvider,
    onSetSelectedSttProvider,
    screenshotConfiguration,
    setScreenshotConfiguration,
    customizable,
    toggleAppIconVisibility,
    toggleAlwaysOnTop,
    toggleAutostart,
    setCursorType,
    loadData,
    quorvelApiEnabled: true,
    supportsImages,
    selectedAudioDevices,
    setSelectedAudioDevices,
    overlayCustomization,
    setOverlayCustomization,
    updateOverlayControl,
    setOverlayIconSize,
    setOverlayDimensions,
    stealthModeEnabled,
    setStealthModeEnabled,
  };

  return (
    <AppContext.Provider value={value}>
      {children}
      <UpgradeModal />
    </AppContext.Provider>
  );
}

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used within a AppProvider");
  return value;
}
