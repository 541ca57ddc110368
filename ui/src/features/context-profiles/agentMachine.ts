/**
 * The prep agent's state and how each event changes it. The controller hook
 * dispatches these events; a call that finishes while the page is closed
 * applies its event to the stored state with the same function.
 */
import type { InterviewType } from "@/lib/prep/interviewTypes";
import { buildOwnPrepMarkdown, buildPrepMarkdownPreview } from "@/lib/prep/markdown";
import {
  PREP_AGENT_STEPS,
  stepIndex,
  type PrepAgentState,
  type PrepAgentStep,
  type PrepChatMessage,
  type PrepResearchResponse,
} from "@/lib/prep/records";

export const WELCOME: PrepChatMessage = {
  role: "assistant",
  content: "Why are you using Quorvel today? Tell me about the interview you are preparing for.",
};

export const MESSAGES = {
  pasteJobDescription: "Paste the job description when you are ready.",
  researching: "Researching company and drafting prep...",
  materialsReady: "Your materials are ready to review.",
  savedFullText: "Saved as active Interview Prep profile (full text — embeddings were skipped).",
  saved: "Saved as active Interview Prep profile.",
  jobDescriptionTooShort: "Job description must be at least 20 characters.",
} as const;

export function prepReadyMessage(company: string): string {
  const name = (company ?? "").trim();
  return `Prep ready for ${name !== "" ? name : "your interview"}.`;
}

export type PersistedAgentState = Omit<PrepAgentState, "updatedAt">;

export interface AgentState extends PersistedAgentState {
  /** The furthest step reached since the page opened. */
  maxStep: PrepAgentStep;
  input: string;
  loading: boolean;
  error: string | null;
}

export type AgentEvent =
  | { type: "setStep"; step: PrepAgentStep }
  | { type: "confirmType"; interviewType: InterviewType }
  | { type: "goToMaterials"; defaultType: InterviewType }
  | { type: "goBack" }
  | { type: "goForward" }
  | { type: "edit"; field: "jobDescription" | "resume" | "extraNotes" | "input"; value: string }
  | { type: "refuse"; error: string }
  | { type: "researchStarted" }
  | { type: "researchSucceeded"; research: PrepResearchResponse }
  | { type: "researchFailed"; error: string }
  | { type: "skipResearch" }
  | { type: "refineStarted"; instruction: string }
  | { type: "refineSucceeded"; prepMarkdown: string; assistantMessage: string }
  | { type: "refineFailed"; error: string }
  | { type: "saveStarted" }
  | { type: "saveSucceeded"; linkedToWiki: boolean }
  | { type: "saveFailed"; error: string };

/** A fresh agent: the landing step with the welcome message. */
export function initialAgentState(resume = ""): AgentState {
  return fromPersisted({
    step: "intent",
    messages: [WELCOME],
    interviewType: null,
    jobDescription: "",
    resume,
    extraNotes: "",
    research: null,
    prepMarkdown: "",
  });
}

export function fromPersisted(state: PersistedAgentState): AgentState {
  return { ...state, maxStep: state.step, input: "", loading: false, error: null };
}

export function toPersisted(state: AgentState): PersistedAgentState {
  return {
    step: state.step,
    messages: state.messages,
    interviewType: state.interviewType,
    jobDescription: state.jobDescription,
    resume: state.resume,
    extraNotes: state.extraNotes,
    research: state.research,
    prepMarkdown: state.prepMarkdown,
  };
}

function optional(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed === "" ? undefined : trimmed;
}

/** The material as the service calls and the builders take it: trimmed, optional parts absent when empty. */
export function materialOf(state: Pick<AgentState, "jobDescription" | "resume" | "extraNotes">) {
  return {
    jobDescription: state.jobDescription.trim(),
    resume: optional(state.resume),
    notes: optional(state.extraNotes),
  };
}

/** The document shown and refined: the current one, else the one the research result gives. */
export function previewMarkdownOf(state: PersistedAgentState): string {
  if (state.prepMarkdown.trim() !== "") return state.prepMarkdown;
  if (state.research) return buildPrepMarkdownPreview(materialOf(state), state.research);
  return "";
}

function isLater(a: PrepAgentStep, b: PrepAgentStep): boolean {
  return stepIndex(a) > stepIndex(b);
}

export function canGoBack(state: Pick<AgentState, "step">): boolean {
  return isLater(state.step, "intent");
}

export function canGoForward(state: Pick<AgentState, "step" | "maxStep">): boolean {
  return isLater(state.maxStep, state.step);
}

/** Shows `step` and raises the furthest step reached. */
function advance(state: AgentState, step: PrepAgentStep): AgentState {
  return { ...state, step, maxStep: isLater(step, state.maxStep) ? step : state.maxStep };
}

function say(state: AgentState, role: PrepChatMessage["role"], content: string): AgentState {
  return { ...state, messages: [...state.messages, { role, content }] };
}

export function reduceAgent(state: AgentState, event: AgentEvent): AgentState {
  switch (event.type) {
    case "setStep":
      return { ...state, step: event.step };
    case "confirmType":
      return advance(say({ ...state, interviewType: event.interviewType }, "assistant", MESSAGES.pasteJobDescription), "materials");
    case "goToMaterials":
      return advance({ ...state, interviewType: state.interviewType ?? event.defaultType }, "materials");
    case "goBack":
      return canGoBack(state) ? { ...state, step: PREP_AGENT_STEPS[stepIndex(state.step) - 1]! } : state;
    case "goForward":
      return canGoForward(state) ? { ...state, step: PREP_AGENT_STEPS[stepIndex(state.step) + 1]! } : state;
    case "edit":
      return { ...state, [event.field]: event.value };
    case "refuse":
      return { ...state, error: event.error };
    case "researchStarted":
      return say(advance({ ...state, error: null, loading: true }, "research"), "assistant", MESSAGES.researching);
    case "researchSucceeded": {
      const prepMarkdown = buildPrepMarkdownPreview(materialOf(state), event.research);
      const next = { ...state, research: event.research, prepMarkdown, loading: false };
      return advance(say(next, "assistant", prepReadyMessage(event.research.company)), "review");
    }
    case "researchFailed":
      return { ...state, error: event.error, step: "materials", loading: false };
    case "skipResearch": {
      const prepMarkdown = buildOwnPrepMarkdown(materialOf(state));
      return advance(say({ ...state, prepMarkdown, error: null }, "assistant", MESSAGES.materialsReady), "review");
    }
    case "refineStarted":
      return say({ ...state, error: null, loading: true, input: "" }, "user", event.instruction);
    case "refineSucceeded":
      return say({ ...state, prepMarkdown: event.prepMarkdown, loading: false }, "assistant", event.assistantMessage);
    case "refineFailed":
      return { ...state, error: event.error, loading: false };
    case "saveStarted":
      return { ...state, loading: true, error: null };
    case "saveSucceeded": {
      const message = event.linkedToWiki ? MESSAGES.saved : MESSAGES.savedFullText;
      return advance(say({ ...state, loading: false }, "assistant", message), "done");
    }
    case "saveFailed":
      return { ...state, error: event.error, loading: false };
  }
}
