import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import {
  MANAGED_AI_ERRORS,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS,
  QuotaExceededError,
  buildEnhancedSystemPrompt,
  buildInterviewSystemPromptParts,
  buildManagedChatRequestBody,
  buildUserMessageWithAttachments,
  fetchAIResponse,
  formatManagedAiError,
  generateConversationId,
  generateMessageId,
  generateRequestId,
  generateSystemPromptWithProvider,
  parseGeneratedPrompt,
  parseScreenshotBase64,
  resolveProfileDeliveryMode,
  type ManagedChatRequest,
} from "./aiResponse";
import { setAnswerSources, type ContextProfileLike } from "./answerSources";

const LENGTH_AUTO =
  "Length: match the question — simple factual Q → opening + 2 bullets (~20 sec); behavioral or design Q → opening + 3–5 bullets (~45 sec). Never exceed what fits one overlay screen without scrolling.";

afterEach(() => {
  setAnswerSources(null);
  setCoreBridge(null);
});

function profile(over: Partial<ContextProfileLike> = {}): ContextProfileLike {
  return { job_description: "", prep_notes: "", resume: "", wiki_document_id: null, context_strategy: "auto", ...over };
}

describe("buildEnhancedSystemPrompt", () => {
  it.each([
    [null, undefined, `${LENGTH_AUTO} Respond in English. ${MARKDOWN_FORMATTING_INSTRUCTIONS} ${OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS}`],
    [
      { responseLength: "short", language: "german" },
      "BASE",
      `BASE Length: opening sentence plus exactly 2 bullets. ~15–25 seconds spoken. Cut every non-essential word. Respond in German (Deutsch). ${MARKDOWN_FORMATTING_INSTRUCTIONS} ${OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS}`,
    ],
    [{ responseLength: "long", language: "klingon" }, undefined, `${MARKDOWN_FORMATTING_INSTRUCTIONS} ${OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS}`],
    [{ responseLength: "toString", language: "constructor" }, undefined, `${MARKDOWN_FORMATTING_INSTRUCTIONS} ${OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS}`],
    [{ responseLength: "", language: "" }, undefined, `${LENGTH_AUTO} Respond in English. ${MARKDOWN_FORMATTING_INSTRUCTIONS} ${OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS}`],
  ])("settings %j with base %j", (stored, base, expected) => {
    if (stored) localStorage.setItem("response_settings", JSON.stringify(stored));
    expect(buildEnhancedSystemPrompt(base)).toBe(expected);
  });

  it("keeps the fixed texts line for line", () => {
    expect(MARKDOWN_FORMATTING_INSTRUCTIONS.split("\n")).toHaveLength(6);
    expect(OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS.split("\n")).toHaveLength(8);
    expect(OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS.endsWith('never "Situation:" labels.')).toBe(true);
  });
});

describe("resolveProfileDeliveryMode", () => {
  it.each([
    [{ context_strategy: "rag" }, "rag"],
    [{ context_strategy: "full", wiki_document_id: 3 }, "full"],
    [{ wiki_document_id: 3 }, "rag"],
    [{ resume: "x".repeat(40_000) }, "full"],
    [{ resume: "x".repeat(20_000), prep_notes: "y".repeat(20_001) }, "rag"],
  ])("%j -> %s", (over, mode) => {
    expect(resolveProfileDeliveryMode(profile(over as Partial<ContextProfileLike>))).toBe(mode);
  });
});

describe("buildInterviewSystemPromptParts", () => {
  function sources(over: Record<string, unknown> = {}) {
    const s = {
      getWikiIndexRoutingPrompt: vi.fn(async () => ""),
      getActiveContextProfile: vi.fn(async () => null as ContextProfileLike | null),
      buildContextProfilePrompt: vi.fn((_p: ContextProfileLike, mode: string) => `PROFILE(${mode})`),
      getInterviewSettings: vi.fn(async () => ({ ragEnabled: true })),
      searchWikiForQuery: vi.fn(async () => [] as unknown[]),
      formatWikiSnippets: vi.fn((hits: unknown[]) => `SNIPPETS(${hits.length})`),
      publishRagSources: vi.fn(),
      ...over,
    };
    setAnswerSources(s as never);
    return s;
  }

  it("is empty with nothing configured and publishes no sources for a blank question", async () => {
    const s = sources();
    expect(await buildInterviewSystemPromptParts("", "  ", "", false)).toEqual({ cacheable: "", dynamic: "" });
    expect(s.searchWikiForQuery).not.toHaveBeenCalled();
    expect(s.publishRagSources).toHaveBeenCalledWith([]);
  });

  it("joins prompt, routing map and profile; candidate speech and screenshot go to the dynamic part", async () => {
    sources({
      getWikiIndexRoutingPrompt: async () => "  ROUTES ",
      getActiveContextProfile: async () => profile({ context_strategy: "full" }),
    });
    const parts = await buildInterviewSystemPromptParts(" PROMPT ", "Why Rust?", "  I said hi ", true);
    expect(parts.cacheable).toBe("PROMPT\n\nROUTES\n\nPROFILE(full)");
    expect(parts.dynamic).toBe(
      'What the candidate actually said aloud to the interviewer since the previous question (speech-to-text — use for continuity; do not repeat verbatim unless they ask you to recap):\n"""I said hi"""\n\n' +
        "A screenshot of the candidate's active window is attached to this message. It may show a coding problem, MCQ, diagram, whiteboard, or interview question. Read the screenshot carefully and answer whatever question or task is visible. For coding questions, provide a clear solution with brief explanation. For MCQs, state the best answer with concise reasoning.",
    );
  });

  it("full mode suppresses retrieval even with retrieval on", async () => {
    const s = sources({ getActiveContextProfile: async () => profile({ context_strategy: "full" }) });
    await buildInterviewSystemPromptParts("", "Why?", "", false);
    expect(s.searchWikiForQuery).not.toHaveBeenCalled();
    expect(s.publishRagSources).toHaveBeenCalledWith([]);
  });

  it("retrieval off means no search", async () => {
    const s = sources({ getInterviewSettings: async () => ({ ragEnabled: false }) });
    await buildInterviewSystemPromptParts("", "Why?", "", false);
    expect(s.searchWikiForQuery).not.toHaveBeenCalled();
  });

  it.each([
    [null, { topK: 8 }],
    [profile({ wiki_document_id: 7 }), { topK: 8, documentId: 7 }],
  ])("searches with the profile's document (%#) and adds the excerpts", async (active, options) => {
    const hits = [{ a: 1 }, { b: 2 }];
    const s = sources({ getActiveContextProfile: async () => active, searchWikiForQuery: vi.fn(async () => hits) });
    const parts = await buildInterviewSystemPromptParts("", "  Why Rust? ", "", false);
    expect(s.searchWikiForQuery).toHaveBeenCalledWith("Why Rust?", options);
    expect(s.publishRagSources).toHaveBeenCalledWith(hits);
    expect(parts.dynamic).toBe("SNIPPETS(2)");
  });

  it("takes reads started before, and searches while the routing map is still read", async () => {
    const s = sources({ searchWikiForQuery: vi.fn(async () => [{ a: 1 }]) });
    let routed!: (text: string) => void;
    const reads = {
      settings: Promise.resolve({ ragEnabled: true }),
      routing: new Promise<string>((resolve) => (routed = resolve)),
      profile: Promise.resolve(profile({ wiki_document_id: 4 })),
    };
    const parts = buildInterviewSystemPromptParts("", "Why?", "", false, reads);
    await vi.waitFor(() => expect(s.searchWikiForQuery).toHaveBeenCalledWith("Why?", { topK: 8, documentId: 4 }));
    expect(s.publishRagSources).not.toHaveBeenCalled();
    routed("ROUTES");
    expect(await parts).toEqual({ cacheable: "ROUTES\n\nPROFILE(rag)", dynamic: "SNIPPETS(1)" });
    expect(s.getInterviewSettings).not.toHaveBeenCalled();
    expect(s.getWikiIndexRoutingPrompt).not.toHaveBeenCalled();
    expect(s.getActiveContextProfile).not.toHaveBeenCalled();
  });

  it("a failed read fails the prompt and publishes no sources, whatever the search found", async () => {
    const s = sources({
      getWikiIndexRoutingPrompt: async () => {
        throw new Error("database is locked");
      },
      searchWikiForQuery: vi.fn(async () => [{ a: 1 }]),
    });
    await expect(buildInterviewSystemPromptParts("", "Why?", "", false)).rejects.toThrow("database is locked");
    expect(s.publishRagSources).not.toHaveBeenCalled();
  });
});

describe("request body", () => {
  it("orders keys and leaves out empty system parts", () => {
    const body = buildManagedChatRequestBody({
      cacheableSystem: " C ",
      dynamicSystem: " ",
      userMessage: "",
      history: [
        { role: "user", content: "q1" },
        { role: "assistant", content: "a1" },
      ],
      imagesBase64: ["data:IMAGE/JPEG;base64,QUJD"],
    });
    expect(Object.keys(body)).toEqual(["stream", "cacheable_system", "messages"]);
    expect(body).toEqual({
      stream: true,
      cacheable_system: "C",
      messages: [
        { role: "user", content: "q1" },
        { role: "assistant", content: "a1" },
        {
          role: "user",
          content: [
            { type: "text", text: "" },
            { type: "image_url", image_url: { url: "data:image/jpeg;base64,QUJD" } },
          ],
        },
      ],
    });
  });

  it.each([
    ["SYS", [{ role: "system", content: "SYS" }]],
    ["  ", []],
  ])("a raw request with system prompt %j", (systemPrompt, head) => {
    const body = buildManagedChatRequestBody({ systemPrompt, userMessage: "hi" });
    expect(Object.keys(body)).toEqual(["stream", "messages"]);
    expect(body.messages.slice(0, -1)).toEqual(head);
  });

  it.each([
    ["data:image/PNG;base64,AAA", "image/png", "AAA"],
    ["  data:image/svg+xml;base64,PHN2Zz4=  ", "image/svg+xml", "PHN2Zz4="],
    ["data:image/png;base64,AA\nBB", "image/png", "AA\nBB"],
    ["data:application/octet-stream;base64,QUJD", "image/png", "QUJD"],
    ["data:image/png;base64,", "image/png", ""],
    ["iVBORw0KGgo", "image/png", "iVBORw0KGgo"],
  ])("parseScreenshotBase64(%j)", (text, mimeType, base64) => {
    expect(parseScreenshotBase64(text)).toEqual({ mimeType, base64 });
  });
});

describe("formatManagedAiError", () => {
  it.each([
    ["", MANAGED_AI_ERRORS.generic],
    [MANAGED_AI_ERRORS.upstream, MANAGED_AI_ERRORS.upstream],
    ["quota_exceeded", MANAGED_AI_ERRORS.quota],
    ["QuotaExceededError thrown", MANAGED_AI_ERRORS.quota],
    ["Error in fetchAIResponse:   Connection refused (os error 111)", MANAGED_AI_ERRORS.network],
    ["error in FETCHAIRESPONSE: dns error", MANAGED_AI_ERRORS.network],
    ["Server error: AI returned an empty response. Try again or check Account settings.", MANAGED_AI_ERRORS.empty_response],
    ["Server error (503): busy", MANAGED_AI_ERRORS.upstream],
    ["Server error (500): boom", MANAGED_AI_ERRORS.generic],
    ["Server error: model overloaded", MANAGED_AI_ERRORS.upstream],
    ["Stream read error: reset", MANAGED_AI_ERRORS.generic],
    ["Quorvel API Error: upstream error", MANAGED_AI_ERRORS.upstream],
    ["Quorvel API Error:   ", MANAGED_AI_ERRORS.generic],
    ["provider not configured", MANAGED_AI_ERRORS.upstream],
  ])("%j", (text, expected) => {
    expect(formatManagedAiError(text)).toBe(expected);
    expect(formatManagedAiError(new Error(text))).toBe(expected);
  });
});

describe("attachments", () => {
  const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

  it.each([
    ["question", [], "question", []],
    [
      " question ",
      [
        { name: "notes.MD", type: "", base64: b64(" plan: ü \n") },
        { name: "pic.jpg", type: "image/jpeg", base64: "JPEGDATA" },
        { name: "a.txt", type: "text/plain", base64: "%%%not-base64" },
        { name: "blank.txt", type: "text/plain", base64: b64("   ") },
        { name: "doc.pdf", type: "application/pdf", base64: b64("pdf") },
        { name: "b", type: "text/markdown", base64: b64("second") },
      ],
      "question\n\n[Attached files]\n--- notes.MD ---\nplan: ü\n\n--- b ---\nsecond",
      ["JPEGDATA"],
    ],
    ["  ", [{ name: "x.txt", type: "text/plain", base64: b64("body") }], "[Attached files]\n--- x.txt ---\nbody", []],
    ["q", [{ name: "x.txt", type: "text/plain", base64: "@@@" }], "q", []],
  ])("%j with %j", (text, attachments, userMessage, imagesBase64) => {
    expect(buildUserMessageWithAttachments(text, attachments)).toEqual({ userMessage, imagesBase64 });
  });
});

describe("parseGeneratedPrompt", () => {
  it.each([
    ['{"prompt_name":" A ","system_prompt":" B "}', { prompt_name: "A", system_prompt: "B" }],
    ['Sure!\n```json\n{"prompt_name":"A","system_prompt":"B"}\n```', { prompt_name: "A", system_prompt: "B" }],
  ])("parses %j", (text, expected) => {
    expect(parseGeneratedPrompt(text)).toEqual(expected);
  });

  it.each([
    ["no json here", "Model did not return JSON. Try again or rephrase your request."],
    ['{"a":1} and {"b":2}', "Could not parse model output as JSON."],
    ['{"prompt_name":"A"}', "Model JSON missing prompt_name or system_prompt."],
    ['{"prompt_name":"A","system_prompt":"  "}', "Model JSON missing prompt_name or system_prompt."],
  ])("rejects %j", (text, message) => {
    expect(() => parseGeneratedPrompt(text)).toThrow(message);
  });
});

describe("identifiers", () => {
  it("have their shapes", () => {
    expect(generateConversationId("sysaudio")).toMatch(/^sysaudio_conv_\d+_[0-9a-z]{1,9}$/);
    expect(generateConversationId()).toMatch(/^conv_\d+_[0-9a-z]{1,9}$/);
    expect(generateRequestId()).toMatch(/^req_\d+_[0-9a-z]{1,9}$/);
    expect(generateMessageId("user", 42)).toBe("msg_42_user");
  });
});

/** A core whose chat command stays open until the test ends it. */
function chatCore() {
  const fake = new FakeCore();
  const calls: Array<{ args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  fake.on(
    "chat_stream_via_backend",
    (args) =>
      new Promise((resolve, reject) => {
        calls.push({ args, resolve, reject });
      }),
  );
  setCoreBridge(fake);
  const idOf = (i: number) => calls[i]!.args.requestId as string;
  const chunk = (i: number, text: string) => fake.fire("chat_stream_chunk", { requestId: idOf(i), chunk: text });
  return { fake, calls, idOf, chunk };
}

async function collect(stream: AsyncIterable<string>, onPiece?: (piece: string) => void): Promise<string[]> {
  const pieces: string[] = [];
  for await (const piece of stream) {
    pieces.push(piece);
    onPiece?.(piece);
  }
  return pieces;
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("fetchAIResponse streaming", () => {
  beforeEach(() => setAnswerSources({}));

  it("hands out pieces in order and ends with the completion event", async () => {
    const { fake, calls, chunk, idOf } = chatCore();
    const done = collect(fetchAIResponse({ userMessage: "Why Rust?", systemPrompt: "P" }));
    await tick();
    chunk(0, "Hello");
    chunk(0, " world");
    fake.fire("chat_stream_complete", { requestId: idOf(0), content: "Hello world" });
    expect(await done).toEqual(["Hello", " world"]);
    const body = calls[0]!.args.requestBody as ManagedChatRequest;
    expect(body.cacheable_system?.startsWith("P Length: match the question")).toBe(true);
    expect(body.dynamic_system).toBeUndefined();
    expect(idOf(0)).toMatch(/^req_/);
    calls[0]!.resolve("Hello world");
    await tick();
    expect(fake.listenerCount("chat_stream_chunk")).toBe(0);
    expect(fake.listenerCount("chat_stream_complete")).toBe(0);
  });

  it("ends on the command's answer when no completion event comes", async () => {
    const { calls, chunk } = chatCore();
    const done = collect(fetchAIResponse({ userMessage: "q" }));
    await tick();
    chunk(0, "A");
    calls[0]!.resolve("A");
    expect(await done).toEqual(["A"]);
  });

  it("accepts untagged text payloads", async () => {
    const { fake, calls } = chatCore();
    const done = collect(fetchAIResponse({ userMessage: "q" }));
    await tick();
    fake.fire("chat_stream_chunk", "plain");
    fake.fire("chat_stream_complete", "plain");
    expect(await done).toEqual(["plain"]);
    calls[0]!.resolve("plain");
  });

  it("sends no command when the signal is already aborted", async () => {
    const { fake } = chatCore();
    const controller = new AbortController();
    controller.abort();
    expect(await collect(fetchAIResponse({ userMessage: "q", signal: controller.signal }))).toEqual([]);
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    ["quota_exceeded", QuotaExceededError, "quota_exceeded"],
    ["Server error (503): down", Error, MANAGED_AI_ERRORS.upstream],
    ["Stream read error: eof", Error, MANAGED_AI_ERRORS.generic],
  ])("a failing command %j keeps earlier pieces and raises the mapped error", async (text, kind, message) => {
    const { calls, chunk } = chatCore();
    const seen: string[] = [];
    const done = collect(fetchAIResponse({ userMessage: "q" }), (p) => seen.push(p));
    await tick();
    chunk(0, "partial");
    await tick();
    calls[0]!.reject(text);
    const error = await done.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(kind);
    expect((error as Error).message).toBe(message);
    expect(seen).toEqual(["partial"]);
  });

  it("listens for the abort once an answer, wakes a waiting stream with it, and lets go when the call ends", async () => {
    const { calls, chunk } = chatCore();
    const controller = new AbortController();
    const add = vi.spyOn(controller.signal, "addEventListener");
    const remove = vi.spyOn(controller.signal, "removeEventListener");
    const seen: string[] = [];
    const done = collect(fetchAIResponse({ userMessage: "q", signal: controller.signal }), (p) => seen.push(p));
    await tick();
    for (const piece of ["a", "b", "c"]) {
      chunk(0, piece);
      await tick();
    }
    expect(seen).toEqual(["a", "b", "c"]);
    // The stream waits for its next piece; the abort ends it.
    controller.abort();
    expect(await done).toEqual(["a", "b", "c"]);
    expect(add.mock.calls.filter(([type]) => type === "abort")).toHaveLength(1);
    calls[0]!.resolve("abc");
    await tick();
    expect(remove.mock.calls.filter(([type]) => type === "abort")).toHaveLength(1);
    expect(remove.mock.calls[0]![1]).toBe(add.mock.calls[0]![1]);
  });

  it("a stopped answer leaks nothing into the next one", async () => {
    const { fake, chunk, idOf } = chatCore();
    const first = new AbortController();
    const firstPieces: string[] = [];
    const firstDone = collect(fetchAIResponse({ userMessage: "one", signal: first.signal }), (p) => {
      firstPieces.push(p);
    });
    await tick();
    chunk(0, "one-a");
    await tick();
    first.abort();
    expect(await firstDone).toEqual(["one-a"]);

    const second = collect(fetchAIResponse({ userMessage: "two" }));
    await tick();
    // The abandoned request keeps streaming in the core for a while.
    chunk(0, "one-b");
    chunk(1, "two-a");
    chunk(0, "one-c");
    fake.fire("chat_stream_complete", { requestId: idOf(0), content: "one-a one-b one-c" });
    chunk(1, "two-b");
    fake.fire("chat_stream_complete", { requestId: idOf(1), content: "two-a two-b" });
    expect(await second).toEqual(["two-a", "two-b"]);
    expect(firstPieces).toEqual(["one-a"]);
    expect(idOf(0)).not.toBe(idOf(1));
  });

  it("maps a failure while assembling the prompt", async () => {
    chatCore();
    setAnswerSources({
      getActiveContextProfile: async () => {
        throw new Error("database is locked");
      },
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(collect(fetchAIResponse({ userMessage: "q" }))).rejects.toThrow(MANAGED_AI_ERRORS.generic);
    expect(warn).toHaveBeenCalled();
  });

  it("a raw request sends the plain prompt as a system message and nothing else", async () => {
    const { calls, chunk } = chatCore();
    const publish = vi.fn();
    setAnswerSources({ publishRagSources: publish });
    const done = generateSystemPromptWithProvider({ userPrompt: "  a reviewer  " });
    await tick();
    chunk(0, '{"prompt_name":"Code Reviewer","system_prompt":"Review code."}');
    calls[0]!.resolve("x");
    expect(await done).toEqual({ prompt_name: "Code Reviewer", system_prompt: "Review code." });
    const body = calls[0]!.args.requestBody as ManagedChatRequest;
    expect(Object.keys(body)).toEqual(["stream", "messages"]);
    expect(body.messages[0]!.role).toBe("system");
    expect(body.messages[1]).toEqual({ role: "user", content: [{ type: "text", text: "a reviewer" }] });
    expect(publish).not.toHaveBeenCalled();
  });

  it("the generator fails on an empty answer", async () => {
    const { calls } = chatCore();
    const done = generateSystemPromptWithProvider({ userPrompt: "x" });
    await tick();
    calls[0]!.resolve("");
    await expect(done).rejects.toThrow("Empty response from AI provider.");
  });
});
