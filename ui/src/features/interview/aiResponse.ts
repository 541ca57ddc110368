// Every AI answer of the interface goes through `fetchAIResponse`: it assembles
// the system prompt, sends the request to the core and hands the streamed
// pieces to the caller as they arrive.
import { LANGUAGES } from "@/lib/settings/response-options";
import { MARKDOWN_FORMATTING_INSTRUCTIONS } from "@/lib/prompts";
import { invoke, listen, errorText } from "@/lib/core";
import { SERVICE_NOT_SET_UP_MESSAGE, isServiceNotSetUp } from "@/lib/serviceSetup";
import { FULL_CONTEXT_CHAR_LIMIT, resolveProfileDeliveryMode } from "@/lib/profiles/prompt";
import { answerSources, startAnswerReads, type AnswerReads } from "./answerSources";

export { FULL_CONTEXT_CHAR_LIMIT, resolveProfileDeliveryMode };

export interface ChatHistoryMessage {
  role: "user" | "assistant";
  content: string;
}

export interface AnswerRequestOptions {
  systemPrompt?: string;
  history?: ChatHistoryMessage[];
  userMessage: string;
  imagesBase64?: string[];
  signal?: AbortSignal;
  rawSystemPrompt?: boolean;
  candidateSpokenContext?: string;
  hasAttachedScreenshot?: boolean;
  /** The answer's reads, when they were started before the request. */
  reads?: AnswerReads;
}

export interface SystemPromptParts {
  cacheable: string;
  dynamic: string;
}

type TextPart = { type: "text"; text: string };
type ImagePart = { type: "image_url"; image_url: { url: string } };

export interface ManagedChatMessage {
  role: "system" | "user" | "assistant";
  content: string | Array<TextPart | ImagePart>;
}

export interface ManagedChatRequest {
  stream: true;
  cacheable_system?: string;
  dynamic_system?: string;
  messages: ManagedChatMessage[];
}

export const MANAGED_AI_ERRORS = {
  not_set_up: SERVICE_NOT_SET_UP_MESSAGE,
  network: "Can't reach Quorvel servers. Check your connection and try again.",
  quota: "You've reached your usage limit for this billing period. Upgrade your plan or wait until it resets.",
  upstream: "AI service is temporarily unavailable. Try again in a moment.",
  empty_response: "AI returned no answer for this screenshot. Try again or capture a smaller window.",
  generic: "Something went wrong with AI. Try again or check Account settings.",
} as const;

export const USER_FACING_MESSAGES: ReadonlySet<string> = new Set(Object.values(MANAGED_AI_ERRORS));

export class QuotaExceededError extends Error {
  constructor(message = "quota_exceeded") {
    super(message);
    this.name = "QuotaExceededError";
  }
}

export function isQuotaExceededError(error: unknown): boolean {
  return errorText(error).includes("quota_exceeded");
}

export const CONVERSATION_ID_RANDOM_LENGTH = 9;
export const MESSAGE_ID_OFFSET = 1;
export const CONVERSATION_SAVE_DEBOUNCE_MS = 500;
export const CHAT_SUBMIT_DEBOUNCE_MS = 600;
export const DOWNLOAD_SUCCESS_DISPLAY_MS = 1000;

function randomBase36(): string {
  return Math.random().toString(36).substring(2, 2 + CONVERSATION_ID_RANDOM_LENGTH);
}

export function generateConversationId(prefix = "chat"): string {
  const head = prefix === "sysaudio" ? "sysaudio_conv" : "conv";
  return `${head}_${Date.now()}_${randomBase36()}`;
}

export function generateMessageId(role: string, timestamp: number = Date.now()): string {
  return `msg_${timestamp}_${role}`;
}

export function generateRequestId(): string {
  return `req_${Date.now()}_${randomBase36()}`;
}

export const INTERVIEW_RESPONSE_LENGTH_PROMPTS: Record<string, string> = {
  short: "Length: opening sentence plus exactly 2 bullets. ~15–25 seconds spoken. Cut every non-essential word.",
  medium: "Length: opening sentence plus 3–4 bullets. ~30–45 seconds spoken. One concrete detail per bullet.",
  auto: "Length: match the question — simple factual Q → opening + 2 bullets (~20 sec); behavioral or design Q → opening + 3–5 bullets (~45 sec). Never exceed what fits one overlay screen without scrolling.",
};

export const LANGUAGE_PROMPTS: Record<string, string> = Object.fromEntries(LANGUAGES.map((l) => [l.id, l.prompt]));

export { MARKDOWN_FORMATTING_INSTRUCTIONS };

export const OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS = [
  "Overlay screen format (silent rule — never mention these rules in your reply):",
  "- The user reads your answer on a small overlay while speaking. Optimize for a 2-second glance.",
  "- Line 1: one sentence — direct answer or thesis. Lead with the point. No labels, no preamble.",
  '- Blank line, then 2–5 bullet lines using "- " only. Each bullet = one speakable idea (max 12 words).',
  "- Plain text only: no **bold**, _italic_, ALL CAPS, or headers for emphasis. Structure carries scanability.",
  '- Forbidden openers: "Here\'s", "You could say", "The answer is", "Great question", "Sure", "Absolutely".',
  "- Coding: bullets for approach and complexity first; optional fenced code block after (max 10 lines).",
  '- Behavioral: use bullets for situation hook, what you did, and result — never "Situation:" labels.',
].join("\n");

export const CANDIDATE_CONTEXT_HEADING =
  "What the candidate actually said aloud to the interviewer since the previous question (speech-to-text — use for continuity; do not repeat verbatim unless they ask you to recap):";

export const SCREENSHOT_INSTRUCTIONS =
  "A screenshot of the candidate's active window is attached to this message. It may show a coding problem, MCQ, diagram, whiteboard, or interview question. Read the screenshot carefully and answer whatever question or task is visible. For coding questions, provide a clear solution with brief explanation. For MCQs, state the best answer with concise reasoning.";

export function formatCandidateSpokenContext(speech: string | null | undefined): string {
  const trimmed = (speech ?? "").trim();
  if (trimmed === "") return "";
  return `${CANDIDATE_CONTEXT_HEADING}\n"""${trimmed}"""`;
}

export function formatScreenshotInstructions(): string {
  return SCREENSHOT_INSTRUCTIONS;
}

function joinNonEmpty(items: string[]): string {
  return items.filter((item) => item !== "").join("\n\n");
}

/**
 * The system prompt's parts for an interview answer. `reads` are the answer's
 * reads when they were started before (see `startAnswerReads`).
 */
export async function buildInterviewSystemPromptParts(
  selectedPrompt: string | null | undefined,
  question: string | null | undefined,
  candidateSpeech: string | null | undefined,
  hasScreenshot: boolean,
  reads: AnswerReads = startAnswerReads(),
): Promise<SystemPromptParts> {
  const sources = answerSources();
  const cacheableItems: string[] = [];
  if ((selectedPrompt ?? "").trim() !== "") cacheableItems.push(selectedPrompt!.trim());
  const trimmedQuestion = (question ?? "").trim();

  // Every read is a round trip to the core, and the answer's first piece
  // waits for all of them: the wiki search starts as soon as the profile and
  // the settings say it is wanted, while the routing map is still read.
  // Null: no retrieval for this answer.
  const search = reads.profile.then(async (profile) => {
    if (profile && resolveProfileDeliveryMode(profile) === "full") return null;
    const settings = await reads.settings;
    if (!settings.ragEnabled || trimmedQuestion === "") return null;
    const documentId =
      profile && profile.wiki_document_id !== null && profile.wiki_document_id !== undefined
        ? profile.wiki_document_id
        : undefined;
    const options = documentId === undefined ? { topK: 8 } : { topK: 8, documentId };
    return reads.wikiSearch
      ? sources.searchWikiForQuery(trimmedQuestion, options, reads.wikiSearch)
      : sources.searchWikiForQuery(trimmedQuestion, options);
  });
  // Awaited below unless the reads before it fail.
  search.catch(() => {});

  const [routing, profile] = await Promise.all([reads.routing, reads.profile]);
  if ((routing ?? "").trim() !== "") cacheableItems.push(routing.trim());
  if (profile) cacheableItems.push(sources.buildContextProfilePrompt(profile, resolveProfileDeliveryMode(profile)));

  const candidate = formatCandidateSpokenContext(candidateSpeech);
  const screenshot = hasScreenshot ? formatScreenshotInstructions() : "";
  const cacheable = joinNonEmpty(cacheableItems);
  const hits = await search;
  if (hits === null) {
    sources.publishRagSources([]);
    return { cacheable, dynamic: joinNonEmpty([candidate, screenshot]) };
  }
  sources.publishRagSources(hits);
  const snippets = hits.length > 0 ? sources.formatWikiSnippets(hits) : "";
  return { cacheable, dynamic: joinNonEmpty([candidate, screenshot, snippets]) };
}

function ownEntry(table: Record<string, string>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function buildEnhancedSystemPrompt(base?: string | null): string {
  const settings = answerSources().getResponseSettings();
  const items: string[] = [];
  if (base) items.push(base);
  // Only the tables' own entries count: a stored value such as "constructor" names no instruction.
  const length = ownEntry(INTERVIEW_RESPONSE_LENGTH_PROMPTS, settings.responseLength);
  if (length) items.push(length);
  const language = ownEntry(LANGUAGE_PROMPTS, settings.language);
  if (language && language.trim() !== "") items.push(language);
  items.push(MARKDOWN_FORMATTING_INSTRUCTIONS, OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS);
  return items.join(" ");
}

const DATA_URL_IMAGE = /^data:(image\/[a-z0-9.+-]+);base64,([\s\S]+)$/i;

export function parseScreenshotBase64(text: string): { mimeType: string; base64: string } {
  const trimmed = (text ?? "").trim();
  const match = DATA_URL_IMAGE.exec(trimmed);
  if (match && match[1] && match[2]) return { mimeType: match[1].toLowerCase(), base64: match[2] };
  if (/^data:/i.test(trimmed) && trimmed.includes(",")) {
    return { mimeType: "image/png", base64: trimmed.slice(trimmed.indexOf(",") + 1) };
  }
  return { mimeType: "image/png", base64: trimmed };
}

export function buildManagedChatRequestBody(input: {
  systemPrompt?: string;
  cacheableSystem?: string;
  dynamicSystem?: string;
  userMessage: string;
  imagesBase64?: string[];
  history?: ChatHistoryMessage[];
}): ManagedChatRequest {
  const cacheable = (input.cacheableSystem ?? "").trim();
  const dynamic = (input.dynamicSystem ?? "").trim();
  const messages: ManagedChatMessage[] = [];
  if (cacheable === "" && dynamic === "" && (input.systemPrompt ?? "").trim() !== "") {
    messages.push({ role: "system", content: input.systemPrompt! });
  }
  for (const message of input.history ?? []) messages.push({ role: message.role, content: message.content });
  const parts: Array<TextPart | ImagePart> = [{ type: "text", text: input.userMessage ?? "" }];
  for (const image of input.imagesBase64 ?? []) {
    const { mimeType, base64 } = parseScreenshotBase64(image);
    parts.push({ type: "image_url", image_url: { url: `data:${mimeType};base64,${base64}` } });
  }
  messages.push({ role: "user", content: parts });
  // Keys in wire order: stream, cacheable_system, dynamic_system, messages.
  const body = { stream: true } as ManagedChatRequest;
  if (cacheable !== "") body.cacheable_system = cacheable;
  if (dynamic !== "") body.dynamic_system = dynamic;
  body.messages = messages;
  return body;
}

/** The hand-over queue between the event listeners and the consumer of one request. */
export class ManagedChatChunkStream {
  private pieces: string[] = [];
  done = false;
  error: Error | null = null;
  private waiter: (() => void) | null = null;

  push(piece: string): void {
    if (this.done) return;
    this.pieces.push(piece);
    this.wake();
  }

  complete(): void {
    this.done = true;
    this.wake();
  }

  fail(error: unknown): void {
    if (!this.done) this.error = error instanceof Error ? error : new Error(errorText(error));
    this.done = true;
    this.wake();
  }

  take(): string | undefined {
    return this.pieces.shift();
  }

  get hasPieces(): boolean {
    return this.pieces.length > 0;
  }

  /** Resolves on the next push, end or `wake` (the caller wakes it on abort). */
  wait(): Promise<void> {
    return new Promise<void>((resolve) => {
      this.waiter = resolve;
    });
  }

  wake(): void {
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.();
  }
}

/**
 * The text of a stream event addressed to `requestId`, or null when it belongs
 * to another request. Payloads tagged with a request id carry the text under
 * one of the usual keys; an untagged text payload is accepted as is.
 */
export function streamEventText(payload: unknown, requestId: string): string | null {
  if (typeof payload === "string") return payload;
  if (payload && typeof payload === "object") {
    const record = payload as Record<string, unknown>;
    if (typeof record.requestId === "string" && record.requestId !== requestId) return null;
    for (const key of ["chunk", "content", "text", "delta", "payload"]) {
      if (typeof record[key] === "string") return record[key] as string;
    }
    return "";
  }
  return null;
}

function mapStreamFailure(failure: unknown): Error {
  if (failure instanceof QuotaExceededError) return failure;
  const text = errorText(failure);
  if (text.includes("quota_exceeded")) return new QuotaExceededError();
  return new Error(formatManagedAiError(text));
}

export async function* fetchQuorvelAIResponse(input: {
  systemPrompt?: string;
  cacheableSystem?: string;
  dynamicSystem?: string;
  userMessage: string;
  imagesBase64?: string[];
  history?: ChatHistoryMessage[];
  signal?: AbortSignal;
}): AsyncGenerator<string, void, undefined> {
  const { signal } = input;
  if (signal?.aborted) return;
  const unlisteners: Array<() => void> = [];
  let settled: Promise<unknown> = Promise.resolve();
  const cleanUp = () => unlisteners.splice(0).forEach((unlisten) => unlisten());
  try {
    const requestBody = buildManagedChatRequestBody(input);
    const requestId = generateRequestId();
    const queue = new ManagedChatChunkStream();
    // One abort listener for the whole answer, not one per piece waited for.
    if (signal) {
      const onAbort = () => queue.wake();
      signal.addEventListener("abort", onAbort, { once: true });
      unlisteners.push(() => signal.removeEventListener("abort", onAbort));
    }
    unlisteners.push(
      ...(await Promise.all([
        listen<unknown>("chat_stream_chunk", (payload) => {
          const piece = streamEventText(payload, requestId);
          if (piece !== null && piece !== "") queue.push(piece);
        }),
        listen<unknown>("chat_stream_complete", (payload) => {
          if (streamEventText(payload, requestId) !== null) queue.complete();
        }),
      ])),
    );
    settled = invoke("chat_stream_via_backend", { requestBody, requestId })
      .then(
        () => queue.complete(),
        (err) => queue.fail(err),
      );

    for (;;) {
      if (signal?.aborted) break;
      const piece = queue.take();
      if (piece !== undefined) {
        yield piece;
        continue;
      }
      if (queue.done) {
        if (queue.error) throw queue.error;
        break;
      }
      await queue.wait();
    }
  } catch (err) {
    throw mapStreamFailure(err);
  } finally {
    // Pieces that still arrive for this request are dropped by the id check;
    // the listeners go once the core has finished the call.
    void settled.finally(cleanUp);
  }
}

export function formatManagedAiError(error: unknown): string {
  const text = errorText(error)
    .replace(/^\s*Error in fetchAIResponse:\s*/i, "")
    .trim();
  if (text === "") return MANAGED_AI_ERRORS.generic;
  if (USER_FACING_MESSAGES.has(text)) return text;
  if (text.includes("quota_exceeded") || text.includes("QuotaExceeded")) return MANAGED_AI_ERRORS.quota;
  if (isServiceNotSetUp(text)) return MANAGED_AI_ERRORS.not_set_up;
  if (
    ["Connection refused", "connect error", "dns error", "Failed to make chat request", "error sending request"].some(
      (s) => text.includes(s),
    )
  ) {
    return MANAGED_AI_ERRORS.network;
  }
  if (text.includes("AI returned an empty response")) return MANAGED_AI_ERRORS.empty_response;
  if (
    ["upstream error", "502", "503", "SERVICE_UNAVAILABLE", "not configured"].some((s) => text.includes(s)) ||
    text.startsWith("Server error:")
  ) {
    return MANAGED_AI_ERRORS.upstream;
  }
  if (text.startsWith("Quorvel API Error:")) {
    return formatManagedAiError(text.slice("Quorvel API Error:".length).trim());
  }
  return MANAGED_AI_ERRORS.generic;
}

export async function* fetchAIResponse(options: AnswerRequestOptions): AsyncGenerator<string, void, undefined> {
  const { signal } = options;
  if (signal?.aborted) return;
  try {
    let cacheableSystem: string | undefined;
    let dynamicSystem: string | undefined;
    let systemPrompt: string | undefined;
    const images = options.imagesBase64 ?? [];
    if (options.rawSystemPrompt) {
      systemPrompt = (options.systemPrompt ?? "").trim();
    } else {
      const parts = await buildInterviewSystemPromptParts(
        options.systemPrompt,
        options.userMessage,
        options.candidateSpokenContext,
        Boolean(options.hasAttachedScreenshot) || images.length > 0,
        options.reads,
      );
      cacheableSystem = buildEnhancedSystemPrompt(parts.cacheable === "" ? undefined : parts.cacheable);
      dynamicSystem = parts.dynamic.trim() === "" ? undefined : parts.dynamic.trim();
    }
    yield* fetchQuorvelAIResponse({
      systemPrompt,
      cacheableSystem,
      dynamicSystem,
      userMessage: options.userMessage,
      imagesBase64: images,
      history: options.history ?? [],
      signal,
    });
  } catch (err) {
    if (err instanceof QuotaExceededError) throw err;
    console.warn("[fetchAIResponse]", err);
    throw new Error(formatManagedAiError(err));
  }
}

export interface AttachmentInput {
  name: string;
  type: string;
  base64: string;
}

export function isTextAttachment(attachment: { name: string; type: string }): boolean {
  if (attachment.type === "text/plain" || attachment.type === "text/markdown") return true;
  const name = attachment.name.toLowerCase();
  return name.endsWith(".txt") || name.endsWith(".md");
}

export function decodeAttachedTextBase64(base64: string): string {
  try {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder("utf-8").decode(bytes);
  } catch {
    return "";
  }
}

export function buildUserMessageWithAttachments(
  text: string,
  attachments: readonly AttachmentInput[],
): { userMessage: string; imagesBase64: string[] } {
  const imagesBase64: string[] = [];
  const blocks: string[] = [];
  for (const attachment of attachments) {
    if (attachment.type.startsWith("image/")) {
      imagesBase64.push(attachment.base64);
    } else if (isTextAttachment(attachment)) {
      const decoded = decodeAttachedTextBase64(attachment.base64).trim();
      if (decoded !== "") blocks.push(`--- ${attachment.name} ---\n${decoded}`);
    }
  }
  const trimmed = (text ?? "").trim();
  if (blocks.length === 0) return { userMessage: trimmed, imagesBase64 };
  const joined = blocks.join("\n\n");
  const userMessage = trimmed === "" ? `[Attached files]\n${joined}` : `${trimmed}\n\n[Attached files]\n${joined}`;
  return { userMessage, imagesBase64 };
}

export const GENERATOR_SYSTEM_PROMPT = [
  "You write system prompts for AI assistants.",
  "",
  "Given the user's description, respond with ONLY a JSON object (no markdown fences, no commentary) in this exact shape:",
  '{"prompt_name":"Short Title 3-6 Words","system_prompt":"Full system prompt text for the assistant"}',
  "",
  "The system_prompt should be clear, actionable, and ready to use as a system message.",
].join("\n");

export async function collectTextFromStream(stream: AsyncIterable<string>): Promise<string> {
  let text = "";
  for await (const piece of stream) text += piece;
  return text.trim();
}

export function parseGeneratedPrompt(answer: string): { prompt_name: string; system_prompt: string } {
  const trimmed = answer.trim();
  const start = trimmed.indexOf("{");
  const end = trimmed.lastIndexOf("}");
  if (start < 0 || end < start) throw new Error("Model did not return JSON. Try again or rephrase your request.");
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed.slice(start, end + 1));
  } catch {
    throw new Error("Could not parse model output as JSON.");
  }
  const record = (parsed && typeof parsed === "object" ? parsed : {}) as Record<string, unknown>;
  const name = typeof record.prompt_name === "string" ? record.prompt_name.trim() : "";
  const prompt = typeof record.system_prompt === "string" ? record.system_prompt.trim() : "";
  if (name === "" || prompt === "") throw new Error("Model JSON missing prompt_name or system_prompt.");
  return { prompt_name: name, system_prompt: prompt };
}

export async function generateSystemPromptWithProvider(input: {
  userPrompt: string;
  signal?: AbortSignal;
}): Promise<{ prompt_name: string; system_prompt: string }> {
  const text = await collectTextFromStream(
    fetchAIResponse({
      systemPrompt: GENERATOR_SYSTEM_PROMPT,
      userMessage: input.userPrompt.trim(),
      history: [],
      imagesBase64: [],
      signal: input.signal,
      rawSystemPrompt: true,
    }),
  );
  if (text === "") throw new Error("Empty response from AI provider.");
  return parseGeneratedPrompt(text);
}
