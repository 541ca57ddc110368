import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { getActiveContextProfile } from "@/lib/database/context-profiles";
import { emptyResearch, type PrepResearchResponse } from "@/lib/prep/records";
import { fakeBridge } from "@/test/bridge-fake";
import { installSqlCore } from "@/test/sql-fake";
import { resetAgentJobsForTests } from "./agentJob";
import { MESSAGES, WELCOME } from "./agentMachine";
import { useInterviewPrepAgent } from "./useInterviewPrepAgent";

setCoreBridge(fakeBridge);

const JD = "We build reliable payment rails for Europe.";
const STATE_KEY = "quorvel_prep_agent_state";

const RESULT: PrepResearchResponse = {
  ...emptyResearch(),
  company: "Acme",
  role: "SRE",
  company_overview: "Payments.",
  behavioral_questions: ["Why us?"],
};

/** The research command answers when the test says so. */
function pendingResearch() {
  const pending: { resolve: (r: PrepResearchResponse) => void; reject: (e: string) => void }[] = [];
  fakeBridge.on(
    "prep_research_via_backend",
    () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
  );
  return pending;
}

const stored = () => JSON.parse(localStorage.getItem(STATE_KEY) ?? "null");

beforeEach(async () => {
  resetAgentJobsForTests();
  await installSqlCore();
  for (const method of ["warn", "info", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => vi.useRealTimers());

function startAtMaterials() {
  const view = renderHook(() => useInterviewPrepAgent());
  act(() => view.result.current.confirmType("technical"));
  act(() => view.result.current.setJobDescription(JD));
  return view;
}

describe("prep agent controller", () => {
  it("starts fresh with the welcome message and the saved resume", () => {
    localStorage.setItem("quorvel_user_resume", "10 years of Go");
    const { result } = renderHook(() => useInterviewPrepAgent());
    expect(result.current.step).toBe("intent");
    expect(result.current.messages).toEqual([WELCOME]);
    expect(result.current.resume).toBe("10 years of Go");
  });

  it("researches, previews and keeps the result", async () => {
    const pending = pendingResearch();
    const { result } = startAtMaterials();
    act(() => result.current.runResearch());
    expect(result.current).toMatchObject({ step: "research", loading: true });
    await act(async () => pending[0]!.resolve(RESULT));
    expect(result.current).toMatchObject({ step: "review", loading: false, error: null });
    expect(result.current.previewMarkdown).toContain("# Acme — SRE");
    expect(result.current.messages.at(-1)?.content).toBe("Prep ready for Acme.");
    expect(fakeBridge.callsOf("prep_research_via_backend")[0]).toMatchObject({
      request: { job_description: JD, interview_type: "technical", resume: "" },
    });
    await waitFor(() => expect(stored()?.step).toBe("review"));
  });

  it("refuses a 19-character job description and oversized material without calling the service", () => {
    const { result } = startAtMaterials();
    act(() => result.current.setJobDescription("j".repeat(19)));
    act(() => result.current.runResearch());
    expect(result.current).toMatchObject({ step: "materials", error: MESSAGES.jobDescriptionTooShort });
    act(() => result.current.setJobDescription("j".repeat(100_001)));
    act(() => result.current.runResearch());
    expect(result.current.error).toMatch(/^Job description is too long/);
    expect(fakeBridge.callsOf("prep_research_via_backend")).toHaveLength(0);
  });

  it.each([
    ["a service error", "Server error (500): boom", "Server error (500): boom"],
    ["malformed JSON", "Failed to parse prep research response: expected value", "Failed to parse prep research response: expected value"],
    ["a used-up quota", "quota_exceeded", "quota_exceeded"],
    ["a blank failure", "", "Research failed"],
  ])("a research that fails with %s returns to materials with the error and the material", async (_what, failure, shown) => {
    const pending = pendingResearch();
    const { result } = startAtMaterials();
    act(() => result.current.setExtraNotes("my notes"));
    act(() => result.current.runResearch());
    await act(async () => pending[0]!.reject(failure));
    expect(result.current).toMatchObject({ step: "materials", loading: false, error: shown });
    expect(result.current).toMatchObject({ jobDescription: JD, extraNotes: "my notes" });
  });

  it("leaving during research loses nothing: returning shows it running, then its result", async () => {
    const pending = pendingResearch();
    const first = startAtMaterials();
    act(() => first.result.current.runResearch());
    first.unmount();

    const second = renderHook(() => useInterviewPrepAgent());
    expect(second.result.current).toMatchObject({ step: "research", loading: true, canGoForward: false });
    second.unmount();

    // The answer arrives while the page is closed: it goes into the stored state.
    await act(async () => pending[0]!.resolve(RESULT));
    expect(stored()).toMatchObject({ step: "review", research: { company: "Acme" } });

    const third = renderHook(() => useInterviewPrepAgent());
    expect(third.result.current).toMatchObject({ step: "review", loading: false });
    expect(third.result.current.previewMarkdown).toContain("## Company overview");
  });

  it("a research failure while away shows on return", async () => {
    const pending = pendingResearch();
    const first = startAtMaterials();
    act(() => first.result.current.runResearch());
    first.unmount();
    await act(async () => pending[0]!.reject("Failed to make prep research request: timed out"));
    const back = renderHook(() => useInterviewPrepAgent());
    await waitFor(() =>
      expect(back.result.current).toMatchObject({
        step: "materials",
        error: "Failed to make prep research request: timed out",
        jobDescription: JD,
      }),
    );
  });

  it("a one-character instruction fails in the refine call and stays in the list", async () => {
    localStorage.setItem(
      STATE_KEY,
      JSON.stringify({ step: "refine", messages: [], jobDescription: JD, research: RESULT, prepMarkdown: "" }),
    );
    const { result } = renderHook(() => useInterviewPrepAgent());
    expect(result.current).toMatchObject({ step: "refine", canGoForward: false, messages: [WELCOME] });
    act(() => result.current.setInput("x"));
    await act(async () => result.current.sendRefine());
    await waitFor(() => expect(result.current.error).toBe("Tell the agent what to change"));
    expect(result.current.messages.at(-1)).toEqual({ role: "user", content: "x" });
    expect(fakeBridge.callsOf("prep_refine_via_backend")).toHaveLength(0);

    fakeBridge.on("prep_refine_via_backend", (args) => ({
      prep_markdown: `${(args.request as { prep_markdown: string }).prep_markdown}\n\nshorter`,
      model: "m",
      assistant_message: "Trimmed it.",
    }));
    act(() => result.current.setInput("make it shorter"));
    await act(async () => result.current.sendRefine());
    await waitFor(() => expect(result.current.previewMarkdown.endsWith("shorter")).toBe(true));
    expect(result.current.messages.at(-1)?.content).toBe("Trimmed it.");
  });

  it("saves the own prep as the active profile, telling when embeddings were skipped", async () => {
    const { result } = startAtMaterials();
    act(() => result.current.setExtraNotes("Ask about on-call"));
    act(() => result.current.skipResearch());
    expect(result.current.step).toBe("review");
    await act(async () => result.current.saveProfile());
    await waitFor(() => expect(result.current.step).toBe("done"));
    expect(result.current.messages.at(-1)?.content).toBe(MESSAGES.savedFullText);
    const profile = await getActiveContextProfile();
    expect(profile).toMatchObject({ profile_type: "interview_prep", context_strategy: "full", wiki_document_id: null });
    expect(profile?.prep_notes).toContain("Ask about on-call");
  });

  it("stores the state 300 ms after the last change in materials and leaves no key while pristine", () => {
    vi.useFakeTimers();
    const { result, unmount } = renderHook(() => useInterviewPrepAgent());
    act(() => vi.advanceTimersByTime(1000));
    expect(localStorage.getItem(STATE_KEY)).toBeNull();

    act(() => result.current.goToMaterials());
    act(() => vi.advanceTimersByTime(1000));
    act(() => result.current.setJobDescription("abc"));
    act(() => vi.advanceTimersByTime(200));
    act(() => result.current.setJobDescription("abcd"));
    act(() => vi.advanceTimersByTime(200));
    expect(stored()?.jobDescription).toBe("");
    act(() => vi.advanceTimersByTime(100));
    expect(stored()?.jobDescription).toBe("abcd");

    act(() => result.current.setJobDescription("abcde"));
    unmount();
    expect(stored()?.jobDescription).toBe("abcde");
  });
});
