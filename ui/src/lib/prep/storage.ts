/** Where the prep agent and the first-run wizard keep their choices and work: the settings store. */
import { isInterviewType, type InterviewType } from "@/lib/prep/interviewTypes";
import {
  isPrepAgentStep,
  type PrepAgentState,
  type PrepChatMessage,
  type PrepResearchResponse,
  type PrepSession,
} from "@/lib/prep/records";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { isPlainObject, parseJsonOrUndefined, safeLocalStorage } from "@/lib/settings/safe-storage";

export type UseCase = "interview" | "other";

export function getUseCase(): UseCase | undefined {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.USE_CASE);
  return stored === "interview" || stored === "other" ? stored : undefined;
}

export function setUseCase(useCase: UseCase): void {
  safeLocalStorage.setItem(STORAGE_KEYS.USE_CASE, useCase);
}

export function getInterviewType(): InterviewType | undefined {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.INTERVIEW_TYPE);
  return isInterviewType(stored) ? stored : undefined;
}

export function setInterviewType(type: InterviewType): void {
  safeLocalStorage.setItem(STORAGE_KEYS.INTERVIEW_TYPE, type);
}

// ---- prep session ----

export function newSessionId(now: number = Date.now()): string {
  return `prep_${now}_${Math.random().toString(36).slice(2, 9)}`;
}

export function getPrepSession(): PrepSession | undefined {
  const parsed = parseJsonOrUndefined(safeLocalStorage.getItem(STORAGE_KEYS.PREP_SESSION));
  return isPlainObject(parsed) ? (parsed as unknown as PrepSession) : undefined;
}

export function savePrepSession(session: PrepSession): void {
  safeLocalStorage.setItem(STORAGE_KEYS.PREP_SESSION, JSON.stringify(session));
}

export function createPrepSession(input: {
  interviewType: string;
  jobDescription?: string;
  resume?: string;
  extraNotes?: string;
}): PrepSession {
  const session: PrepSession = {
    id: newSessionId(),
    interviewType: input.interviewType,
    jobDescription: input.jobDescription ?? "",
    resume: input.resume ?? "",
    extraNotes: input.extraNotes ?? "",
    status: "draft",
    createdAt: new Date().toISOString(),
  };
  savePrepSession(session);
  return session;
}

/** Merges `fields` over the stored session; nothing happens without one. */
export function updatePrepSession(fields: Partial<PrepSession>): PrepSession | undefined {
  const current = getPrepSession();
  if (!current) return undefined;
  const next = { ...current, ...fields };
  savePrepSession(next);
  return next;
}

export function attachPrepResearch(research: PrepResearchResponse): PrepSession | undefined {
  return updatePrepSession({ research, company: research.company, role: research.role, status: "ready" });
}

export function markPrepSessionImported(): PrepSession | undefined {
  return updatePrepSession({ status: "imported" });
}

// ---- agent state ----

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isMessage(value: unknown): value is PrepChatMessage {
  return (
    isPlainObject(value) && (value.role === "user" || value.role === "assistant") && typeof value.content === "string"
  );
}

/**
 * The stored agent state, or null. A stored value that is not JSON, names
 * no known step or has no message list is removed.
 */
export function getPrepAgentState(): PrepAgentState | null {
  const raw = safeLocalStorage.getItem(STORAGE_KEYS.PREP_AGENT_STATE);
  if (raw === null) return null;
  const parsed = parseJsonOrUndefined(raw);
  if (!isPlainObject(parsed) || !isPrepAgentStep(parsed.step) || !Array.isArray(parsed.messages)) {
    clearPrepAgentState();
    return null;
  }
  const research = isPlainObject(parsed.research) ? (parsed.research as unknown as PrepResearchResponse) : null;
  return {
    step: parsed.step === "research" && !research ? "materials" : parsed.step,
    messages: parsed.messages.filter(isMessage).map((m) => ({ role: m.role, content: m.content })),
    interviewType: isInterviewType(parsed.interviewType) ? parsed.interviewType : null,
    jobDescription: text(parsed.jobDescription),
    resume: text(parsed.resume),
    extraNotes: text(parsed.extraNotes),
    research,
    prepMarkdown: text(parsed.prepMarkdown),
    updatedAt: typeof parsed.updatedAt === "string" ? parsed.updatedAt : new Date().toISOString(),
  };
}

/** True for a state that holds nothing worth keeping. */
export function isPristineAgentState(state: Omit<PrepAgentState, "updatedAt">): boolean {
  const blank = (value: string) => value.trim() === "";
  return (
    state.step === "intent" &&
    state.interviewType === null &&
    state.messages.length <= 1 &&
    blank(state.jobDescription) &&
    blank(state.resume) &&
    blank(state.extraNotes) &&
    blank(state.prepMarkdown) &&
    state.research === null
  );
}

/** Stores the state with the current time; a pristine state removes the key instead. */
export function savePrepAgentState(state: Omit<PrepAgentState, "updatedAt">): void {
  if (isPristineAgentState(state)) {
    clearPrepAgentState();
    return;
  }
  const stored: PrepAgentState = { ...state, updatedAt: new Date().toISOString() };
  safeLocalStorage.setItem(STORAGE_KEYS.PREP_AGENT_STATE, JSON.stringify(stored));
}

export function clearPrepAgentState(): void {
  safeLocalStorage.removeItem(STORAGE_KEYS.PREP_AGENT_STATE);
}
