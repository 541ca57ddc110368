import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { interviewTypeLabel, isInterviewType } from "@/lib/prep/interviewTypes";
import {
  buildOwnPrepMarkdown,
  buildPrepMarkdownFromResearch,
  buildPrepMarkdownPreview,
  mergeUploadedText,
} from "@/lib/prep/markdown";
import { emptyResearch, type PrepAgentState, type PrepResearchResponse } from "@/lib/prep/records";
import {
  completeHrPrepImport,
  fetchJobDescriptionFromUrl,
  researchHrPrep,
  runPrepRefine,
  runPrepResearch,
} from "@/lib/prep/service";
import {
  getInterviewType,
  getPrepAgentState,
  getPrepSession,
  getUseCase,
  newSessionId,
  savePrepAgentState,
} from "@/lib/prep/storage";
import { setWikiDocumentIngest } from "@/lib/profiles/import";
import { fakeBridge } from "@/test/bridge-fake";
import { installSqlCore } from "@/test/sql-fake";

setCoreBridge(fakeBridge);

beforeEach(() => {
  fakeBridge.reset();
  for (const method of ["warn", "info", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => setWikiDocumentIngest(null));

function research(over: Partial<PrepResearchResponse> = {}): PrepResearchResponse {
  return { ...emptyResearch(), model: "m", web_search_used: true, ...over };
}

const JD = "We build reliable payment rails for Europe.";

describe("the prep document built from research", () => {
  it.each([
    {
      what: "the service's own document, trimmed, with the notes appended when it lacks them",
      material: { jobDescription: JD, notes: "  Ask about on-call  " },
      result: research({ prep_markdown: "\n# Written\nbody\n" }),
      expected: "# Written\nbody\n\n## Additional notes\n\nAsk about on-call",
    },
    {
      what: "the service's own document already holding the notes' first 80 characters",
      material: { jobDescription: JD, notes: `${"n".repeat(80)} and more` },
      result: research({ prep_markdown: `# Written\n${"n".repeat(80)}` }),
      expected: `# Written\n${"n".repeat(80)}`,
    },
    {
      what: "partial material: only the title and the job description",
      material: { jobDescription: `  ${JD}  ` },
      result: research({ company: "Acme" }),
      expected: `# Interview prep\n\n## Job description\n\n${JD}`,
    },
    {
      what: "full material: every section, questions with answers win over behavioural ones",
      material: { jobDescription: JD, resume: "10 years Go", notes: "Bring questions" },
      result: research({
        company: "Acme",
        role: "SRE",
        company_overview: " Payments. ",
        culture_signals: ["ownership", " candour"],
        behavioral_questions: ["Tell me about a conflict."],
        interview_questions: [
          { question: " Why us? ", suggested_answer: " Mission. ", technique: " STAR " },
          { question: "Weakness?", suggested_answer: "Delegation.", technique: "  " },
        ],
      }),
      expected: [
        "# Acme — SRE",
        "",
        "## Job description",
        "",
        JD,
        "",
        "## Resume",
        "",
        "10 years Go",
        "",
        "## Additional notes",
        "",
        "Bring questions",
        "",
        "## Company overview",
        "",
        "Payments.",
        "",
        "## Culture signals",
        "",
        "- ownership",
        "-  candour",
        "",
        "## Likely HR Interview Questions & Suggested Answers",
        "",
        "### Q1: Why us?",
        "",
        "**Suggested answer:** Mission.",
        "",
        "**Technique:** STAR",
        "",
        "### Q2: Weakness?",
        "",
        "**Suggested answer:** Delegation.",
        "",
      ].join("\n"),
    },
    {
      what: "behavioural questions when the result has no questions with answers",
      material: { jobDescription: JD },
      result: research({ behavioral_questions: ["A", "B"], interview_questions: undefined }),
      expected: `# Interview prep\n\n## Job description\n\n${JD}\n\n## Likely HR / behavioral questions\n\n1. A\n2. B`,
    },
  ])("$what", ({ material, result, expected }) => {
    expect(buildPrepMarkdownFromResearch(material, result)).toBe(expected);
    expect(buildPrepMarkdownPreview(material, result)).toBe(expected);
  });

  it("builds the own-prep document from what is given", () => {
    expect(buildOwnPrepMarkdown({ jobDescription: " JD ", notes: "N" })).toBe("## Job Description\n\nJD\n\n## Notes\n\nN");
    expect(buildOwnPrepMarkdown({ jobDescription: "", resume: " ", notes: "" })).toBe(
      "## My Interview Prep\n\n(No materials provided)",
    );
  });

  it.each([
    ["current", "   ", "notes.md", "current"],
    ["  ", " upload ", "notes.md", "upload"],
    [" current ", " upload ", "notes.md", "current\n\n<!-- notes.md -->\nupload"],
    ["c", "u", "x --> <script>&\n.md", "c\n\n<!-- x --&gt; &lt;script&gt;&amp; .md -->\nu"],
    ["c", "u", "a--!>b.md", "c\n\n<!-- a--!&gt;b.md -->\nu"],
  ])("merges an upload into %j", (current, uploaded, name, expected) => {
    expect(mergeUploadedText(current, uploaded, name)).toBe(expected);
  });
});

describe("stored choices and state", () => {
  const state = (over: Partial<PrepAgentState> = {}): PrepAgentState => ({
    step: "review",
    messages: [{ role: "assistant", content: "hi" }],
    interviewType: "technical",
    jobDescription: JD,
    resume: "cv",
    extraNotes: "",
    research: research({ company: "Acme" }),
    prepMarkdown: "# doc",
    updatedAt: "2030-01-01T00:00:00.000Z",
    ...over,
  });

  it("round-trips the agent state and removes a pristine one", () => {
    savePrepAgentState(state());
    const back = getPrepAgentState();
    expect({ ...back, updatedAt: "x" }).toEqual({ ...state(), updatedAt: "x" });

    savePrepAgentState(
      state({ step: "intent", interviewType: null, jobDescription: " ", resume: "", prepMarkdown: "", research: null }),
    );
    expect(localStorage.getItem("quorvel_prep_agent_state")).toBeNull();
  });

  it.each([
    ["text that is not JSON", "{oops", null],
    ["an unknown step", JSON.stringify({ step: "lost", messages: [] }), null],
    ["messages that are not a list", JSON.stringify({ step: "review", messages: "x" }), null],
  ])("drops %s and removes the key", (_what, raw, expected) => {
    localStorage.setItem("quorvel_prep_agent_state", raw);
    expect(getPrepAgentState()).toBe(expected);
    expect(localStorage.getItem("quorvel_prep_agent_state")).toBeNull();
  });

  it("repairs fields one by one", () => {
    localStorage.setItem(
      "quorvel_prep_agent_state",
      JSON.stringify({
        step: "research",
        messages: [{ role: "system", content: "x" }, { role: "user", content: 3 }, { role: "user", content: "ok" }],
        interviewType: "astrology",
        resume: 5,
      }),
    );
    const restored = getPrepAgentState()!;
    expect(restored).toMatchObject({
      step: "materials",
      messages: [{ role: "user", content: "ok" }],
      interviewType: null,
      jobDescription: "",
      resume: "",
      research: null,
    });
    expect(Date.parse(restored.updatedAt)).not.toBeNaN();
  });

  it("reads the use case and interview type only when valid", () => {
    localStorage.setItem("quorvel_use_case", "dating");
    localStorage.setItem("quorvel_interview_type", "constructor");
    expect(getUseCase()).toBeUndefined();
    expect(getInterviewType()).toBeUndefined();
    localStorage.setItem("quorvel_use_case", "other");
    localStorage.setItem("quorvel_interview_type", "phone");
    expect(getUseCase()).toBe("other");
    expect(getInterviewType()).toBe("phone");
    expect(isInterviewType("toString")).toBe(false);
    expect(interviewTypeLabel("marketing")).toBe("Marketing interview / meeting");
    expect(interviewTypeLabel("other")).toBe("other");
    expect(newSessionId(42)).toMatch(/^prep_42_[0-9a-z]{0,7}$/);
  });
});

describe("calls to the AI service", () => {
  it("refuses short or oversized material before sending", async () => {
    await expect(runPrepResearch({ jobDescription: `  ${"j".repeat(19)}  ` })).rejects.toThrow(
      "Job description must be at least 20 characters",
    );
    await expect(runPrepResearch({ jobDescription: JD, resume: "r".repeat(100_001) })).rejects.toThrow(
      "Resume is too long (100,001 characters); keep it under 100,000.",
    );
    await expect(runPrepRefine("short", "make it better")).rejects.toThrow("Prep document is too short to refine");
    await expect(runPrepRefine("d".repeat(20), " x ")).rejects.toThrow("Tell the agent what to change");
    await expect(fetchJobDescriptionFromUrl("   ")).rejects.toThrow("Enter a job posting URL");
    expect(fakeBridge.calls).toHaveLength(0);
  });

  it("sends the research request and maps failures", async () => {
    fakeBridge.on("prep_research_via_backend", () => research({ company: "Acme" }));
    await runPrepResearch({ jobDescription: ` ${"j".repeat(20)} `, notes: " n " });
    expect(fakeBridge.callsOf("prep_research_via_backend")[0]).toEqual({
      request: {
        job_description: "j".repeat(20),
        resume: "",
        extra_notes: "n",
        interview_type: "hr",
        company_hint: "",
        use_web_search: true,
        user_intent: "",
      },
    });
    fakeBridge.on("prep_research_via_backend", () => {
      throw "quota_exceeded";
    });
    await expect(runPrepResearch({ jobDescription: JD })).rejects.toMatchObject({
      name: "QuotaExceededError",
      message: "quota_exceeded",
    });
    fakeBridge.on("prep_refine_via_backend", () => {
      throw "Failed to parse prep response: missing field `prep_markdown`";
    });
    await expect(runPrepRefine("d".repeat(20), "shorter")).rejects.toThrow(
      "Failed to parse prep response: missing field `prep_markdown`",
    );
  });

  it("records a research run in the prep session", async () => {
    let release!: (value: PrepResearchResponse) => void;
    fakeBridge.on("prep_research_via_backend", () => new Promise((r) => (release = r)));
    const run = researchHrPrep({ jobDescription: JD, resume: "cv", interviewType: "technical" });
    await Promise.resolve();
    expect(getPrepSession()).toMatchObject({ status: "researching", interviewType: "technical", resume: "cv" });
    const first = getPrepSession()!.id;
    release(research({ company: "Acme", role: "SRE" }));
    await run;
    expect(getPrepSession()).toMatchObject({ id: first, status: "ready", company: "Acme", role: "SRE" });

    fakeBridge.on("prep_research_via_backend", () => {
      throw "Server error (500): boom";
    });
    await expect(researchHrPrep({ jobDescription: JD })).rejects.toThrow("Server error (500): boom");
    expect(getPrepSession()).toMatchObject({ status: "researching", interviewType: "hr" });
    expect(getPrepSession()!.id).not.toBe(first);
  });

  it("imports the researched document as the active profile", async () => {
    await installSqlCore();
    const ingest = vi.fn(async () => ({ documentId: 5, chunkCount: 2 }));
    setWikiDocumentIngest(ingest);
    localStorage.setItem("quorvel_prep_session", JSON.stringify({ id: "s", status: "ready" }));

    const profile = await completeHrPrepImport(
      { jobDescription: JD, notes: "N" },
      research({ company: "Acme", role: "SRE" }),
      false,
    );
    expect(ingest).toHaveBeenCalledWith(expect.objectContaining({ title: "Acme — SRE", sourceName: "Acme-prep.md" }));
    expect(profile).toMatchObject({ name: "Acme — SRE", is_active: 1, wiki_document_id: 5, context_strategy: "rag" });
    expect(getPrepSession()?.status).toBe("imported");
  });
});
