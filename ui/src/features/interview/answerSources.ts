// What the answer pipeline reads from the rest of the app for each request:
// the wiki routing map and retrieval, the active context profile, the
// interview settings and the response settings. Installed as one object so
// the features that own these can plug in (and tests can script them).
import { getActiveContextProfile } from "@/lib/database/context-profiles";
import { getInterviewSettings, type InterviewSettings } from "@/lib/database/interview-settings";
import { buildContextProfilePrompt, type ProfileDeliveryMode, type ProfilePromptSource } from "@/lib/profiles/prompt";
import type { WikiSearchHit } from "@/lib/wiki/fusion";
import { getWikiIndexRoutingPrompt } from "@/lib/wiki/indexDocument";
import { publishRagSources } from "@/lib/wiki/ragSources";
import { searchWikiForQuery, startWikiSearchReads, type WikiSearchReads } from "@/lib/wiki/search";
import { formatWikiSnippets } from "@/lib/wiki/snippets";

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
  /** `early`: the search's reads when they were started with the answer's (`startWikiSearchReads`). */
  searchWikiForQuery(
    query: string,
    options: { topK: number; documentId?: number },
    early?: WikiSearchReads,
  ): Promise<WikiSearchHit[]>;
  /**
   * Starts the search's reads along with the answer's, before it is known
   * whether and where the search runs, given the answer's settings read.
   * Only the search they were made for has them.
   */
  startWikiSearchReads?(settings: Promise<{ ragEnabled: boolean }>): WikiSearchReads;
  formatWikiSnippets(hits: WikiSearchHit[]): string;
  publishRagSources(hits: WikiSearchHit[]): void;
  getResponseSettings(): ResponseSettings;
}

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

/** The real sources: the wiki, the profile store and the interview settings. */
export const defaultAnswerSources: AnswerSources = {
  getWikiIndexRoutingPrompt,
  getActiveContextProfile,
  buildContextProfilePrompt,
  getInterviewSettings,
  searchWikiForQuery,
  // The settings read given is the real one: plugging in other settings drops these reads.
  startWikiSearchReads: (settings) => startWikiSearchReads(settings as Promise<InterviewSettings>),
  formatWikiSnippets,
  publishRagSources,
  getResponseSettings: readResponseSettings,
};

let sources: AnswerSources = defaultAnswerSources;

export function answerSources(): AnswerSources {
  return sources;
}

/**
 * Plugs in (part of) the sources; `null` restores the defaults. The search's
 * early reads belong to the search and the settings they were made with:
 * plugging in either without them leaves the search without early reads.
 */
export function setAnswerSources(next: Partial<AnswerSources> | null): void {
  if (!next) {
    sources = defaultAnswerSources;
    return;
  }
  sources = { ...defaultAnswerSources, ...next };
  if ((next.searchWikiForQuery || next.getInterviewSettings) && !next.startWikiSearchReads) {
    delete sources.startWikiSearchReads;
  }
}

/** The reads an answer's system prompt is built from, on their way to the core. */
export interface AnswerReads {
  settings: Promise<{ ragEnabled: boolean }>;
  routing: Promise<string>;
  profile: Promise<ContextProfileLike | null>;
  /** The wiki search's own reads, when the search takes early reads. */
  wikiSearch?: WikiSearchReads;
}

/**
 * Starts the reads an answer needs, all at once. Started as soon as the
 * question is known, they are under way while the panel updates (and while
 * the candidate's mic is transcribed); a failure is reported where the read
 * is used.
 */
export function startAnswerReads(): AnswerReads {
  const current = answerSources();
  const settings = current.getInterviewSettings();
  settings.catch(() => {});
  const reads: AnswerReads = {
    settings,
    routing: current.getWikiIndexRoutingPrompt(),
    profile: current.getActiveContextProfile(),
    wikiSearch: current.startWikiSearchReads?.(settings),
  };
  reads.routing.catch(() => {});
  reads.profile.catch(() => {});
  return reads;
}
