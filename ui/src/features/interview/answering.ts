/**
 * Answering in interview mode: the system prompt and history an answer is
 * asked with, the answer streamed into the state, and the question-and-answer
 * pair kept in the conversation (newest first).
 */
import { errorText } from "@/lib/core";
import {
  MANAGED_AI_ERRORS,
  QuotaExceededError,
  fetchAIResponse,
  generateMessageId,
  type ChatHistoryMessage,
} from "./aiResponse";
import type { AnswerReads } from "./answerSources";
import type { InterviewAppView, InterviewDeps } from "./interviewDeps";
import type { ConversationMessage, InterviewConversation, InterviewState } from "./interviewState";
import { QUOTA_EXCEEDED_EVENT } from "./usage";

/** The prompt in use: the selected system prompt, or the panel's own context, else the default. */
export function systemPromptFor(state: InterviewState, app: InterviewAppView): string {
  if (state.useSystemPrompt) return app.systemPrompt || app.defaultSystemPrompt;
  return state.contextContent || app.defaultSystemPrompt;
}

/** The conversation as history, oldest first, each question before its answer. */
export function historyOf(conversation: InterviewConversation): ChatHistoryMessage[] {
  // Stored newest first as [question, answer] pairs (a quick action may add a lone question).
  const blocks: ConversationMessage[][] = [];
  const messages = conversation.messages.filter((m) => m.role === "user" || m.role === "assistant");
  for (let i = 0; i < messages.length; i += 1) {
    const m = messages[i]!;
    const next = messages[i + 1];
    if (m.role === "user" && next && next.role === "assistant") {
      blocks.push([m, next]);
      i += 1;
    } else {
      blocks.push([m]);
    }
  }
  return blocks
    .reverse()
    .flat()
    .map((m) => ({ role: m.role as "user" | "assistant", content: m.content }));
}

/** What answering needs of the controller. */
export interface AnswerHost {
  state(): InterviewState;
  set(patch: Partial<InterviewState>): void;
  /** Shows a streamed answer's text so far. */
  setStreamedAnswer(text: string): void;
  now(): number;
}

export class InterviewAnswers {
  private abort: AbortController | null = null;

  constructor(
    private readonly host: AnswerHost,
    private readonly deps: InterviewDeps,
  ) {}

  private get state(): InterviewState {
    return this.host.state();
  }

  private set(patch: Partial<InterviewState>): void {
    this.host.set(patch);
  }

  /** Stops the answer on its way, if any. */
  cancel(): void {
    this.abort?.abort();
    this.abort = null;
  }

  async process(
    question: string,
    systemPrompt: string,
    history: ChatHistoryMessage[],
    candidateSpeech?: string,
    screenshot?: string,
    reads?: AnswerReads,
    atEnd?: Partial<InterviewState>,
  ): Promise<void> {
    this.abort?.abort();
    const controller = new AbortController();
    this.abort = controller;
    this.set({ isAIProcessing: true, lastAIResponse: "", error: "" });
    const images = screenshot ? [screenshot] : [];
    let collected = "";
    let end: Partial<InterviewState> = {};
    try {
      try {
        const stream = (this.deps.fetchAI ?? fetchAIResponse)({
          systemPrompt,
          history,
          userMessage: question,
          imagesBase64: images,
          candidateSpokenContext: candidateSpeech,
          hasAttachedScreenshot: images.length > 0,
          signal: controller.signal,
          reads,
        });
        for await (const piece of stream) {
          collected += piece;
          if (this.abort === controller) this.host.setStreamedAnswer(collected);
        }
      } catch (err) {
        if (err instanceof QuotaExceededError) {
          this.set({ error: MANAGED_AI_ERRORS.quota });
          globalThis.window?.dispatchEvent(new CustomEvent(QUOTA_EXCEEDED_EVENT));
        } else if (this.abort === controller) {
          this.set({ error: errorText(err) || "Failed to get AI response" });
        }
      }
      if (collected !== "") end = this.pairPatch(question, collected, Boolean(screenshot));
    } catch {
      this.set({ error: "Failed to get AI response" });
    } finally {
      // A superseded answer leaves the flag to the newer one.
      if (this.abort === controller || this.abort === null) end = { ...end, isAIProcessing: false };
      // One change for the end of the answer: the views render it once.
      if (Object.keys(end).length > 0) this.set(end);
      // The caller's own change for the end comes in the same turn, so the
      // views render both at once.
      if (atEnd) this.set(atEnd);
    }
  }

  /** A quick action: the last transcript joins the conversation as a question, then `label` is asked. */
  async quickAction(label: string): Promise<void> {
    this.set({ error: "" });
    const transcript = this.state.lastTranscription;
    const history = historyOf(this.state.conversation);
    const newest = this.state.conversation.messages[0];
    if (transcript.trim() !== "" && transcript !== newest?.content) {
      const t = this.host.now();
      const message: ConversationMessage = { id: generateMessageId("user", t), role: "user", content: transcript, timestamp: t };
      history.push({ role: "user", content: transcript });
      const current = this.state.conversation;
      this.set({
        conversation: {
          ...current,
          messages: [message, ...current.messages],
          updatedAt: t,
          title: current.title || this.title(transcript),
        },
      });
    }
    await this.process(label, systemPromptFor(this.state, this.deps.app()), history, undefined, this.state.attachedScreenshot ?? undefined);
  }

  /** The change that keeps a question and its answer in the conversation. */
  private pairPatch(question: string, answer: string, sentScreenshot: boolean): Partial<InterviewState> {
    const t = this.host.now();
    const current = this.state.conversation;
    const conversation: InterviewConversation = {
      ...current,
      messages: [
        { id: generateMessageId("user", t), role: "user", content: question, timestamp: t },
        { id: generateMessageId("assistant", t + 1), role: "assistant", content: answer, timestamp: t + 1 },
        ...current.messages,
      ],
      updatedAt: t,
      title: current.title || this.title(question),
    };
    return sentScreenshot ? { conversation, attachedScreenshot: null, attachedScreenshotLabel: "" } : { conversation };
  }

  private title(text: string): string {
    return this.deps.generateConversationTitle ? this.deps.generateConversationTitle(text) : text.trim();
  }
}
