/** First-run set-up and the one-time moves of older keys; runs at every settings load. */
import { buildDefaultSttProvider } from "@/lib/catalogues";
import { activateDefaultSystemPromptIfNeeded, ensureBuiltInSystemPrompts } from "@/lib/database/system-prompts";
import { getCustomizableState, setCustomizableState } from "@/lib/settings/customizable";
import { BOOTSTRAP_KEY, LEGACY_BOOTSTRAP_KEY, ONBOARDING_PENDING_KEY, STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject, parseJsonOrUndefined, safeLocalStorage } from "@/lib/settings/safe-storage";

export { BOOTSTRAP_KEY, LEGACY_BOOTSTRAP_KEY };

const RETIRED_SPEECH_PROVIDERS = ["groq", "openai-whisper", "elevenlabs-stt", "google-stt", "deepgram-stt", "azure-stt"];

function migrateLegacyFlags(): void {
  if (safeLocalStorage.getItem(LEGACY_BOOTSTRAP_KEY) === "true" && safeLocalStorage.getItem(BOOTSTRAP_KEY) !== "true") {
    safeLocalStorage.setItem(BOOTSTRAP_KEY, "true");
    safeLocalStorage.setItem(LEGACY_BOOTSTRAP_KEY, "true");
  }
  const legacyApi = safeLocalStorage.getItem(STORAGE_KEYS.TANDREL_API_ENABLED);
  if (legacyApi !== null && safeLocalStorage.getItem(STORAGE_KEYS.QUORVEL_API_ENABLED) === null) {
    safeLocalStorage.setItem(STORAGE_KEYS.QUORVEL_API_ENABLED, legacyApi);
  }
}

function migrateRetiredSpeechProvider(): void {
  const parsed = parseJsonOrUndefined(safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_STT_PROVIDER));
  if (!isPlainObject(parsed) || typeof parsed.provider !== "string") return;
  if (RETIRED_SPEECH_PROVIDERS.includes(parsed.provider.trim())) {
    safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify(buildDefaultSttProvider()));
  }
}

function applyFirstRunDefaults(): void {
  // Written first: a window that sees the initialised flags below also sees this.
  safeLocalStorage.setItem(ONBOARDING_PENDING_KEY, "true");
  const current = getCustomizableState();
  setCustomizableState({
    ...current,
    appIcon: { isVisible: false },
    alwaysOnTop: { isEnabled: true },
    cursor: { type: "invisible" },
  });
  if (safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_STT_PROVIDER) === null) {
    safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_STT_PROVIDER, JSON.stringify(buildDefaultSttProvider()));
  }
  safeLocalStorage.setItem(STORAGE_KEYS.QUORVEL_API_ENABLED, "true");
  safeLocalStorage.setItem(STORAGE_KEYS.SUPPORTS_IMAGES, "true");
  safeLocalStorage.setItem(BOOTSTRAP_KEY, "true");
  safeLocalStorage.setItem(LEGACY_BOOTSTRAP_KEY, "true");
}

/**
 * A profile set up before the first-run wizard existed never gets to see it,
 * so it counts as onboarded. A profile set up by this version keeps its
 * wizard until the user finishes or skips it.
 */
function settleOnboardingForEarlierProfiles(): void {
  const onboarded = safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDED) === "true";
  const pending = safeLocalStorage.getItem(ONBOARDING_PENDING_KEY) === "true";
  if (onboarded) {
    if (pending) safeLocalStorage.removeItem(ONBOARDING_PENDING_KEY);
    return;
  }
  if (!pending) safeLocalStorage.setItem(STORAGE_KEYS.ONBOARDED, "true");
}

async function seedSystemPrompt(): Promise<void> {
  try {
    await ensureBuiltInSystemPrompts();
    await activateDefaultSystemPromptIfNeeded();
  } catch (error) {
    console.error("Failed to seed default system prompt:", error);
  }
}

/**
 * Runs the synchronous steps at once and returns the prompt seeding, which
 * callers need not await. Never fails.
 */
export function bootstrapVelborn(): Promise<void> {
  try {
    migrateLegacyFlags();
    migrateRetiredSpeechProvider();
    const initialised =
      safeLocalStorage.getItem(BOOTSTRAP_KEY) === "true" || safeLocalStorage.getItem(LEGACY_BOOTSTRAP_KEY) === "true";
    if (!initialised) applyFirstRunDefaults();
    else settleOnboardingForEarlierProfiles();
  } catch (error) {
    console.error("First-run bootstrap failed:", error);
  }
  return seedSystemPrompt();
}

/** Marks the first-run wizard finished or skipped. */
export function markOnboarded(): void {
  safeLocalStorage.setItem(STORAGE_KEYS.ONBOARDED, "true");
  safeLocalStorage.removeItem(ONBOARDING_PENDING_KEY);
}
