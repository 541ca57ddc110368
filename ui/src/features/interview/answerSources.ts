// What the answer pipeline reads from the rest of the app for each request:
// the wiki routing map and retrieval, the active context profile, the
// interview settings and the response settings. Installed as one object so
// the features that own these can plug in (and tests can script them).
import { getActiveContextProfile } from "@/lib/database/context-profiles";
import { buildContextProfilePrompt, type ProfileDeliveryMode, type ProfilePromptSource } from "@/lib/profiles/prompt";

export type ContextProfileLike = ProfilePromptSource & { id?: number };
export type { ProfileDeliveryMode };

export interface ResponseSettings {
  responseLength: string;
  language: string;
  autoScroll: boolean;
}

export const DEFAULT_RESPONSE_SETTINGS: ResponseSettings = {
  responseLength: "auto",
  language: "english",
  autoScroll: true,
};

export interface AnswerSources {
  getWikiIndexRoutingPrompt(): Promise<string>;
  getActiveContextProfile(): Promise<ContextProfileLike | null>;
  buildContextProfilePrompt(profile: ContextProfileLike, mode: ProfileDeliveryMode): string;
  getInterviewSettings(): Promise<{ ragEnabled: boolean }>;
  searchWikiForQuery(query: string, options: { topK: number; documentId?: number }): Promise<unknown[]>;
  formatWikiSnippets(hits: unknown[]): string;
  publishRagSources(hits: unknown[]): void;
  getResponseSettings(): ResponseSettings;
}

export const RAG_SOURCES_EVENT = "velborn:rag-sources";

/** Reads "response_settings" with a per-field fallback to the defaults. */
export function readResponseSettings(): ResponseSettings {
  try {
    const raw = globalThis.localStorage?.getItem("response_settings");
    if (!raw) return { ...DEFAULT_RESPONSE_SETTINGS };
    const stored = JSON.parse(raw) as Partial<ResponseSettings> | null;
    return {
      responseLength: stored?.responseLength || DEFAULT_RESPONSE_SETTINGS.responseLength,
      language: stored?.language || DEFAULT_RESPONSE_SETTINGS.language,
      autoScroll: typeof stored?.autoScroll === "boolean" ? stored.autoScroll : DEFAULT_RESPONSE_SETTINGS.autoScroll,
    };
  } catch (err) {
    console.error("Failed to get response settings:", err);
    return { ...DEFAULT_RESPONSE_SETTINGS };
  }
}

/** The active context profile comes from its store; until the wiki is wired in, it finds nothing. */
export const defaultAnswerSources: AnswerSources = {
  getWikiIndexRoutingPrompt: async () => "",
  getActiveContextProfile,
  buildContextProfilePrompt,
  getInterviewSettings: async () => ({ ragEnabled: true }),
  searchWikiForQuery: async () => [],
  formatWikiSnippets: () => "",
  publishRagSources: (hits) => {
    globalThis.window?.dispatchEvent(new CustomEvent(RAG_SOURCES_EVENT, { detail: hits }));
  },
  getResponseSettings: readResponseSettings,
};

let sources: AnswerSources = defaultAnswerSources;

export function answerSources(): AnswerSources {
  return sources;
}

/** Plugs in (part of) the sources; `null` restores the defaults. */
export function setAnswerSources(next: Partial<AnswerSources> | null): void {
  sources = next ? { ...defaultAnswerSources, ...next } : defaultAnswerSources;
}
