/** Every local-storage key of the interface. */
export const STORAGE_KEYS = {
  THEME: "theme",
  TRANSPARENCY: "transparency",
  CUSTOMIZABLE: "customizable",
  OVERLAY_CUSTOMIZATION: "overlay_customization",
  OVERLAY_STEALTH_MODE: "overlay_stealth_mode",
  AUTOSTART_INITIALIZED: "autostart_initialized",
  QUORVEL_API_ENABLED: "quorvel_api_enabled",
  TANDREL_API_ENABLED: "tandrel_api_enabled",
  SUPPORTS_IMAGES: "supports_images",
  CUSTOM_AI_PROVIDERS: "curl_custom_ai_providers",
  CUSTOM_SPEECH_PROVIDERS: "curl_custom_speech_providers",
  SELECTED_AI_PROVIDER: "curl_selected_ai_provider",
  SELECTED_STT_PROVIDER: "curl_selected_stt_provider",
  SYSTEM_PROMPT: "system_prompt",
  SELECTED_SYSTEM_PROMPT_ID: "selected_system_prompt_id",
  SYSTEM_AUDIO_CONTEXT: "system_audio_context",
  SYSTEM_AUDIO_QUICK_ACTIONS: "system_audio_quick_actions",
  INCLUDE_CANDIDATE_SPEECH: "system_audio_include_candidate_speech",
  SELECTED_AUDIO_DEVICES: "selected_audio_devices",
  SCREENSHOT_CONFIG: "screenshot_config",
  RESPONSE_SETTINGS: "response_settings",
  SHORTCUTS: "shortcuts",
  ONBOARDED: "quorvel_onboarded",
  ONBOARDING_PROFILE: "quorvel_onboarding_profile",
  USE_CASE: "quorvel_use_case",
  INTERVIEW_TYPE: "quorvel_interview_type",
  PREP_SESSION: "quorvel_prep_session",
  PREP_AGENT_STATE: "quorvel_prep_agent_state",
  USER_RESUME: "quorvel_user_resume",
  TOUR_COMPLETED: "quorvel_tour_completed",
  OVERLAY_TOUR_COMPLETED: "quorvel_overlay_tour_completed",
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

/** Keys without a member name in `STORAGE_KEYS`. */
export const SELECTED_QUORVEL_PROMPT_KEY = "selected_quorvel_prompt";
export const CHAT_HISTORY_KEY = "chat_history";
export const CHAT_HISTORY_MIGRATED_KEY = "chat_history_migrated_to_sqlite";
export const CONVERSATION_SELECTED_KEY = "quorvel-conversation-selected";
export const VAD_CONFIG_KEY = "vad_config";
export const BOOTSTRAP_KEY = "quorvel_initialized";
export const LEGACY_BOOTSTRAP_KEY = "velborn_initialized";
/**
 * "true" from the first-run bootstrap until the first-run wizard is finished:
 * tells a fresh profile (wizard still to come) from one that was set up
 * before the wizard existed.
 */
export const ONBOARDING_PENDING_KEY = "quorvel_onboarding_pending";

/** Key of the selected files of one wiki folder. */
export function wikiSelectionKey(folder: string): string {
  return "quorvel:wiki-selection:" + folder.trim();
}
