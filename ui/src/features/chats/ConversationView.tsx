import { useEffect, useState, type Ref } from "react";
import { useNavigate, useParams } from "react-router";
import { Bot, Check, Download, Loader2, MonitorUp, Send, Trash2, User } from "lucide-react";
import { PageLayout } from "@/app/layout/PageLayout";
import { Markdown } from "@/components/markdown/Markdown";
import { Empty, Textarea } from "@/components/ui";
import { ConfirmDialog } from "@/components/ui/confirm-dialog";
import { TipButton } from "@/components/ui/tip-button";
import { AudioRecorder } from "@/features/audio/AudioRecorder";
import { PermissionNotice } from "@/features/audio/PermissionViews";
import { useChatCompletion } from "@/features/overlay/useChatCompletion";
import { getConversationById, type ChatMessage, type Conversation } from "@/lib/database/conversations";
import { APP_NAME } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import { ChatAudio, ChatFiles, ChatScreenshot, type ConversationChat } from "./ChatControls";
import { formatClockTime, formatDayLabel, startsNewDay } from "./days";
import { useConversationActions } from "./useConversationActions";

const SCROLL_DELAY_MS = 100;

/** A header button's text: kept for screen readers, shown where the window is wide enough. */
function Label({ children }: { children: string }) {
  return <span className="sr-only xl:not-sr-only">{children}</span>;
}

function MessageBubble({ message }: { message: ChatMessage }) {
  const mine = message.role === "user";
  const avatar = (
    <span className="flex size-8 shrink-0 items-center justify-center rounded-full border border-border" aria-hidden="true">
      {mine ? <User className="size-4" /> : <Bot className="size-4" />}
    </span>
  );
  return (
    <div data-testid="message" data-role={message.role} className={cn("flex items-start gap-2", mine ? "justify-end" : "justify-start")}>
      {mine ? null : avatar}
      <div className={cn("flex max-w-[80%] flex-col gap-1", mine && "items-end")}>
        <div className={cn("min-w-0 rounded-xl border border-border px-3 py-2 text-sm", mine ? "bg-accent" : "bg-background")}>
          <Markdown>{message.content}</Markdown>
        </div>
        <span className="text-xs text-muted-foreground">{formatClockTime(message.timestamp)}</span>
      </div>
      {mine ? avatar : null}
    </div>
  );
}

function MessageList({ conversation }: { conversation: Conversation }) {
  const times = conversation.messages.map((m) => m.timestamp);
  return (
    <>
      {conversation.messages.map((message, index) => (
        <div key={message.id} className="flex flex-col gap-3">
          {startsNewDay(times, index) ? (
            <div className="flex justify-center">
              <span className="rounded-full border border-border px-3 py-0.5 text-xs text-muted-foreground">
                {formatDayLabel(message.timestamp)}
              </span>
            </div>
          ) : null}
          <MessageBubble message={message} />
        </div>
      ))}
    </>
  );
}

function InputArea({ chat }: { chat: ConversationChat }) {
  let notice = null;
  if (chat.screenPermissionBlocked) {
    notice = (
      <PermissionNotice
        message={chat.error ?? `${APP_NAME} needs Screen Recording access to capture screenshots.`}
        settingsLabel={chat.screenPermissionSettingsLabel ?? "Open Settings"}
        onOpenSettings={() => void chat.handleOpenScreenSettings()}
      />
    );
  } else if (chat.error) {
    notice = (
      <div role="alert" className="rounded-md border border-destructive px-3 py-2 text-sm text-destructive">
        {`Error: ${chat.error}`}
      </div>
    );
  }

  return (
    <div className="sticky bottom-0 flex flex-col gap-2 border-t border-border bg-background pt-3 backdrop-blur">
      {notice}
      {chat.isRecording ? (
        <AudioRecorder
          onTranscriptionComplete={(text) => {
            chat.setIsRecording(false);
            void chat.submit(text);
          }}
          onCancel={() => chat.setIsRecording(false)}
        />
      ) : (
        <div className="flex items-end gap-2">
          <div className="flex gap-1">
            <ChatFiles chat={chat} />
            <ChatAudio chat={chat} />
            <ChatScreenshot chat={chat} />
          </div>
          <Textarea
            ref={chat.inputRef as Ref<HTMLTextAreaElement>}
            aria-label="Message"
            placeholder="Type a message..."
            rows={2}
            className="flex-1 resize-none"
            disabled={chat.isLoading}
            value={chat.input}
            onChange={(event) => chat.setInput(event.target.value)}
            onKeyDown={chat.handleKeyPress}
            onPaste={chat.handlePaste}
          />
          <TipButton
            tip="Send message"
            aria-label="Send message"
            size="icon"
            disabled={chat.isLoading || chat.input.trim() === ""}
            onClick={() => void chat.submit()}
          >
            {chat.isLoading ? <Loader2 className="animate-spin" /> : <Send />}
          </TipButton>
        </div>
      )}
    </div>
  );
}

/** One saved conversation: read it, continue it, open it in the overlay, download or delete it. */
export default function View() {
  const { conversationId = "" } = useParams();
  const navigate = useNavigate();
  const [conversation, setConversation] = useState<Conversation | null>(null);
  const [missing, setMissing] = useState(false);
  const actions = useConversationActions();
  const chat = useChatCompletion(conversationId, conversation, setConversation);
  const count = conversation?.messages.length ?? 0;

  useEffect(() => {
    let current = true;
    setConversation(null);
    setMissing(false);
    void getConversationById(conversationId).then((found) => {
      if (!current) return;
      setConversation(found ?? null);
      setMissing(!found);
    });
    return () => {
      current = false;
    };
  }, [conversationId]);

  useEffect(() => {
    if (count === 0) return;
    const timer = setTimeout(() => chat.messagesEndRef.current?.scrollIntoView?.({ behavior: "smooth" }), SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [count, chat.messagesEndRef]);

  const buttons = (
    <div className="flex gap-2">
      <TipButton
        tip="Open this conversation in overlay"
        variant="outline"
        size="sm"
        disabled={actions.isAttached}
        onClick={() => actions.handleAttachToOverlay(conversationId)}
      >
        {actions.isAttached ? <Check /> : <MonitorUp />}
        <Label>{actions.isAttached ? "Attached" : "Open in Overlay"}</Label>
      </TipButton>
      <TipButton
        tip="Download conversation as markdown"
        variant="outline"
        size="sm"
        disabled={actions.isDownloaded}
        onClick={() => {
          if (conversation) actions.handleDownload(conversation);
        }}
      >
        {actions.isDownloaded ? <Check /> : <Download />}
        <Label>{actions.isDownloaded ? "Downloaded" : "Download"}</Label>
      </TipButton>
      <TipButton tip="Delete conversation" variant="outline" size="sm" onClick={() => actions.handleDeleteConfirm(conversationId)}>
        <Trash2 />
        <Label>Delete</Label>
      </TipButton>
    </div>
  );

  return (
    <PageLayout
      title={conversation?.title ?? ""}
      description={conversation ? `${count} messages in this conversation` : ""}
      allowBackButton
      rightSlot={buttons}
    >
      <div className="flex min-h-full flex-col gap-4">
        <div className="flex flex-1 flex-col gap-3">
          {missing && !conversation ? (
            <Empty title="Conversation not found" description="It may have been deleted. Go back to pick another conversation." />
          ) : conversation && count === 0 ? (
            <Empty title="No messages found" description="Start a new message to get started" />
          ) : conversation ? (
            <MessageList conversation={conversation} />
          ) : null}
          <div ref={chat.messagesEndRef} data-testid="messages-end" />
        </div>
        <InputArea chat={chat} />
      </div>
      <ConfirmDialog
        open={actions.deleteConfirm !== null}
        title="Delete Conversation"
        confirmLabel="Delete"
        onCancel={actions.cancelDelete}
        onConfirm={() => {
          void actions.confirmDelete().finally(() => navigate(-1));
        }}
      >
        <p>Are you sure you want to delete this conversation? This action cannot be undone.</p>
      </ConfirmDialog>
    </PageLayout>
  );
}
