import { useEffect, useRef } from "react";
import { LoaderCircle, Send } from "lucide-react";
import { TypingDots } from "@/components/prep/TypingDots";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/primitives";
import type { PrepAgentStep, PrepChatMessage } from "@/lib/prep/records";
import { cn } from "@/lib/utils";

export interface MessageListProps {
  messages: readonly PrepChatMessage[];
  busy: boolean;
  step: PrepAgentStep;
  compact?: boolean;
}

/** The conversation with the agent, scrolled to its end whenever it changes. */
export function MessageList({ messages, busy, step, compact = false }: MessageListProps) {
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, busy, step]);
  const thinking = busy && step !== "research" && step !== "review";
  return (
    <div
      data-slot="prep-messages"
      className={cn("flex flex-col gap-2 overflow-y-auto pr-1", compact && "max-h-44")}
      aria-live="polite"
    >
      {messages.map((message, index) => (
        <div
          key={index}
          data-role={message.role}
          className={cn(
            "max-w-[90%] whitespace-pre-wrap rounded-2xl px-3 py-2 text-sm",
            message.role === "assistant" ? "self-start bg-qv-fog" : "self-end bg-qv-ink text-qv-snow",
          )}
        >
          {message.content}
        </div>
      ))}
      {thinking && (
        <div className="flex items-center gap-2 self-start px-3 py-1 text-xs text-muted-foreground">
          <TypingDots /> Thinking…
        </div>
      )}
      <div ref={end} />
    </div>
  );
}

export interface ChatInputProps {
  value: string;
  onChange: (value: string) => void;
  onSend: () => void;
  busy: boolean;
}

/** The refine instruction box: Enter sends, Shift+Enter breaks the line. */
export function ChatInput({ value, onChange, onSend, busy }: ChatInputProps) {
  const canSend = value.trim() !== "" && !busy;
  return (
    <div className="flex items-end gap-2 border-t border-border pt-3">
      <Textarea
        rows={2}
        value={value}
        aria-label="What should I change?"
        placeholder="What should I change?"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === "Enter" && !event.shiftKey) {
            event.preventDefault();
            if (canSend) onSend();
          }
        }}
        className="resize-none"
      />
      <Button disabled={!canSend} onClick={onSend}>
        {busy ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : <Send aria-hidden="true" />}
        Send
      </Button>
    </div>
  );
}
