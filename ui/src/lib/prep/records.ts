/** The prep agent's records: research results, the prep session and the agent's working state. */
import type { InterviewType } from "@/lib/prep/interviewTypes";

export interface PrepInterviewQuestion {
  question: string;
  suggested_answer: string;
  technique: string;
}

/** What the AI service's research returns. */
export interface PrepResearchResponse {
  company: string;
  role: string;
  company_overview: string;
  culture_signals: string[];
  behavioral_questions: string[];
  /** May be missing in results stored by earlier versions. */
  interview_questions?: PrepInterviewQuestion[];
  prep_markdown: string;
  model: string;
  web_search_used: boolean;
}

/** A result with nothing found, to build on. */
export function emptyResearch(): PrepResearchResponse {
  return {
    company: "",
    role: "",
    company_overview: "",
    culture_signals: [],
    behavioral_questions: [],
    interview_questions: [],
    prep_markdown: "",
    model: "",
    web_search_used: false,
  };
}

export interface PrepRefineResponse {
  prep_markdown: string;
  model: string;
  assistant_message: string;
}

export interface PrepFetchJdResponse {
  job_description: string;
  source_url: string;
}

export type PrepSessionStatus = "draft" | "researching" | "ready" | "imported";

/** The most recent research run. */
export interface PrepSession {
  id: string;
  interviewType: string;
  jobDescription: string;
  resume: string;
  extraNotes: string;
  status: PrepSessionStatus;
  createdAt: string;
  research?: PrepResearchResponse;
  company?: string;
  role?: string;
}

export const PREP_AGENT_STEPS = ["intent", "materials", "research", "review", "refine", "done"] as const;

export type PrepAgentStep = (typeof PREP_AGENT_STEPS)[number];

export interface PrepChatMessage {
  role: "user" | "assistant";
  content: string;
}

/** The agent's whole working state, kept between visits. */
export interface PrepAgentState {
  step: PrepAgentStep;
  messages: PrepChatMessage[];
  interviewType: InterviewType | null;
  jobDescription: string;
  resume: string;
  extraNotes: string;
  research: PrepResearchResponse | null;
  prepMarkdown: string;
  updatedAt: string;
}

export function isPrepAgentStep(value: unknown): value is PrepAgentStep {
  return typeof value === "string" && (PREP_AGENT_STEPS as readonly string[]).includes(value);
}

/** Position of a step in the fixed order; every "earlier" and "later" compares these. */
export function stepIndex(step: PrepAgentStep): number {
  return PREP_AGENT_STEPS.indexOf(step);
}
