/** The controls and inline panels of the overlay bar's text chat. */
import { useRef, type CSSProperties } from "react";
import {
  ChevronDown,
  ChevronUp,
  FileText,
  Loader2,
  MessageSquare,
  Monitor,
  MousePointerClick,
  Paperclip,
  Plus,
  Trash2,
  X,
} from "lucide-react";
import { invoke } from "@/lib/core";
import { PermissionNotice } from "@/features/audio/PermissionViews";
import { canOpenScreenCaptureSettings } from "@/features/capture/captureNotice";
import { CopyButton } from "@/components/ui/copy-button";
import { Switch } from "@/components/ui/primitives";
import { APP_NAME, MAX_FILES } from "@/lib/prompts";
import type { ChatMessage } from "@/lib/database/conversations";
import { cn } from "@/lib/utils";
import { OverlayActionButton, QuorvelDashboardIcon, useOverlayChrome } from "./chrome";
import { bindOverlayKeyboardFocusHandlers } from "./keyboard";
import { Markdown } from "@/components/markdown/Markdown";
import { formatLocalTime, parseStoredTime } from "./time";
import type { CompletionApi } from "./useCompletion";
import { VoiceInputControl } from "./VoiceInput";

/** Hour and minute of a message time in the user's local time zone. */
export function formatMessageTime(timestamp: number | string): string {
  return formatLocalTime(timestamp);
}

export function formatFileSize(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(2) + " MB";
}

function panelStyle(expandedHeight: number): CSSProperties {
  return {
    height: expandedHeight,
    maxHeight: expandedHeight,
    ["--overlay-expanded-max-h" as string]: `${expandedHeight}px`,
  };
}

function usePanelHeight(): number {
  return useOverlayChrome().overlayCustomization.dimensions.expandedHeight;
}

function isMacPlatform(): boolean {
  return (typeof navigator !== "undefined" ? navigator.platform : "").toLowerCase().includes("mac");
}

// ---- input ----

export function Input({ completion, isHidden }: { completion: CompletionApi; isHidden: boolean }) {
  const { isControlEnabled } = useOverlayChrome();
  const {
    isLoading,
    input,
    setInput,
    handleKeyPress,
    handlePaste,
    currentConversationId,
    conversationHistory,
    messageHistoryOpen,
    setMessageHistoryOpen,
    inputRef,
  } = completion;
  const focusHandlers = bindOverlayKeyboardFocusHandlers<HTMLInputElement>();
  const showHistory = Boolean(currentConversationId) && conversationHistory.length > 0 && !isLoading;
  return (
    <div className="qv-overlay__input relative flex min-w-0 flex-1 items-center">
      <input
        ref={inputRef}
        data-slot="input"
        type="text"
        placeholder="Ask me anything..."
        value={input}
        onChange={(event) => setInput(event.target.value)}
        onKeyDown={handleKeyPress}
        onPaste={handlePaste}
        disabled={isLoading || isHidden}
        className="h-9 w-full min-w-0 rounded-full border border-input bg-transparent px-3 pr-20 text-sm outline-none disabled:opacity-50"
        {...focusHandlers}
      />
      <div className="absolute right-1 flex items-center gap-1">
        {isLoading ? <Loader2 className="size-4 animate-spin" aria-label="Loading" /> : null}
        {showHistory ? (
          <MessageHistory
            conversationHistoryLength={conversationHistory.length}
            messageHistoryOpen={messageHistoryOpen}
            setMessageHistoryOpen={setMessageHistoryOpen}
          />
        ) : null}
        {isControlEnabled("completionMic") ? (
          <div onMouseDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}>
            <VoiceInputControl completion={completion} />
          </div>
        ) : null}
      </div>
    </div>
  );
}

export function MessageHistory({
  conversationHistoryLength,
  messageHistoryOpen,
  setMessageHistoryOpen,
}: {
  conversationHistoryLength: number;
  messageHistoryOpen: boolean;
  setMessageHistoryOpen: (open: boolean) => void;
}) {
  return (
    <button
      type="button"
      aria-label="View Current Conversation"
      aria-pressed={messageHistoryOpen}
      className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5 text-xs"
      onClick={() => setMessageHistoryOpen(!messageHistoryOpen)}
    >
      {conversationHistoryLength}
      <MessageSquare className="size-3.5" aria-hidden="true" />
    </button>
  );
}

// ---- actions ----

export function CompletionActions({ completion }: { completion: CompletionApi }) {
  const { isControlEnabled } = useOverlayChrome();
  const screenshot = isControlEnabled("completionScreenshot");
  const files = isControlEnabled("completionFiles");
  const dashboard = isControlEnabled("dashboard");
  if (!screenshot && !files && !dashboard) return null;
  return (
    <div className="flex items-center gap-1">
      {screenshot ? <Screenshot completion={completion} /> : null}
      {files ? <Files completion={completion} /> : null}
      {dashboard ? (
        <OverlayActionButton
          id="overlay-tour-dashboard"
          icon={<QuorvelDashboardIcon className="size-4" />}
          label="Dashboard"
          title={`Open ${APP_NAME} dashboard`}
          onClick={() =>
            invoke("open_dashboard", { path: "/dashboard" })
              .catch((error: unknown) => console.error("Failed to open dashboard:", error))
          }
        />
      ) : null}
    </div>
  );
}

export function Screenshot({ completion }: { completion: CompletionApi }) {
  const { screenshotConfiguration, attachedFiles, isLoading, captureScreenshot, isScreenshotLoading } = completion;
  const oneClick = screenshotConfiguration.enabled;
  const kind = oneClick ? "Screenshot" : "Selection";
  const hasImage = attachedFiles.some((f) => f.type.startsWith("image/"));
  return (
    <OverlayActionButton
      id="overlay-tour-screenshot"
      icon={
        isScreenshotLoading ? (
          <Loader2 className="size-4 animate-spin" />
        ) : oneClick ? (
          <Monitor className="size-4" />
        ) : (
          <MousePointerClick className="size-4" />
        )
      }
      label={oneClick ? "Screenshot" : "Select area"}
      title={`${kind} mode (${screenshotConfiguration.mode}) — ${attachedFiles.length}/${MAX_FILES} files`}
      disabled={attachedFiles.length >= MAX_FILES || isLoading || isScreenshotLoading}
      active={hasImage}
      onClick={() => void captureScreenshot()}
    />
  );
}

export const FILE_ACCEPT = "image/*,.txt,.md,text/plain,text/markdown";

export function Files({ completion }: { completion: CompletionApi }) {
  const { attachedFiles, handleFileSelect, isLoading, isFilesPopoverOpen, setIsFilesPopoverOpen } = completion;
  const picker = useRef<HTMLInputElement>(null);
  return (
    <>
      <OverlayActionButton
        icon={<Paperclip className="size-4" />}
        label="Attach"
        title="Attach images or files"
        active={attachedFiles.length > 0 || isFilesPopoverOpen}
        disabled={isLoading}
        onClick={() => {
          if (attachedFiles.length === 0) picker.current?.click();
          else setIsFilesPopoverOpen(!isFilesPopoverOpen);
        }}
      >
        {attachedFiles.length > 0 ? (
          <span className="qv-overlay-action__badge rounded-full bg-qv-blue px-1.5 text-[10px] text-white">{attachedFiles.length}</span>
        ) : null}
      </OverlayActionButton>
      <input ref={picker} type="file" multiple accept={FILE_ACCEPT} hidden data-testid="overlay-file-picker" onChange={handleFileSelect} />
    </>
  );
}

export function FilesPanel({ completion }: { completion: CompletionApi }) {
  const { attachedFiles, removeFile, onRemoveAllFiles, isLoading, setIsFilesPopoverOpen, handleFileSelect } = completion;
  const height = usePanelHeight();
  const picker = useRef<HTMLInputElement>(null);
  const full = attachedFiles.length >= MAX_FILES;
  return (
    <section data-slot="overlay-files-panel" className="qv-overlay-panel qv-overlay__inline-panel flex flex-col" style={panelStyle(height)}>
      <header className="flex items-center justify-between px-3 py-2 text-sm font-medium">
        <span>
          Attached Files ({attachedFiles.length}/{MAX_FILES})
        </span>
        <button type="button" title="Close" aria-label="Close" onClick={() => setIsFilesPopoverOpen(false)}>
          <X className="size-4" />
        </button>
      </header>
      <div className={cn("grid flex-1 gap-2 overflow-y-auto px-3", attachedFiles.length > 2 ? "grid-cols-2" : "grid-cols-1")} data-testid="files-grid">
        {attachedFiles.map((file) => (
          <div key={file.id} className="relative overflow-hidden rounded-lg border border-border">
            {file.type.startsWith("image/") ? (
              <img src={`data:${file.type};base64,${file.base64}`} alt={file.name} className="h-28 w-full object-cover" />
            ) : (
              <div className="flex h-28 items-center justify-center gap-1 text-xs">
                <FileText className="size-4" aria-hidden="true" />
                {file.name}
              </div>
            )}
            <div className="absolute inset-x-0 bottom-0 flex items-center justify-between bg-black/50 px-2 py-1 text-[11px] text-white">
              <span className="truncate">{file.name}</span>
              <span>{formatFileSize(file.size)}</span>
            </div>
            <button
              type="button"
              title="Remove file"
              aria-label="Remove file"
              className="absolute right-1 top-1 rounded-full bg-black/60 p-0.5 text-white"
              onClick={() => removeFile(file.id)}
            >
              <X className="size-3" />
            </button>
          </div>
        ))}
      </div>
      <footer className="flex items-center justify-between gap-2 px-3 py-2">
        <button
          type="button"
          className="inline-flex items-center gap-1 text-xs disabled:opacity-50"
          disabled={full || isLoading}
          onClick={() => picker.current?.click()}
        >
          <Plus className="size-3.5" aria-hidden="true" />
          {full ? `Add More (${MAX_FILES} max)` : "Add More"}
        </button>
        <button type="button" className="inline-flex items-center gap-1 text-xs disabled:opacity-50" disabled={isLoading} onClick={onRemoveAllFiles}>
          <Trash2 className="size-3.5" aria-hidden="true" />
          Remove All
        </button>
        <input ref={picker} type="file" multiple accept={FILE_ACCEPT} hidden onChange={handleFileSelect} />
      </footer>
    </section>
  );
}

// ---- answer and history panels ----

function MessageList({ messages }: { messages: ChatMessage[] }) {
  return (
    <ul className="flex flex-col gap-2">
      {messages.map((message) => (
        <li key={message.id} className="rounded-lg border border-border p-2" data-role={message.role}>
          <div className="mb-1 flex items-center justify-between text-[11px] text-muted-foreground">
            <span className="font-semibold">{message.role === "user" ? "You" : "AI"}</span>
            <time dateTime={parseStoredTime(message.timestamp)?.toISOString()}>{formatMessageTime(message.timestamp)}</time>
          </div>
          <Markdown>{message.content}</Markdown>
        </li>
      ))}
    </ul>
  );
}

function newestFirst(messages: ChatMessage[]): ChatMessage[] {
  return [...messages].sort((a, b) => b.timestamp - a.timestamp);
}

export function CompletionResponsePanel({ completion }: { completion: CompletionApi }) {
  const {
    isLoading,
    reset,
    keepEngaged,
    setKeepEngaged,
    cancel,
    startNewConversation,
    error,
    response,
    conversationHistory,
    scrollAreaRef,
    inputRef,
    screenPermissionBlocked,
    handleOpenScreenSettings,
    screenPermissionSettingsLabel,
    collapseCompletionPanel,
  } = completion;
  const height = usePanelHeight();
  const modifier = isMacPlatform() ? "⌘" : "Ctrl";
  const earlier =
    keepEngaged && conversationHistory.length > 1
      ? newestFirst(conversationHistory).slice(isLoading ? 0 : 1)
      : [];

  const close = isLoading
    ? { label: "Cancel loading", action: cancel }
    : keepEngaged
      ? {
          label: "Close and start new conversation",
          action: () => {
            setKeepEngaged(false);
            startNewConversation();
          },
        }
      : { label: "Clear conversation", action: reset };

  return (
    <section data-slot="overlay-completion-panel" className="qv-overlay-panel qv-overlay__inline-panel flex flex-col" style={panelStyle(height)}>
      <header className="flex items-center gap-2 whitespace-nowrap px-3 py-2 text-sm">
        <span className="font-medium">{keepEngaged ? "Conversation Mode" : "AI Response"}</span>
        <span className="min-w-0 truncate text-[11px] text-muted-foreground">(Use arrow keys to scroll)</span>
        <label className="ml-auto flex shrink-0 items-center gap-1.5 text-[11px]">
          <Switch
            aria-label="Conversation mode"
            checked={keepEngaged}
            onCheckedChange={(on) => {
              setKeepEngaged(on);
              setTimeout(() => inputRef.current?.focus(), 100);
            }}
          />
          Conversation mode
          <kbd className="whitespace-nowrap rounded border border-border px-1 font-sans">{modifier} + K</kbd>
        </label>
        <CopyButton content={response} />
        <OverlayActionButton
          iconOnly
          icon={<ChevronUp className="size-4" />}
          label="Collapse"
          title="Collapse panel (conversation stays open)"
          onClick={collapseCompletionPanel}
        />
        <button type="button" title={close.label} aria-label={close.label} onClick={close.action}>
          <X className="size-4" />
        </button>
      </header>
      {/* Fixed-height panel: containing the scroll area keeps a growing answer
          from relaying out the whole bar on every piece. */}
      <div ref={scrollAreaRef} data-overlay-scroll-viewport="" className="flex-1 overflow-y-auto px-3 pb-3 [contain:strict]">
        {screenPermissionBlocked ? (
          <PermissionNotice
            message={error ?? "Quorvel needs Screen Recording access to capture screenshots."}
            settingsLabel={screenPermissionSettingsLabel}
            onOpenSettings={canOpenScreenCaptureSettings() ? () => void handleOpenScreenSettings() : undefined}
          />
        ) : error ? (
          <div role="alert" className="mb-2 rounded-lg border border-red-500/40 p-2 text-xs text-red-600">
            <strong>Error:</strong> {error}
          </div>
        ) : null}
        {isLoading ? (
          <div className="flex items-center gap-2 py-2 text-xs text-muted-foreground">
            <Loader2 className="size-4 animate-spin" aria-hidden="true" />
            Generating response...
          </div>
        ) : null}
        {response !== "" ? (
          <div data-testid="completion-answer" className="qv-overlay__answer p-2">
            <Markdown overlayAnswer isStreaming={isLoading}>
              {response}
            </Markdown>
          </div>
        ) : null}
        {earlier.length > 0 ? (
          <div className="mt-3" data-testid="conversation-earlier">
            <MessageList messages={earlier} />
          </div>
        ) : null}
      </div>
    </section>
  );
}

export function MessageHistoryPanel({ completion }: { completion: CompletionApi }) {
  const { conversationHistory, startNewConversation, setMessageHistoryOpen } = completion;
  const height = usePanelHeight();
  return (
    <section data-slot="overlay-message-history-panel" className="qv-overlay-panel qv-overlay__inline-panel flex flex-col" style={panelStyle(height)}>
      <header className="flex items-center gap-2 px-3 py-2 text-sm">
        <span className="font-medium">Current Conversation</span>
        <span className="text-[11px] text-muted-foreground">{conversationHistory.length} messages</span>
        <button
          type="button"
          className="ml-auto rounded-full border border-border px-2 py-0.5 text-xs"
          onClick={() => {
            startNewConversation();
            setMessageHistoryOpen(false);
          }}
        >
          New Chat
        </button>
        <button type="button" title="Close" aria-label="Close" onClick={() => setMessageHistoryOpen(false)}>
          <X className="size-4" />
        </button>
      </header>
      <div className="flex-1 overflow-y-auto px-3 pb-3">
        <MessageList messages={newestFirst(conversationHistory)} />
      </div>
    </section>
  );
}

export function CompletionOverlayHeaderStatus({ onExpand }: { onExpand: () => void }) {
  return (
    <OverlayActionButton iconOnly icon={<ChevronDown className="size-4" />} label="Expand" title="Expand AI response panel" onClick={onExpand} />
  );
}
