/** The last question and its answer, or the whole conversation in conversation mode. */
import { memo, useCallback, useLayoutEffect, useMemo, useReducer, useRef, useSyncExternalStore } from "react";
import type { SystemAudio as SystemAudioState } from "@/features/interview/useSystemAudio";
import type { StreamedAnswerSource } from "@/features/interview/interviewState";
import { CopyButton } from "@/components/ui/copy-button";
import { Switch } from "@/components/ui/primitives";
import { cn } from "@/lib/utils";
import { SteppedPulse } from "@/lib/steppedPulse";
import { Markdown } from "@/components/markdown/Markdown";
import { modifierKey } from "./panelLogic";

export function TranscriptSkeleton({ lines = 3 }: { lines?: number }) {
  const WIDTHS = ["72%", "84%", "60%"];
  return (
    <div className="flex flex-col gap-1.5" aria-hidden="true" data-testid="transcript-skeleton">
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="h-2.5 animate-pulse-stepped rounded bg-muted" style={{ width: WIDTHS[i % WIDTHS.length] }} />
      ))}
      <SteppedPulse />
    </div>
  );
}

const noSubscription = () => () => {};

/**
 * The answer's latest text: `source`'s, or `text` without one. Renders
 * again when the source's text changes, on that change's frame. The text is
 * read while rendering, so a render for any other reason (the panel's, at the
 * end of an answer) shows the latest text too. Unlike `useSyncExternalStore`,
 * a render with new text leaves no effect behind: that hook queued one on
 * every such render, a task of React's scheduler after each frame of a
 * streamed answer.
 */
function useStreamedText(source: StreamedAnswerSource | undefined, text: string): string {
  const [, renderAgain] = useReducer((count: number) => count + 1, 0);
  const live = source ? source.get() : text;
  const shown = useRef(live);
  useLayoutEffect(() => {
    shown.current = live;
  });
  useLayoutEffect(() => {
    if (!source) return undefined;
    const changed = () => {
      if (source.get() !== shown.current) renderAgain();
    };
    const unsubscribe = source.subscribe(changed);
    // A change between the render and the subscription.
    changed();
    return unsubscribe;
  }, [source]);
  return live;
}

/**
 * A ref for the mark at the end of a streaming answer: tells `source`
 * whether the mark is on screen (not scrolled out of the panel, the panel
 * shown), so that the text's growth out of sight is shown less often. The
 * answer's end counts as in view again once the mark is gone.
 */
function useEndInView(source: StreamedAnswerSource | undefined): (end: HTMLElement | null) => (() => void) | undefined {
  return useCallback(
    (end: HTMLElement | null) => {
      const tell = source?.setEndInView;
      if (!end || !tell || typeof IntersectionObserver !== "function") return undefined;
      const observer = new IntersectionObserver((entries) => {
        const latest = entries[entries.length - 1];
        if (latest) tell(latest.isIntersecting);
      });
      observer.observe(end);
      return () => {
        observer.disconnect();
        tell(true);
      };
    },
    [source],
  );
}

/**
 * The answer, or its placeholder until its first text, and the only part of
 * the panel that follows it while it streams: each frame's new text renders
 * this and the Markdown of the answer's last block, nothing around it, and
 * the first text replaces the placeholder here without the panel rendering.
 * Without a source it shows `text`.
 */
const StreamedAnswer = memo(function StreamedAnswer({
  source,
  text,
  isStreaming,
}: {
  source: StreamedAnswerSource | undefined;
  text: string;
  isStreaming: boolean;
}) {
  const live = useStreamedText(source, text);
  const endMark = useEndInView(source);
  if (live === "") return isStreaming ? <TranscriptSkeleton lines={3} /> : null;
  return (
    <div className="qv-overlay__answer relative p-2">
      <Markdown overlayAnswer isStreaming={isStreaming}>
        {live}
      </Markdown>
      {isStreaming ? (
        <>
          <span ref={endMark} className="streaming-cursor animate-pulse-stepped" aria-hidden="true" />
          <SteppedPulse />
        </>
      ) : null}
    </div>
  );
});

/** Copies the answer; shown once it has text, which it reads when pressed. */
const AnswerCopyButton = memo(function AnswerCopyButton({ source, text }: { source: StreamedAnswerSource | undefined; text: string }) {
  const hasText = useSyncExternalStore(source?.subscribe ?? noSubscription, source ? () => source.get() !== "" : () => text !== "");
  return hasText ? <CopyButton content={source ? source.get : text} /> : null;
});

export const ResultsSection = memo(function ResultsSection({
  lastTranscription,
  lastAIResponse,
  answer: answerSource,
  isProcessing,
  isAIProcessing,
  isInterviewerSpeaking = false,
  conversation,
  conversationMode,
  setConversationMode,
}: {
  lastTranscription: string;
  /** The answer as the panel last rendered; while it streams, `answer` has its latest text. */
  lastAIResponse: string;
  answer?: StreamedAnswerSource | undefined;
  isProcessing: boolean;
  isAIProcessing: boolean;
  isInterviewerSpeaking?: boolean;
  conversation: SystemAudioState["conversation"];
  conversationMode: boolean;
  setConversationMode: (on: boolean) => void;
}) {
  const messages = conversation.messages;
  const previous = useMemo(
    () => (conversationMode && messages.length > 2 ? [...messages.slice(2)].sort((a, b) => b.timestamp - a.timestamp) : []),
    [conversationMode, messages],
  );
  const hasAnswer = lastAIResponse !== "" || isAIProcessing;
  const hasTranscript = lastTranscription !== "" || isProcessing;
  if (!hasAnswer && !hasTranscript) return null;

  const interviewer = isProcessing ? (
    <div className="flex flex-col gap-1">
      <span className="text-[11px] font-semibold text-muted-foreground">Interviewer</span>
      <TranscriptSkeleton lines={2} />
    </div>
  ) : lastTranscription ? (
    <div className="flex flex-col gap-1">
      <span className="inline-flex items-center gap-1 text-[11px] font-semibold text-muted-foreground">
        Interviewer
        {isInterviewerSpeaking ? <span className="rounded-full bg-red-500 px-1.5 text-[10px] text-white">Live</span> : null}
      </span>
      <p className={cn("text-xs", isInterviewerSpeaking && "italic")}>{lastTranscription}</p>
    </div>
  ) : null;

  const answer = hasAnswer ? <StreamedAnswer source={answerSource} text={lastAIResponse} isStreaming={isAIProcessing} /> : null;

  return (
    <section className="flex flex-col gap-2">
      <header className="flex items-center gap-2 text-sm">
        <ConversationModeSwitch conversationMode={conversationMode} setConversationMode={setConversationMode} />
        <AnswerCopyButton source={answerSource} text={lastAIResponse} />
      </header>
      {conversationMode ? (
        <>
          {answer ? (
            <div className="flex flex-col gap-1">
              <span className="text-[11px] font-semibold text-muted-foreground">AI</span>
              {answer}
            </div>
          ) : null}
          {interviewer}
          {previous.length > 0 ? <PreviousMessages messages={previous} /> : null}
        </>
      ) : (
        <>
          {interviewer}
          {answer}
        </>
      )}
    </section>
  );
});

const ConversationModeSwitch = memo(function ConversationModeSwitch({
  conversationMode,
  setConversationMode,
}: {
  conversationMode: boolean;
  setConversationMode: (on: boolean) => void;
}) {
  return (
    <>
      <span className="font-medium">{conversationMode ? "Conversation" : "AI Response"}</span>
      <label className="ml-auto flex items-center gap-1.5 text-[11px]">
        <Switch aria-label="Conversation mode" checked={conversationMode} onCheckedChange={setConversationMode} />
        Conversation mode
        <kbd className="rounded border border-border px-1">{modifierKey()}+K</kbd>
      </label>
    </>
  );
});

const PreviousMessages = memo(function PreviousMessages({ messages }: { messages: SystemAudioState["conversation"]["messages"] }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-[11px] font-semibold text-muted-foreground">Previous</span>
      <ul className="flex max-h-[160px] flex-col gap-1.5 overflow-y-auto" data-testid="previous-list">
        {messages.map((m) => (
          <li key={m.id} className="rounded border border-border p-1.5 text-xs">
            <span className="text-[11px] font-semibold">{m.role === "user" ? "Interviewer" : "AI"}</span>
            <Markdown>{m.content}</Markdown>
          </li>
        ))}
      </ul>
    </div>
  );
});
