import { describe, expect, it } from "vitest";
import { emptyResearch, type PrepResearchResponse } from "@/lib/prep/records";
import {
  canGoBack,
  canGoForward,
  initialAgentState,
  MESSAGES,
  previewMarkdownOf,
  reduceAgent,
  WELCOME,
  type AgentEvent,
  type AgentState,
} from "./agentMachine";

const JD = "We build reliable payment rails for Europe.";

const RESULT: PrepResearchResponse = { ...emptyResearch(), company: "Acme", role: "SRE" };

function at(over: Partial<AgentState>): AgentState {
  return { ...initialAgentState(), jobDescription: JD, ...over };
}

const said = (s: AgentState) => s.messages.slice(1).map((m) => `${m.role}: ${m.content}`);

describe("prep agent step machine", () => {
  it.each<{ what: string; from: Partial<AgentState>; events: AgentEvent[]; expect: Partial<AgentState>; messages?: string[] }>([
    {
      what: "picking a type moves to materials with the prompt to paste",
      from: {},
      events: [{ type: "confirmType", interviewType: "technical" }],
      expect: { step: "materials", maxStep: "materials", interviewType: "technical" },
      messages: [`assistant: ${MESSAGES.pasteJobDescription}`],
    },
    {
      what: "picking a path keeps a chosen type and sets the default otherwise",
      from: { interviewType: "phone" },
      events: [{ type: "goToMaterials", defaultType: "hr" }],
      expect: { step: "materials", interviewType: "phone" },
      messages: [],
    },
    {
      what: "a research run ends in review with the built document",
      from: { step: "materials", maxStep: "materials", interviewType: "hr" },
      events: [{ type: "researchStarted" }, { type: "researchSucceeded", research: RESULT }],
      expect: { step: "review", maxStep: "review", loading: false, research: RESULT, error: null },
      messages: [`assistant: ${MESSAGES.researching}`, "assistant: Prep ready for Acme."],
    },
    {
      what: "a failed research returns to materials with the error and keeps the material",
      from: { step: "materials", maxStep: "materials", resume: "cv" },
      events: [{ type: "researchStarted" }, { type: "researchFailed", error: "Server error (500): boom" }],
      expect: { step: "materials", maxStep: "research", loading: false, error: "Server error (500): boom", resume: "cv", jobDescription: JD },
    },
    {
      what: "a restart after a failure clears the error and researches again",
      from: { step: "materials", maxStep: "research", error: "Research failed" },
      events: [{ type: "researchStarted" }, { type: "researchSucceeded", research: { ...RESULT, company: " " } }],
      expect: { step: "review", error: null },
      messages: [`assistant: ${MESSAGES.researching}`, "assistant: Prep ready for your interview."],
    },
    {
      what: "the own-prep path goes straight to review with the user's material",
      from: { step: "materials", maxStep: "materials", extraNotes: "my notes" },
      events: [{ type: "skipResearch" }],
      expect: { step: "review", maxStep: "review", prepMarkdown: `## Job Description\n\n${JD}\n\n## Notes\n\nmy notes` },
      messages: [`assistant: ${MESSAGES.materialsReady}`],
    },
    {
      what: "refine keeps the step, adds both sides of the exchange and replaces the document",
      from: { step: "refine", maxStep: "review", prepMarkdown: "# old", input: " shorter " },
      events: [
        { type: "refineStarted", instruction: "shorter" },
        { type: "refineSucceeded", prepMarkdown: "# new", assistantMessage: "Done." },
      ],
      expect: { step: "refine", prepMarkdown: "# new", input: "", loading: false },
      messages: ["user: shorter", "assistant: Done."],
    },
    {
      what: "a failed refine keeps the instruction in the list and the document",
      from: { step: "refine", maxStep: "review", prepMarkdown: "# old" },
      events: [{ type: "refineStarted", instruction: "x" }, { type: "refineFailed", error: "Tell the agent what to change" }],
      expect: { step: "refine", prepMarkdown: "# old", error: "Tell the agent what to change" },
      messages: ["user: x"],
    },
    {
      what: "saving ends in done, telling when embeddings were skipped",
      from: { step: "review", maxStep: "review" },
      events: [{ type: "saveStarted" }, { type: "saveSucceeded", linkedToWiki: false }],
      expect: { step: "done", maxStep: "done", loading: false },
      messages: [`assistant: ${MESSAGES.savedFullText}`],
    },
    {
      what: "a failed save stays in review",
      from: { step: "review", maxStep: "review" },
      events: [{ type: "saveStarted" }, { type: "saveFailed", error: "Save failed" }],
      expect: { step: "review", error: "Save failed", loading: false },
    },
    {
      what: "back and forward move one step within what was reached",
      from: { step: "review", maxStep: "review" },
      events: [{ type: "goBack" }, { type: "goBack" }, { type: "goForward" }],
      expect: { step: "research", maxStep: "review" },
    },
    {
      what: "forward never passes the furthest step; back stops at intent",
      from: { step: "intent", maxStep: "intent" },
      events: [{ type: "goForward" }, { type: "goBack" }],
      expect: { step: "intent" },
    },
    {
      what: "showing refine moves the step alone",
      from: { step: "review", maxStep: "review" },
      events: [{ type: "setStep", step: "refine" }],
      expect: { step: "refine", maxStep: "review" },
    },
  ])("$what", ({ from, events, expect: expected, messages }) => {
    const end = events.reduce(reduceAgent, at(from));
    expect(end).toMatchObject(expected);
    if (messages) expect(said(end)).toEqual(messages);
    expect(end.messages[0]).toEqual(WELCOME);
  });

  it("offers back after intent and forward only below the furthest step", () => {
    expect(canGoBack(at({ step: "intent" }))).toBe(false);
    expect(canGoBack(at({ step: "materials" }))).toBe(true);
    expect(canGoForward(at({ step: "refine", maxStep: "review" }))).toBe(false);
    expect(canGoForward(at({ step: "materials", maxStep: "done" }))).toBe(true);
  });

  it("previews the current document, else the research result's, else nothing", () => {
    expect(previewMarkdownOf(at({ prepMarkdown: "# mine", research: RESULT }))).toBe("# mine");
    expect(previewMarkdownOf(at({ research: RESULT }))).toBe(`# Acme — SRE\n\n## Job description\n\n${JD}`);
    expect(previewMarkdownOf(at({}))).toBe("");
  });
});
