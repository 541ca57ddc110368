import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { getActiveContextProfile } from "@/lib/database/context-profiles";
import { parseLlmPrepJson, parsePrepDocument, PREP_PARSE_SYSTEM_PROMPT } from "@/lib/profiles/aiParse";
import { importPrepMarkdownProfile, setWikiDocumentIngest } from "@/lib/profiles/import";
import { classifySection, parsePrepMarkdown } from "@/lib/profiles/parse";
import {
  buildContextProfilePrompt,
  INTERVIEW_DELIVERY_INSTRUCTIONS,
  resolveContextStrategy,
  resolveProfileDeliveryMode,
} from "@/lib/profiles/prompt";
import { fakeBridge } from "@/test/bridge-fake";
import { installSqlCore } from "@/test/sql-fake";

setCoreBridge(fakeBridge);

beforeEach(async () => {
  await installSqlCore();
  for (const method of ["warn", "info", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => setWikiDocumentIngest(null));

/** The AI service answers every chat request with `answer`, streamed as one piece. */
function modelAnswers(answer: string | Error) {
  const bodies: unknown[] = [];
  fakeBridge.on("chat_stream_via_backend", (args) => {
    bodies.push(args.requestBody);
    if (answer instanceof Error) throw answer.message;
    fakeBridge.fire("chat_stream_chunk", answer);
    return answer;
  });
  return bodies;
}

describe("reading a prep document by its headings", () => {
  it.each([
    {
      what: "no headings: the whole text is notes, the name comes from the file",
      text: "Just some notes\nabout the call.",
      file: "Acme Onsite.MD",
      expected: { name: "Acme Onsite", prep_notes: "Just some notes\nabout the call.", job_description: "", resume: "" },
    },
    {
      what: "known headings fill their fields; an unknown one joins the notes with its heading",
      text: "# Acme — SRE\n\n## Role & company\nRuns clusters\n\n## Experience\n10 years\n\n## Questions\nWhy us?\n\n## Misc\nParking at the back",
      expected: {
        name: "Acme — SRE",
        job_description: "Runs clusters",
        resume: "10 years",
        prep_notes: "Why us?\n\n## Misc\n\nParking at the back",
      },
    },
    {
      what: "text before the first heading is in no field; a level-4 heading stays in its section",
      text: "intro line\n## JD\nBuild things\n#### Detail\nmore",
      expected: { name: "Interview prep", job_description: "Build things\n#### Detail\nmore", prep_notes: "" },
    },
    {
      what: "a later section with the same heading replaces the earlier text",
      text: "## Notes\nfirst\n## Resume\ncv\n## Notes\nsecond",
      expected: { prep_notes: "second", resume: "cv" },
    },
    {
      what: "headings that classify nothing and hold nothing leave the whole text as notes",
      text: "## Empty\n\n## Also empty\r\n",
      expected: { prep_notes: "## Empty\n\n## Also empty" },
    },
  ])("$what", ({ text, file, expected }) => {
    expect(parsePrepMarkdown(text, file)).toMatchObject({ parsedWith: "heuristic", ...expected });
  });

  it.each([
    ["Job Description", "job_description"],
    ["The role", "job_description"],
    ["CV highlights", "resume"],
    ["Q&A", "prep_notes"],
    ["Company intel", "prep_notes"],
    ["Roles we skip", null],
    ["Jdx", null],
    ["Additional notes", null],
  ])("heading %j feeds %j", (heading, field) => {
    expect(classifySection(heading)).toBe(field);
  });

  it("recommends full up to 40,000 characters and rag above, and cuts long names", () => {
    expect(parsePrepMarkdown("x".repeat(40_000)).recommendedStrategy).toBe("full");
    expect(parsePrepMarkdown("x".repeat(40_001)).recommendedStrategy).toBe("rag");
    expect(parsePrepMarkdown(`# ${"n".repeat(200)}\n## JD\nx`).name).toHaveLength(120);
  });
});

describe("reading a prep document with the model", () => {
  const DOC = "# Heading name\n## JD\nheuristic jd\n## Resume\nheuristic cv\n## Notes\nnotes";

  it("merges the model's fields over the heading-based reading", async () => {
    const bodies = modelAnswers(
      '```json\n{"profile_name":" Acme — SRE ","company":"Acme","role":"SRE","interviewer":"Dana","job_description":"","resume":"model cv","interview_brief":"Two rounds."}\n```',
    );
    const parsed = await parsePrepDocument(DOC, "acme.md");
    expect(parsed).toMatchObject({
      name: "Acme — SRE",
      company: "Acme",
      job_description: "heuristic jd",
      resume: "model cv",
      prep_notes: "notes",
      interview_brief: "Two rounds. Interviewer: Dana",
      parsedWith: "llm",
    });
    const body = bodies[0] as { messages: { role: string; content: unknown }[] };
    expect(body.messages[0]).toEqual({ role: "system", content: PREP_PARSE_SYSTEM_PROMPT });
    expect(JSON.stringify(body.messages[1])).toContain("File name: acme.md\\n\\n---\\n\\n# Heading name");
  });

  it.each([
    ["prose instead of JSON", "I cannot help with that."],
    ["JSON without a profile name", '{"company":"Acme"}'],
    ["an empty answer", "   "],
    ["a failed request", new Error("quota_exceeded")],
  ])("falls back to the headings on %s", async (_what, answer) => {
    modelAnswers(answer);
    const parsed = await parsePrepDocument(DOC);
    expect(parsed).toMatchObject({ name: "Heading name", job_description: "heuristic jd", parsedWith: "heuristic" });
  });

  it("reads only the span between the first { and the last }", () => {
    expect(parseLlmPrepJson('noise {"profile_name":"P","role":"R"} tail').role).toBe("R");
    expect(() => parseLlmPrepJson("no json")).toThrow("Model did not return JSON");
  });

  it("truncates what it sends past 55,000 characters", async () => {
    const bodies = modelAnswers('{"profile_name":"P"}');
    await parsePrepDocument("y".repeat(60_000));
    const text = JSON.stringify(bodies[0]);
    expect(text).toContain("[Document truncated for parsing — full text is still stored for the interview.]");
    expect(text).toContain("File name: prep.md");
    expect(text).not.toContain("y".repeat(55_001));
  });
});

describe("the profile block of the system prompt", () => {
  const profile = {
    name: "Acme",
    job_description: " JD ",
    resume: "",
    prep_notes: "Notes",
    wiki_document_id: null,
    context_strategy: "auto",
  };

  it("names the fields by mode and leaves out empty ones", () => {
    expect(buildContextProfilePrompt(profile, "full")).toBe(
      `${INTERVIEW_DELIVERY_INSTRUCTIONS}\n\nActive interview: Acme\n\nRole & company context:\nJD\n\nFull prep document:\nNotes`,
    );
    const rag = buildContextProfilePrompt(profile, "rag");
    expect(rag).toContain("A large prep document is linked to this profile.");
    expect(rag.endsWith("Role & company context:\nJD\n\nNotes:\nNotes")).toBe(true);
    expect(INTERVIEW_DELIVERY_INSTRUCTIONS.split("\n")).toHaveLength(17);
  });

  it.each([
    [{ context_strategy: "rag" }, "rag"],
    [{ context_strategy: "full", wiki_document_id: 4 }, "full"],
    [{ wiki_document_id: 4 }, "rag"],
    [{ prep_notes: "x".repeat(40_001) }, "rag"],
    [{ prep_notes: "x".repeat(40_000) }, "full"],
  ])("delivers %j as %s", (over, mode) => {
    expect(resolveProfileDeliveryMode({ ...profile, job_description: "", prep_notes: "", ...over })).toBe(mode);
  });

  it("resolves requested strategies", () => {
    expect(resolveContextStrategy("full", 1e6)).toBe("full");
    expect(resolveContextStrategy("rag", 1)).toBe("rag");
    expect(resolveContextStrategy("auto", 40_001)).toBe("rag");
  });
});

describe("importing a prep document as the active profile", () => {
  const big = `# Big prep\n## JD\nrole\n## Notes\n${"z".repeat(60_000)}`;

  it("indexes a large document in the wiki and links it (strategy auto)", async () => {
    const ingest = vi.fn(async () => ({ documentId: 41, chunkCount: 30 }));
    setWikiDocumentIngest(ingest);
    const profile = await importPrepMarkdownProfile({
      content: big,
      fileName: "big.md",
      contextStrategy: "auto",
      useLlmParse: false,
    });
    expect(ingest).toHaveBeenCalledWith({ title: "Big prep", sourceName: "big.md", content: big });
    expect(profile).toMatchObject({
      name: "Big prep",
      is_active: 1,
      wiki_document_id: 41,
      context_strategy: "auto",
      profile_type: "interview_prep",
      prep_notes: "",
      job_description: "role",
    });
    expect(resolveProfileDeliveryMode(profile)).toBe("rag");
  });

  it("stores the whole document as notes with strategy full, and when indexing fails", async () => {
    const full = await importPrepMarkdownProfile({ content: big, contextStrategy: "full", useLlmParse: false });
    expect(full).toMatchObject({ context_strategy: "full", wiki_document_id: null, prep_notes: big });

    setWikiDocumentIngest(async () => {
      throw new Error("no embeddings");
    });
    const fallback = await importPrepMarkdownProfile({ content: big, contextStrategy: "rag", useLlmParse: false });
    expect(fallback).toMatchObject({ context_strategy: "full", wiki_document_id: null, prep_notes: big });
    expect(console.info).toHaveBeenCalledWith("Embeddings unavailable — saved with full prep text instead of RAG index.");
    expect((await getActiveContextProfile())?.id).toBe(fallback.id);
  });

  it("puts the model's interview brief before the document", async () => {
    modelAnswers('{"profile_name":"Acme","interview_brief":"Panel of three."}');
    const profile = await importPrepMarkdownProfile({ content: "## Notes\nhello" });
    expect(profile.prep_notes).toBe("Interview brief: Panel of three.\n\n## Notes\nhello");
    expect(profile.name).toBe("Acme");
  });
});

describe("the active profile in interview answers", () => {
  it("the answer's system prompt carries the active profile's block", async () => {
    const { buildInterviewSystemPromptParts } = await import("@/features/interview/aiResponse");
    const { setAnswerSources } = await import("@/features/interview/answerSources");
    setAnswerSources(null);
    const none = await buildInterviewSystemPromptParts("PROMPT", "Why us?", "", false);
    expect(none.cacheable).toBe("PROMPT");

    await importPrepMarkdownProfile({ content: "# Acme — SRE\n## JD\nRuns clusters", useLlmParse: false });
    const parts = await buildInterviewSystemPromptParts("PROMPT", "Why us?", "", false);
    expect(parts.cacheable).toContain("PROMPT\n\nYou are the candidate's live interview copilot.");
    expect(parts.cacheable).toContain("Active interview: Acme — SRE\n\nRole & company context:\nRuns clusters");
  });
});
