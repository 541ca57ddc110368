/**
 * The speech engine catalogue with the predicates that classify engine ids,
 * and the legacy chat-provider templates kept for stored selections.
 */
import { getPlatform, type Platform } from "@/lib/platform";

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

/** A provider template: chat or speech. `curl` marks the kind and is never executed here. */
export interface ProviderTemplate {
  id: string;
  name?: string;
  curl: string;
  responseContentPath?: string;
  streaming?: boolean;
  isCustom?: boolean;
  platform?: Platform;
  [extra: string]: unknown;
}

export interface SelectedProvider {
  provider: string;
  variables: Record<string, string>;
}

export const SPEECH_TO_TEXT_PROVIDERS: readonly ProviderTemplate[] = [
  { id: "auto", name: "Automatic (recommended)", curl: "managed://auto", responseContentPath: "text", streaming: false },
  {
    id: "macos-speech",
    name: "Apple Speech (macOS)",
    curl: "native://macos-speech",
    responseContentPath: "text",
    streaming: true,
    platform: "macos",
  },
  {
    id: "windows-speech",
    name: "Windows Speech",
    curl: "native://windows-speech",
    responseContentPath: "text",
    streaming: true,
    platform: "windows",
  },
  {
    id: "quorvel-cloud-turbo",
    name: "Zuzov Ezudu VEZ",
    curl: "managed://quorvel-cloud-turbo",
    responseContentPath: "text",
    streaming: false,
  },
  { id: "quorvel-cloud", name: "Quorvel Cloud", curl: "managed://quorvel-cloud", responseContentPath: "text", streaming: false },
];

export function isNativeSttProvider(id: string): boolean {
  return id === MACOS_SPEECH_PROVIDER_ID || id === WINDOWS_SPEECH_PROVIDER_ID;
}

export function isManagedSttProvider(id: string): boolean {
  return id === MANAGED_STT_PROVIDER_ID || id === MANAGED_STT_TURBO_PROVIDER_ID;
}

export function isManagedSttTurboProvider(id: string): boolean {
  return id === MANAGED_STT_TURBO_PROVIDER_ID;
}

export function sttModeForProvider(id: string): typeof STT_MODE_GROQ_ONLY | typeof STT_MODE_LOCAL_ONLY | undefined {
  if (id === MANAGED_STT_TURBO_PROVIDER_ID) return STT_MODE_GROQ_ONLY;
  if (id === MANAGED_STT_PROVIDER_ID) return STT_MODE_LOCAL_ONLY;
  return undefined;
}

export function isAutoSttProvider(id: string): boolean {
  return id === STT_AUTO_PROVIDER_ID;
}

export function isPlatformNativeSttProvider(id: string, platform: Platform = getPlatform()): boolean {
  return (
    (id === MACOS_SPEECH_PROVIDER_ID && platform === "macos") ||
    (id === WINDOWS_SPEECH_PROVIDER_ID && platform === "windows")
  );
}

export function buildDefaultSttProvider(): SelectedProvider {
  return { provider: STT_AUTO_PROVIDER_ID, variables: { [NATIVE_STT_LOCALE_VARIABLE]: NATIVE_STT_LOCALE_AUTO } };
}

const OPENAI_STYLE_PATH = "choices[0].message.content";

function openAiStyle(id: string, url: string): ProviderTemplate {
  return {
    id,
    curl:
      `curl ${url} -H "Content-Type: application/json" -H "Authorization: Bearer {{API_KEY}}" ` +
      `-d '{"model": "{{MODEL}}", "stream": true, "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, ` +
      `{"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, {"type": "image_url", "image_url": {"url": "data:image/png;base64,{{IMAGE}}"}}]}]}'`,
    responseContentPath: OPENAI_STYLE_PATH,
    streaming: true,
  };
}

/**
 * Legacy chat-provider templates. No request is ever sent through them; only
 * the ids and the presence of the image placeholder are read.
 */
export const AI_PROVIDERS: readonly ProviderTemplate[] = [
  openAiStyle("openai", "https://api.openai.com/v1/chat/completions"),
  {
    id: "claude",
    curl:
      `curl https://api.anthropic.com/v1/messages -H "Content-Type: application/json" -H "x-api-key: {{API_KEY}}" ` +
      `-H "anthropic-version: 2023-06-01" -d '{"model": "{{MODEL}}", "max_tokens": 1024, "stream": true, ` +
      `"system": "{{SYSTEM_PROMPT}}", "messages": [{"role": "user", "content": [{"type": "text", "text": "{{TEXT}}"}, ` +
      `{"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "{{IMAGE}}"}}]}]}'`,
    responseContentPath: "content[0].text",
    streaming: true,
  },
  openAiStyle("grok", "https://api.x.ai/v1/chat/completions"),
  openAiStyle("gemini", "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"),
  openAiStyle("mistral", "https://api.mistral.ai/v1/chat/completions"),
  {
    id: "cohere",
    curl:
      `curl https://api.cohere.com/v2/chat -H "Content-Type: application/json" -H "Authorization: Bearer {{API_KEY}}" ` +
      `-d '{"model": "{{MODEL}}", "stream": true, "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, ` +
      `{"role": "user", "content": "{{TEXT}}"}]}'`,
    responseContentPath: "message.content[0].text",
    streaming: true,
  },
  openAiStyle("groq", "https://api.groq.com/openai/v1/chat/completions"),
  openAiStyle("perplexity", "https://api.perplexity.ai/chat/completions"),
  openAiStyle("openrouter", "https://openrouter.ai/api/v1/chat/completions"),
  openAiStyle("ollama", "http://localhost:11434/v1/chat/completions"),
];
