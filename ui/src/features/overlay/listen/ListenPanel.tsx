/**
 * What the user sees of interview mode in the overlay: the toolbar button,
 * the header status and the expanded panel. Every operation belongs to the
 * interview-mode controller; the panel only shows its state and calls it.
 *
 * The controller's state changes once per frame while an answer streams, so
 * the panel's sections are memoised and get only the values they show plus
 * handlers that never change: a streamed piece renders the answer and nothing
 * else.
 */
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  AlertTriangle,
  Camera,
  ChevronDown,
  ChevronUp,
  Circle,
  Loader2,
  Mic,
  Plus,
  Square,
  X,
} from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { useTheme } from "@/app/theme/ThemeProvider";
import { AudioVisualizer } from "@/features/audio/AudioVisualizer";
import { core } from "@/features/audio/core";
import {
  PERMISSION_MESSAGES,
  PERMISSION_SETTINGS_LABELS,
  checkSystemAudioPermissionStatus,
  ensurePermission,
  ensureScreenRecordingAccess,
  openPermissionSettings,
} from "@/features/audio/permissions";
import { screenCaptureSettingsMessage } from "@/features/capture/captureNotice";
import type { VadConfig } from "@/features/interview/interviewController";
import { RAG_SOURCES_EVENT } from "@/features/interview/answerSources";
import type { SystemAudio as SystemAudioState } from "@/features/interview/useSystemAudio";
import { CopyButton } from "@/components/ui/copy-button";
import { Slider, Switch, Textarea } from "@/components/ui/primitives";
import { trackPermissions } from "@/lib/analytics";
import { APP_NAME, BUILT_IN_SYSTEM_PROMPTS } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import { SCREEN_CAPTURE_TIMEOUT_MESSAGE, SCREEN_CAPTURE_TIMEOUT_MS, withTimeout } from "../chatShared";
import { OverlayActionButton, QuorvelListenIcon, useOverlayChrome } from "../chrome";
import { bindOverlayKeyboardFocusHandlers } from "../keyboard";
import { Markdown, preloadMarkdownRenderer } from "../Markdown";
import { StealthOffInterviewConfirm } from "../StealthOffInterviewConfirm";
import {
  CUSTOM_SENSITIVITY_TEXT,
  SENSITIVITY_PRESETS,
  describeInvokeError,
  matchSensitivityPreset,
  maxDurationMinutes,
  maxDurationText,
  modifierKey,
  recordingPercent,
  resetVadConfig,
  screenshotLabel,
  shortenCandidateSpeech,
  silenceDurationText,
  visualizerActivity,
} from "./panelLogic";

export { describeInvokeError, SENSITIVITY_PRESETS };

/** Templates offered for the custom interview context. */
export const PROMPT_TEMPLATES: readonly { name: string; prompt: string }[] = BUILT_IN_SYSTEM_PROMPTS;

type C = SystemAudioState;

// ---- toolbar button ----

/** The latest value, readable from handlers that are created once. */
function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function SystemAudio(c: C) {
  const latest = useLatest(c);
  const onClick = useCallback(() => {
    const now = latest.current;
    void (now.capturing ? now.stopCapture() : now.requestStartCapture());
  }, [latest]);
  return (
    <SystemAudioButton
      panelOpen={c.isPopoverOpen}
      setupRequired={c.setupRequired}
      capturing={c.capturing}
      error={c.error}
      onClick={onClick}
    />
  );
}

const SystemAudioButton = memo(function SystemAudioButton(c: {
  panelOpen: boolean;
  setupRequired: boolean;
  capturing: boolean;
  error: string;
  onClick: () => void;
}) {
  const panelOpen = c.panelOpen;
  let icon = <QuorvelListenIcon className="size-4" />;
  let label = "Interview mode";
  let title = "Listens to the interviewer and suggests answers automatically";
  let danger = false;
  if (c.setupRequired) {
    icon = <AlertTriangle className="size-4" />;
    label = "Setup";
    title = "Setup required - Click for instructions";
  } else if (c.capturing) {
    icon = <Square className="size-4" />;
    label = "Stop";
    title = "Stop interview mode";
  } else if (c.error) {
    icon = <AlertTriangle className="size-4" />;
    label = "Error";
    title = "Error: " + c.error;
    danger = true;
  }
  const iconOnly = c.capturing || panelOpen || (Boolean(c.error) && !c.setupRequired);
  return (
    <OverlayActionButton
      id="overlay-tour-interview"
      icon={icon}
      label={label}
      title={title}
      danger={danger}
      iconOnly={iconOnly}
      active={panelOpen && !c.capturing}
      className={c.capturing ? "pointer-events-none size-0 overflow-hidden p-0 opacity-0" : undefined}
      tabIndex={c.capturing ? -1 : undefined}
      onClick={c.onClick}
    />
  );
});

// ---- header ----

export function StatusIndicator({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  variant = "inline",
}: {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  variant?: "inline" | "chip";
}) {
  if (!capturing && !isProcessing && !isAIProcessing && !error) return null;
  let content;
  if (error && !setupRequired) {
    content = (
      <span className={cn("truncate text-red-600", variant === "inline" && "max-w-[120px]")} title={error}>
        {error}
      </span>
    );
  } else if (isAIProcessing) content = <span>Thinking…</span>;
  else if (isProcessing) content = <span>Transcribing…</span>;
  else if (capturing) {
    content = (
      <span className="inline-flex items-center gap-1">
        <QuorvelListenIcon className="size-3.5 animate-pulse" />
        Listening
      </span>
    );
  } else return null;
  return (
    <span role="status" className={cn("inline-flex items-center text-xs", variant === "chip" && "qv-overlay-chip rounded-full border border-border")}>
      {content}
    </span>
  );
}

interface HeaderStatusProps {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  listenPanelExpanded?: boolean;
  onExpandListenPanel?: () => void;
  onStop?: () => void;
}

export function ListenOverlayHeaderStatus(props: HeaderStatusProps) {
  // The handlers may be new functions on every render; the view only needs the latest.
  const latest = useLatest(props);
  const onExpandListenPanel = useCallback(() => latest.current.onExpandListenPanel?.(), [latest]);
  const onStop = useCallback(() => latest.current.onStop?.(), [latest]);
  return (
    <HeaderStatusView
      {...props}
      listenPanelExpanded={props.listenPanelExpanded ?? true}
      onExpandListenPanel={onExpandListenPanel}
      onStop={onStop}
    />
  );
}

const HeaderStatusView = memo(function HeaderStatusView({
  setupRequired,
  error,
  isProcessing,
  isAIProcessing,
  capturing,
  listenPanelExpanded,
  onExpandListenPanel,
  onStop,
}: HeaderStatusProps) {
  const { isControlEnabled } = useOverlayChrome();
  const parts = [];
  if (capturing && !setupRequired && !listenPanelExpanded) {
    parts.push(
      <OverlayActionButton key="expand" iconOnly icon={<ChevronDown className="size-4" />} label="Expand" title="Expand interview panel" onClick={onExpandListenPanel} />,
    );
  }
  if (capturing && !setupRequired) {
    parts.push(<OverlayActionButton key="stop" icon={<Square className="size-3.5" />} label="Stop" title="Stop interview mode" danger onClick={onStop} />);
  }
  if (error && !setupRequired) {
    parts.push(
      <span key="error" className="max-w-[160px] truncate rounded-full border border-red-500/40 px-2 py-0.5 text-xs text-red-600" title={error}>
        {error}
      </span>,
    );
  }
  if (capturing && !setupRequired && isControlEnabled("statusIndicator")) {
    parts.push(
      <StatusIndicator key="status" variant="chip" setupRequired={setupRequired} error="" isProcessing={isProcessing} isAIProcessing={isAIProcessing} capturing={capturing} />,
    );
  }
  if (parts.length === 0) return null;
  return <div className="flex items-center gap-1">{parts}</div>;
});

// ---- sections ----

export function TranscriptSkeleton({ lines = 3 }: { lines?: number }) {
  const WIDTHS = ["72%", "84%", "60%"];
  return (
    <div className="flex flex-col gap-1.5" aria-hidden="true" data-testid="transcript-skeleton">
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="h-2.5 animate-pulse rounded bg-muted" style={{ width: WIDTHS[i % WIDTHS.length] }} />
      ))}
    </div>
  );
}

export const ModeSwitcher = memo(function ModeSwitcher({
  isVadMode,
  onModeChange,
  disabled,
}: {
  isVadMode: boolean;
  onModeChange: (auto: boolean) => void;
  disabled: boolean;
}) {
  const option = (auto: boolean, label: string, title: string) => (
    <button
      type="button"
      title={title}
      aria-pressed={isVadMode === auto}
      disabled={disabled}
      className={cn("rounded-full px-2.5 py-0.5 text-xs disabled:opacity-50", isVadMode === auto && "bg-qv-blue text-white")}
      onClick={() => onModeChange(auto)}
    >
      {label}
    </button>
  );
  return (
    <div role="group" aria-label="Recording mode" className="inline-flex rounded-full border border-border p-0.5">
      {option(true, "Auto", "Auto-detect interviewer speech")}
      {option(false, "Manual", "Manual push-to-record")}
    </div>
  );
});

export const RecordingPanel = memo(function RecordingPanel({
  isVadMode,
  isRecording,
  isProcessing,
  isAIProcessing,
  recordingProgress,
  maxDuration,
  onStartRecording,
  onStopAndSend,
  onIgnore,
}: {
  isVadMode: boolean;
  isRecording: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  recordingProgress: number;
  maxDuration: number;
  onStartRecording: () => void;
  onStopAndSend: () => void;
  onIgnore: () => void;
}) {
  if (isVadMode) return null;
  if (isProcessing || isAIProcessing) {
    return <div className="rounded-full border border-border px-2 py-0.5 text-xs">{isProcessing ? "Transcribing…" : "Thinking…"}</div>;
  }
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-2 text-xs">
      <div>
        <p className="font-medium">{isRecording ? "Recording…" : "Hold to record"}</p>
        <p className="text-muted-foreground">
          {isRecording ? "Release Space to send, or tap Stop" : "Hold Spacebar to capture the interviewer, release to send"}
        </p>
      </div>
      {isRecording ? (
        <div className="flex flex-col gap-1">
          <div className="h-1.5 overflow-hidden rounded-full bg-muted">
            <div className="h-full bg-red-500" style={{ width: `${recordingPercent(recordingProgress, maxDuration)}%` }} />
          </div>
          <div className="flex justify-between text-[11px] text-muted-foreground">
            <span>{recordingProgress}s</span>
            <span>{maxDuration}s max</span>
          </div>
        </div>
      ) : null}
      <div className="flex gap-2">
        {isRecording ? (
          <>
            <button type="button" className="rounded-full bg-qv-blue px-3 py-1 text-white" onClick={onStopAndSend}>
              Stop &amp; Send
            </button>
            <button type="button" className="rounded-full border border-border px-3 py-1" onClick={onIgnore}>
              Discard
            </button>
          </>
        ) : (
          <button type="button" className="inline-flex items-center gap-1 rounded-full bg-red-500 px-3 py-1 text-white" onClick={onStartRecording}>
            <Circle className="size-3" aria-hidden="true" />
            Tap to record
          </button>
        )}
      </div>
      <div className="flex gap-3 text-[11px] text-muted-foreground">
        {isRecording ? (
          <>
            <span>
              <kbd>Space</kbd> release to send
            </span>
            <span>
              <kbd>Esc</kbd> discard
            </span>
          </>
        ) : (
          <span>
            <kbd>Space</kbd> hold to record
          </span>
        )}
      </div>
    </div>
  );
});

export const ResultsSection = memo(function ResultsSection({
  lastTranscription,
  lastAIResponse,
  isProcessing,
  isAIProcessing,
  isInterviewerSpeaking = false,
  conversation,
  conversationMode,
  setConversationMode,
}: {
  lastTranscription: string;
  lastAIResponse: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  isInterviewerSpeaking?: boolean;
  conversation: C["conversation"];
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

  const answer =
    isAIProcessing && lastAIResponse === "" ? (
      <TranscriptSkeleton lines={3} />
    ) : lastAIResponse ? (
      <div className="qv-overlay__answer relative p-2">
        <Markdown overlayAnswer isStreaming={isAIProcessing}>
          {lastAIResponse}
        </Markdown>
        {isAIProcessing ? <span className="streaming-cursor animate-pulse" aria-hidden="true" /> : null}
      </div>
    ) : null;

  return (
    <section className="flex flex-col gap-2">
      <header className="flex items-center gap-2 text-sm">
        <ConversationModeSwitch conversationMode={conversationMode} setConversationMode={setConversationMode} />
        {lastAIResponse ? <CopyButton content={lastAIResponse} /> : null}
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

const PreviousMessages = memo(function PreviousMessages({ messages }: { messages: C["conversation"]["messages"] }) {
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

function Collapsible({ title, children, defaultOpen = false }: { title: string; children: React.ReactNode; defaultOpen?: boolean }) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <section className="rounded-lg border border-border text-xs">
      <button type="button" aria-expanded={open} className="flex w-full items-center justify-between px-2 py-1.5 font-medium" onClick={() => setOpen(!open)}>
        {title}
        {open ? <ChevronUp className="size-3.5" /> : <ChevronDown className="size-3.5" />}
      </button>
      {open ? <div className="flex flex-col gap-3 px-2 pb-2">{children}</div> : null}
    </section>
  );
}

function SliderRow({
  label,
  caption,
  value,
  shown,
  min,
  max,
  step,
  onChange,
}: {
  label: string;
  caption?: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between">
        <span className="font-medium">{label}</span>
        <span>{shown}</span>
      </div>
      {caption ? <span className="text-muted-foreground">{caption}</span> : null}
      <Slider aria-label={label} value={[value]} min={min} max={max} step={step} onValueChange={([v]) => v !== undefined && onChange(v)} />
    </div>
  );
}

export const SettingsPanel = memo(function SettingsPanel({
  vadConfig,
  onUpdateVadConfig,
  useSystemPrompt,
  setUseSystemPrompt,
  contextContent,
  setContextContent,
}: {
  vadConfig: VadConfig;
  onUpdateVadConfig: (config: VadConfig) => void;
  useSystemPrompt: boolean;
  setUseSystemPrompt: (on: boolean) => void;
  contextContent: string;
  setContextContent: (text: string) => void;
}) {
  const { transparency, onSetTransparency } = useTheme();
  const auto = vadConfig.enabled;
  const preset = matchSensitivityPreset(vadConfig);
  const set = (patch: Partial<VadConfig>) => onUpdateVadConfig({ ...vadConfig, ...patch });
  const textareaHandlers = bindOverlayKeyboardFocusHandlers<HTMLTextAreaElement>();
  return (
    <Collapsible title="Settings">
      <div className="flex flex-col gap-1.5">
        <span className="font-semibold">Recording</span>
        {auto ? (
          <>
            <span className="font-medium">Speech Sensitivity</span>
            <div className="flex gap-1">
              {SENSITIVITY_PRESETS.map((p) => (
                <button
                  key={p.key}
                  type="button"
                  aria-pressed={preset?.key === p.key}
                  className={cn("rounded-full border border-border px-2 py-0.5", preset?.key === p.key && "bg-qv-blue text-white")}
                  onClick={() => set({ sensitivity_rms: p.sensitivity_rms, noise_gate_threshold: p.noise_gate_threshold })}
                >
                  {p.label}
                </button>
              ))}
            </div>
            <span className="text-muted-foreground">{preset ? preset.description : CUSTOM_SENSITIVITY_TEXT}</span>
          </>
        ) : (
          <SliderRow
            label="Max Recording Duration"
            value={maxDurationMinutes(vadConfig)}
            shown={maxDurationText(vadConfig)}
            min={1}
            max={3}
            step={0.5}
            onChange={(minutes) => set({ max_recording_duration_secs: Math.round(minutes * 60) })}
          />
        )}
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="font-semibold">Display</span>
        <SliderRow
          label="Overlay transparency"
          caption="Higher values let you see through the overlay while interviewing."
          value={transparency}
          shown={`${transparency}%`}
          min={0}
          max={100}
          step={1}
          onChange={(v) => onSetTransparency(Math.round(v))}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="font-semibold">AI Context</span>
        <label className="flex items-center gap-2">
          <Switch aria-label="Use System Prompt" checked={useSystemPrompt} onCheckedChange={setUseSystemPrompt} />
          Use System Prompt
        </label>
        <span className="text-muted-foreground">{useSystemPrompt ? "Using default prompt from settings" : "Using custom context below"}</span>
        {!useSystemPrompt ? (
          <>
            <select
              aria-label="Templates"
              value=""
              className="rounded border border-border bg-transparent px-1 py-0.5"
              onChange={(e) => {
                const chosen = PROMPT_TEMPLATES.find((t) => t.name === e.target.value);
                if (chosen) setContextContent(chosen.prompt);
              }}
            >
              <option value="">Templates</option>
              <optgroup label="Quick-fill a template">
                {PROMPT_TEMPLATES.map((t) => (
                  <option key={t.name} value={t.name}>
                    {t.name}
                  </option>
                ))}
              </optgroup>
            </select>
            <Textarea
              placeholder="Enter custom system prompt and context..."
              value={contextContent}
              onChange={(e) => setContextContent(e.target.value)}
              {...textareaHandlers}
            />
          </>
        ) : null}
      </div>
      <Collapsible title="Advanced Settings">
        {auto ? (
          <>
            <SliderRow
              label="Speech Sensitivity (Raw)"
              value={vadConfig.sensitivity_rms * 1000}
              shown={(vadConfig.sensitivity_rms * 1000).toFixed(1)}
              min={1}
              max={20}
              step={0.5}
              onChange={(v) => set({ sensitivity_rms: v / 1000 })}
            />
            <SliderRow
              label="Silence Duration"
              caption="How long to wait after speech stops"
              value={vadConfig.silence_chunks}
              shown={silenceDurationText(vadConfig)}
              min={20}
              max={180}
              step={1}
              onChange={(v) => set({ silence_chunks: Math.round(v) })}
            />
          </>
        ) : null}
        <SliderRow
          label="Noise Gate"
          caption="Filters background noise"
          value={vadConfig.noise_gate_threshold * 1000}
          shown={(vadConfig.noise_gate_threshold * 1000).toFixed(1)}
          min={0}
          max={10}
          step={0.1}
          onChange={(v) => set({ noise_gate_threshold: v / 1000 })}
        />
        <button type="button" className="self-start rounded-full border border-border px-2 py-0.5" onClick={() => onUpdateVadConfig(resetVadConfig(vadConfig))}>
          Reset to Defaults
        </button>
      </Collapsible>
      <button
        type="button"
        className="self-start rounded-full border border-border px-2 py-0.5"
        onClick={() => core().invoke("open_dashboard").catch((error: unknown) => console.error("Failed to open dashboard:", error))}
      >
        Open dashboard
      </button>
    </Collapsible>
  );
});

export const Warning = memo(function Warning({ isVadMode }: { isVadMode: boolean }) {
  const mod = modifierKey();
  const shortcuts: [string, string][] = [
    ["Interview mode", `${mod}+Shift+M`],
    ["Scroll down", "↓"],
    ["Scroll up", "↑"],
    ...(isVadMode ? [] : ([["Tap send", "Enter"], ["Hold record", "Space"], ["Discard", "Esc"]] as [string, string][])),
    ["Toggle view", `${mod}+K`],
  ];
  return (
    <Collapsible title="Help & Shortcuts">
      <div>
        <p className="font-medium">{isVadMode ? "Auto-detect Mode" : "Manual Mode"}</p>
        <p className="text-muted-foreground">
          {isVadMode
            ? "Interviewer speech is detected automatically. When they finish a question, it is transcribed and sent to the AI."
            : "Hold Spacebar to record interviewer audio. Release to send. VAD is off in manual mode."}
        </p>
      </div>
      <div>
        <p className="font-medium">Keyboard Shortcuts</p>
        <ul>
          {shortcuts.map(([name, key]) => (
            <li key={name} className="flex justify-between">
              <span>{name}</span>
              <kbd>{key}</kbd>
            </li>
          ))}
        </ul>
      </div>
      <div>
        <p className="font-medium">Screenshot Feature</p>
        <p>Screenshot: Captures your current screen and attaches it to your next transcription.</p>
        <p>
          The AI will receive both the transcribed audio and the screenshot image, allowing it to provide context-aware responses based on
          what you're viewing.
        </p>
        <p>The screenshot is automatically cleared after each message is sent.</p>
      </div>
      <ul className="text-muted-foreground">
        <li>
          <strong>Tip:</strong> Use Auto-detect for hands-free operation during interviews.
        </li>
        <li>
          <strong>Tip:</strong> Use Manual mode when you need precise control over what gets transcribed.
        </li>
        <li>
          <strong>Tip:</strong> Quick Actions let you send follow-up prompts with one click.
        </li>
        <li>
          <strong>Tip:</strong> Use Screenshot to share your screen context with the AI for more relevant responses.
        </li>
      </ul>
    </Collapsible>
  );
});

export const QuickActions = memo(function QuickActions({
  actions,
  onActionClick,
  onAddAction,
  onRemoveAction,
  isManaging,
  setIsManaging,
  show,
  setShow,
}: {
  actions: string[];
  onActionClick: (label: string) => void;
  onAddAction: (label: string) => void;
  onRemoveAction: (label: string) => void;
  isManaging: boolean;
  setIsManaging: (on: boolean) => void;
  show: boolean;
  setShow: (on: boolean) => void;
}) {
  const [text, setText] = useState("");
  const add = () => {
    const trimmed = text.trim();
    if (trimmed === "") return;
    onAddAction(trimmed);
    setText("");
  };
  const inputHandlers = bindOverlayKeyboardFocusHandlers<HTMLInputElement>();
  return (
    <footer className="flex flex-col gap-1.5 border-t border-border px-2 py-1.5 text-xs">
      <div className="flex items-center gap-2">
        <span className="font-medium">Quick Actions</span>
        {show ? (
          <button type="button" className="ml-auto underline" onClick={() => setIsManaging(!isManaging)}>
            {isManaging ? "Done" : "Edit"}
          </button>
        ) : null}
        <button
          type="button"
          className={cn(!show && "ml-auto", "underline")}
          onClick={() => {
            setShow(!show);
            setIsManaging(false);
          }}
        >
          {show ? "Hide" : "Show"}
        </button>
      </div>
      {show ? (
        <div className="flex flex-wrap gap-1">
          {actions.map((action) => (
            <span key={action} className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5">
              <button type="button" onClick={() => (isManaging ? undefined : onActionClick(action))}>
                {action}
              </button>
              {isManaging ? (
                <button type="button" aria-label={`Remove ${action}`} onClick={() => onRemoveAction(action)}>
                  <X className="size-3" />
                </button>
              ) : null}
            </span>
          ))}
          {isManaging ? (
            <span className="inline-flex items-center gap-1">
              <input
                placeholder="Add action..."
                value={text}
                className="rounded border border-border bg-transparent px-1"
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    add();
                  }
                }}
                {...inputHandlers}
              />
              <button type="button" aria-label="Add action" disabled={text.trim() === ""} onClick={add}>
                <Plus className="size-3.5" />
              </button>
            </span>
          ) : null}
        </div>
      ) : null}
    </footer>
  );
});

export const CandidateSpeechToggle = memo(function CandidateSpeechToggle({
  enabled,
  onEnabledChange,
  isListening,
  recordingSeconds = 0,
  lastCandidateSpeech,
  notice,
  micPermissionBlocked = false,
  micPermissionRequesting = false,
  onOpenMicSettings,
  disabled = false,
  variant = "inline",
}: {
  enabled: boolean;
  onEnabledChange: (on: boolean) => void;
  isListening: boolean;
  recordingSeconds?: number;
  lastCandidateSpeech: string;
  notice: string;
  micPermissionBlocked?: boolean;
  micPermissionRequesting?: boolean;
  onOpenMicSettings?: () => void;
  disabled?: boolean;
  variant?: "inline" | "chip";
}) {
  const toggle = (
    <label
      className={cn("inline-flex items-center gap-1.5 text-xs", enabled && micPermissionBlocked && "text-amber-600")}
      title={enabled ? "Your mic will be included on the next question" : "Add what you said to the next answer"}
    >
      <Switch
        aria-label="Include my mic on the next question"
        checked={enabled}
        disabled={disabled || micPermissionRequesting}
        onCheckedChange={onEnabledChange}
      />
      <Mic className="size-3.5" aria-hidden="true" />
      Include my mic
      {enabled && isListening && !micPermissionBlocked ? <span className="size-1.5 animate-pulse rounded-full bg-red-500" aria-hidden="true" /> : null}
    </label>
  );
  if (variant === "chip") return toggle;
  return (
    <div className="flex flex-col gap-1 rounded-lg border border-border p-2 text-xs">
      {toggle}
      <span className="text-muted-foreground">Uses your mic once, on the next question</span>
      {micPermissionRequesting ? <span>Waiting for microphone permission…</span> : null}
      {enabled && micPermissionBlocked && !micPermissionRequesting ? (
        <>
          <span>Allow {APP_NAME} in System Settings, then try again.</span>
          <button type="button" className="self-start rounded-full border border-border px-2 py-0.5" onClick={onOpenMicSettings}>
            Open Microphone Settings
          </button>
        </>
      ) : null}
      {enabled && isListening && !micPermissionBlocked ? (
        <span>Recording your mic{recordingSeconds > 0 ? ` (${recordingSeconds}s)` : ""}</span>
      ) : null}
      {enabled && !micPermissionBlocked && notice.trim() !== "" ? <span>{notice}</span> : null}
      {enabled && !micPermissionBlocked && lastCandidateSpeech.trim() !== "" ? (
        <span>
          Last sent: {shortenCandidateSpeech(lastCandidateSpeech)}
        </span>
      ) : null}
    </div>
  );
});

interface RagHit {
  title: string;
  text: string;
}

function readHits(detail: unknown): RagHit[] {
  if (!Array.isArray(detail)) return [];
  return detail.map((hit) => {
    const h = (hit ?? {}) as Record<string, unknown>;
    const title = [h.document_title, h.documentTitle, h.title].find((v) => typeof v === "string") as string | undefined;
    const text = [h.text, h.chunk_text, h.content].find((v) => typeof v === "string") as string | undefined;
    return { title: title ?? "", text: text ?? "" };
  });
}

export const RagSourceIndicator = memo(function RagSourceIndicator({ variant = "inline" }: { variant?: "inline" | "footer" }) {
  const [hits, setHits] = useState<RagHit[]>([]);
  useEffect(() => {
    const on = (event: Event) => setHits(readHits((event as CustomEvent<unknown>).detail));
    window.addEventListener(RAG_SOURCES_EVENT, on);
    return () => window.removeEventListener(RAG_SOURCES_EVENT, on);
  }, []);
  if (hits.length === 0) return null;
  const titles = [...new Set(hits.map((h) => h.title).filter((t) => t !== ""))].join(", ");
  const tooltip = hits.map((h) => `${h.title}: ${h.text}`).join("\n\n");
  return (
    <span title={tooltip} className={cn("inline-flex items-center gap-1 truncate rounded-full border border-border px-2 py-0.5 text-[11px]", variant === "footer" && "max-w-[140px]")}>
      <strong>Prep sources</strong> {titles}
    </span>
  );
});

// ---- permission flow ----

type FlowState = "checking" | "granted" | "requesting" | "denied";
export const PERMISSION_FLOW_POLL_MS = 1000;
export const PERMISSION_FLOW_ATTEMPTS = 20;

export function PermissionFlow({ onPermissionGranted, onPermissionDenied }: { onPermissionGranted: () => void; onPermissionDenied?: () => void }) {
  const [state, setState] = useState<FlowState>("checking");
  const [count, setCount] = useState(0);
  const [manualOpen, setManualOpen] = useState(false);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const grantTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const callbacks = useRef({ onPermissionGranted, onPermissionDenied });
  callbacks.current = { onPermissionGranted, onPermissionDenied };
  const alive = useRef(true);

  const stopPoll = () => {
    if (poll.current) clearInterval(poll.current);
    poll.current = null;
  };
  const granted = () => {
    stopPoll();
    setState("granted");
    if (grantTimer.current) clearTimeout(grantTimer.current);
    grantTimer.current = setTimeout(() => callbacks.current.onPermissionGranted(), 500);
  };
  const denied = () => {
    setState("denied");
    callbacks.current.onPermissionDenied?.();
  };

  const check = async () => {
    setState("checking");
    try {
      const ok = await checkSystemAudioPermissionStatus();
      if (!alive.current) return;
      void trackPermissions("system_audio", ok);
      if (ok) granted();
      else denied();
    } catch (error) {
      console.error("Permission check failed:", error);
      if (alive.current) denied();
    }
  };

  useEffect(() => {
    alive.current = true;
    void check();
    return () => {
      alive.current = false;
      stopPoll();
      if (grantTimer.current) clearTimeout(grantTimer.current);
    };
    // The check runs once at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const grant = async () => {
    setState("requesting");
    setCount(0);
    try {
      await ensurePermission("system_audio");
    } catch (error) {
      console.error("Permission request failed:", error);
      if (alive.current) denied();
      return;
    }
    if (!alive.current) return;
    stopPoll();
    let ticks = 0;
    poll.current = setInterval(() => {
      ticks += 1;
      const tick = ticks;
      setCount(tick);
      checkSystemAudioPermissionStatus()
        .then((ok) => {
          if (!alive.current || !poll.current) return;
          if (ok) granted();
          else if (tick >= PERMISSION_FLOW_ATTEMPTS) {
            stopPoll();
            denied();
          }
        })
        .catch((error: unknown) => console.error("Permission poll failed:", error));
    }, PERMISSION_FLOW_POLL_MS);
  };

  const views: Record<FlowState, { title: string; text: string }> = {
    checking: { title: "Checking Permissions", text: "Verifying system audio access..." },
    granted: { title: "Permission Granted", text: "Starting capture..." },
    requesting: { title: "Waiting for Permission", text: `Enable ${APP_NAME} in System Settings (${count}/20)` },
    denied: { title: "Permission Required", text: PERMISSION_MESSAGES.system_audio },
  };
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-3 text-xs" data-permission-state={state}>
      <p className="font-semibold">{views[state].title}</p>
      <p>{views[state].text}</p>
      {state === "requesting" ? (
        <button type="button" className="self-start rounded-full border border-border px-2 py-0.5" onClick={() => void check()}>
          Check Now
        </button>
      ) : null}
      {state === "denied" ? (
        <>
          <div className="flex gap-2">
            <button type="button" className="rounded-full bg-qv-blue px-2 py-0.5 text-white" onClick={() => void grant()}>
              Grant Permission
            </button>
            <button
              type="button"
              className="rounded-full border border-border px-2 py-0.5"
              onClick={() => openPermissionSettings("system_audio").catch((error: unknown) => console.error("Failed to open settings:", error))}
            >
              {PERMISSION_SETTINGS_LABELS.system_audio}
            </button>
          </div>
          <button type="button" aria-expanded={manualOpen} className="self-start underline" onClick={() => setManualOpen(!manualOpen)}>
            Manual setup
          </button>
          {manualOpen ? (
            <ol className="list-decimal pl-4">
              <li>Open System Settings</li>
              <li>Go to Privacy &amp; Security</li>
              <li>Select Screen &amp; System Audio Recording</li>
              <li>Enable {APP_NAME}</li>
            </ol>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

// ---- the panel ----

export function ListenOverlayPanel(c: C) {
  return <ListenOverlayPanelInner {...c} />;
}

/** The panel's handlers: created once, each calls the controller as it is now. */
function usePanelActions(c: C) {
  const latest = useLatest(c);
  const [capturingShot, setCapturingShot] = useState(false);
  const shotRunning = useRef(false);
  const actions = useMemo(
    () => ({
      switchRecordingMode: (auto: boolean) => void latest.current.switchRecordingMode(auto),
      toggleMySpeech: () => void latest.current.setIncludeMySpeech(!latest.current.includeMySpeech),
      openMicSettings: () => void latest.current.handleOpenMicSettings(),
      startNewConversation: () => latest.current.startNewConversation(),
      collapse: () => latest.current.collapseListenPanel(),
      close: () => {
        latest.current.setIsPopoverOpen(false);
        latest.current.resizeWindow(false);
      },
      removeScreenshot: () => {
        latest.current.setAttachedScreenshot(null);
        latest.current.setAttachedScreenshotLabel("");
      },
      continueWithoutStealth: () => void latest.current.continueInterviewWithoutStealth(),
      startWithStealth: () => void latest.current.startInterviewWithStealth(),
      dismissStealthConfirm: () => latest.current.dismissStealthOffConfirm(),
      requestStartCapture: () => void latest.current.requestStartCapture(),
      startRecording: () => void latest.current.startContinuousRecording(),
      stopAndSend: () => void latest.current.manualStopAndSend(),
      ignoreRecording: () => void latest.current.ignoreContinuousRecording(),
      updateVadConfig: (config: VadConfig) => void latest.current.updateVadConfiguration(config),
      setUseSystemPrompt: (on: boolean) => latest.current.setUseSystemPrompt(on),
      setContextContent: (text: string) => latest.current.setContextContent(text),
      quickAction: (label: string) => void latest.current.handleQuickActionClick(label),
      addQuickAction: (label: string) => latest.current.addQuickAction(label),
      removeQuickAction: (label: string) => latest.current.removeQuickAction(label),
      setIsManagingQuickActions: (on: boolean) => latest.current.setIsManagingQuickActions(on),
      setShowQuickActions: (on: boolean) => latest.current.setShowQuickActions(on),
      takeScreenshot: async () => {
        if (shotRunning.current) return;
        shotRunning.current = true;
        setCapturingShot(true);
        try {
          if (!(await ensureScreenRecordingAccess())) {
            latest.current.setError(screenCaptureSettingsMessage());
            return;
          }
          const result = await withTimeout(
            core().invoke<{ image_base64: string; app_name: string; title: string }>("capture_active_window_to_base64"),
            SCREEN_CAPTURE_TIMEOUT_MS,
            SCREEN_CAPTURE_TIMEOUT_MESSAGE,
          );
          latest.current.setAttachedScreenshot(result.image_base64);
          latest.current.setAttachedScreenshotLabel(screenshotLabel(result.app_name, result.title));
        } catch (error) {
          latest.current.setError(describeInvokeError(error));
        } finally {
          shotRunning.current = false;
          setCapturingShot(false);
        }
      },
    }),
    [latest],
  );
  return { actions, capturingShot };
}

type PanelActions = ReturnType<typeof usePanelActions>["actions"];

const PanelVisualizer = memo(function PanelVisualizer({ isSpeaking, activity }: { isSpeaking: boolean; activity: number }) {
  return (
    <div className="qv-overlay-visualizer px-2">
      <AudioVisualizer variant="spectrum" isRecording isSpeaking={isSpeaking} activity={activity} />
    </div>
  );
});

interface MicState {
  includeMySpeech: boolean;
  isCandidateMicListening: boolean;
  candidateSpeechRecordingSeconds: number;
  lastCandidateSpeech: string;
  candidateSpeechNotice: string;
  micPermissionBlocked: boolean;
  micPermissionRequesting: boolean;
  busy: boolean;
}

function micToggleProps(mic: MicState, actions: PanelActions) {
  return {
    enabled: mic.includeMySpeech,
    onEnabledChange: actions.toggleMySpeech,
    isListening: mic.isCandidateMicListening,
    recordingSeconds: mic.candidateSpeechRecordingSeconds,
    lastCandidateSpeech: mic.lastCandidateSpeech,
    notice: mic.candidateSpeechNotice,
    micPermissionBlocked: mic.micPermissionBlocked,
    micPermissionRequesting: mic.micPermissionRequesting,
    onOpenMicSettings: actions.openMicSettings,
    disabled: mic.busy,
  };
}

const PanelToolbar = memo(function PanelToolbar({
  setupRequired,
  isVadMode,
  modeLocked,
  capturing,
  mic,
  showRag,
  showScreenshot,
  capturingShot,
  hasScreenshot,
  showCollapse,
  actions,
}: {
  setupRequired: boolean;
  isVadMode: boolean;
  modeLocked: boolean;
  capturing: boolean;
  mic: MicState;
  showRag: boolean;
  showScreenshot: boolean;
  capturingShot: boolean;
  hasScreenshot: boolean;
  showCollapse: boolean;
  actions: PanelActions;
}) {
  return (
    <div className="flex items-center gap-1 px-2 py-1">
      {setupRequired ? (
        <span className="text-sm font-semibold">Setup required</span>
      ) : (
        <ModeSwitcher isVadMode={isVadMode} onModeChange={actions.switchRecordingMode} disabled={modeLocked} />
      )}
      <div className="ml-auto flex items-center gap-1">
        {capturing ? <CandidateSpeechToggle variant="chip" {...micToggleProps(mic, actions)} /> : null}
        {showRag ? <RagSourceIndicator variant="footer" /> : null}
        {showScreenshot ? (
          <OverlayActionButton
            icon={capturingShot ? <Loader2 className="size-3.5 animate-spin" /> : <Camera className="size-3.5" />}
            label={capturingShot ? "Capturing…" : "Screenshot"}
            title="Capture the active window for context"
            disabled={capturingShot}
            active={hasScreenshot}
            onClick={() => void actions.takeScreenshot()}
          />
        ) : null}
        {!setupRequired ? (
          <OverlayActionButton icon={<Plus className="size-3.5" />} label="New" title="Start a new conversation" onClick={actions.startNewConversation} />
        ) : null}
        {showCollapse ? (
          <OverlayActionButton iconOnly icon={<ChevronUp className="size-4" />} label="Collapse" title="Collapse panel (interview keeps running)" onClick={actions.collapse} />
        ) : null}
        {!capturing ? (
          <OverlayActionButton iconOnly icon={<X className="size-4" />} label="Close" title="Close panel" onClick={actions.close} />
        ) : null}
      </div>
    </div>
  );
});

const AttachedScreenshot = memo(function AttachedScreenshot({
  image,
  label,
  onRemove,
}: {
  image: string;
  label: string;
  onRemove: () => void;
}) {
  return (
    <div className="flex items-center gap-2 rounded-lg border border-border p-1.5 text-xs">
      <img src={`data:image/png;base64,${image}`} alt="" className="h-10 w-16 rounded object-cover" />
      <div className="min-w-0 flex-1">
        <p className="font-medium">Screenshot attached</p>
        <p className="truncate text-muted-foreground">{label || "Sent when the interviewer finishes their next question"}</p>
      </div>
      <button type="button" aria-label="Remove screenshot" onClick={onRemove}>
        <X className="size-3.5" />
      </button>
    </div>
  );
});

const StealthConfirm = memo(StealthOffInterviewConfirm);
const MicBlock = memo(function MicBlock({ mic, actions }: { mic: MicState; actions: PanelActions }) {
  return <CandidateSpeechToggle {...micToggleProps(mic, actions)} />;
});

export function ListenOverlayPanelInner(c: C) {
  const { isControlEnabled, overlayCustomization } = useOverlayChrome();
  const { supportsImages } = useApp();
  const [conversationMode, setConversationMode] = useState(false);
  const { actions, capturingShot } = usePanelActions(c);
  const rootRef = useRef<HTMLDivElement>(null);
  const visible = c.capturing || c.setupRequired || Boolean(c.error);
  const height = overlayCustomization.dimensions.expandedHeight;
  const { resizeWindow } = c;

  // Cmd/Ctrl+K flips conversation mode while the panel is open or capturing.
  useEffect(() => {
    if (!(c.isPopoverOpen || c.capturing)) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        setConversationMode((on) => !on);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [c.isPopoverOpen, c.capturing]);

  // Answers are on their way once interview mode runs.
  useEffect(() => (c.capturing ? preloadMarkdownRenderer() : undefined), [c.capturing]);

  // The window follows the panel's size. The panel's height is fixed, so the
  // text inside it never changes that size: a streamed answer needs no
  // measuring here (the controller sizes the window as the pieces come).
  const open = c.isPopoverOpen || c.capturing;
  useEffect(() => {
    const root = rootRef.current;
    if (!open || !root || typeof ResizeObserver === "undefined") return;
    let frame = 0;
    const apply = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => resizeWindow(true));
    };
    const observer = new ResizeObserver(apply);
    observer.observe(root);
    apply();
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [open, resizeWindow, c.isProcessing, c.isAIProcessing, c.showQuickActions]);

  const busy = c.isProcessing || c.isAIProcessing;
  const mic = useMemo<MicState>(
    () => ({
      includeMySpeech: c.includeMySpeech,
      isCandidateMicListening: c.isCandidateMicListening,
      candidateSpeechRecordingSeconds: c.candidateSpeechRecordingSeconds,
      lastCandidateSpeech: c.lastCandidateSpeech,
      candidateSpeechNotice: c.candidateSpeechNotice,
      micPermissionBlocked: c.micPermissionBlocked,
      micPermissionRequesting: c.micPermissionRequesting,
      busy,
    }),
    [
      c.includeMySpeech,
      c.isCandidateMicListening,
      c.candidateSpeechRecordingSeconds,
      c.lastCandidateSpeech,
      c.candidateSpeechNotice,
      c.micPermissionBlocked,
      c.micPermissionRequesting,
      busy,
    ],
  );

  if (!visible) return null;

  const isVadMode = c.vadConfig.enabled;
  const hasAnswer = c.lastAIResponse !== "" || c.isAIProcessing;
  const showMicBlock =
    c.capturing &&
    (c.micPermissionRequesting ||
      c.micPermissionBlocked ||
      (c.includeMySpeech &&
        (c.isCandidateMicListening || c.candidateSpeechNotice.trim() !== "" || c.lastCandidateSpeech.trim() !== "")));

  return (
    <div
      ref={rootRef}
      data-slot="overlay-listen-popover"
      className="qv-overlay-panel qv-overlay__listen-panel flex flex-col"
      style={{ height, maxHeight: height, ["--overlay-expanded-max-h" as string]: `${height}px` }}
    >
      {c.capturing && !c.setupRequired && isControlEnabled("audioVisualizer") ? (
        <PanelVisualizer
          isSpeaking={c.isRecordingInContinuousMode || c.isInterviewerSpeaking || c.isCandidateMicListening}
          activity={visualizerActivity(c)}
        />
      ) : null}
      <PanelToolbar
        setupRequired={c.setupRequired}
        isVadMode={isVadMode}
        modeLocked={c.isRecordingInContinuousMode || busy}
        capturing={c.capturing}
        mic={mic}
        showRag={c.capturing && !c.setupRequired && isControlEnabled("ragIndicator")}
        showScreenshot={!c.setupRequired && supportsImages}
        capturingShot={capturingShot}
        hasScreenshot={Boolean(c.attachedScreenshot)}
        showCollapse={c.capturing && c.listenPanelExpanded}
        actions={actions}
      />
      {/* The panel's height is fixed, so the scroll area's size never depends on
          its content: containing it keeps a growing answer from relaying out
          everything around it on every piece. */}
      <div
        ref={c.scrollAreaRef}
        data-overlay-scroll-viewport=""
        className="flex flex-1 flex-col gap-2 overflow-y-auto px-2 pb-2 [contain:strict]"
      >
        {c.attachedScreenshot ? (
          <AttachedScreenshot image={c.attachedScreenshot} label={c.attachedScreenshotLabel} onRemove={actions.removeScreenshot} />
        ) : null}
        <StealthConfirm
          open={c.stealthOffConfirmOpen}
          onContinueWithoutStealth={actions.continueWithoutStealth}
          onEnableStealthAndContinue={actions.startWithStealth}
          onDismiss={actions.dismissStealthConfirm}
        />
        {c.setupRequired ? (
          <PermissionFlow onPermissionGranted={actions.requestStartCapture} />
        ) : (
          <>
            {showMicBlock ? <MicBlock mic={mic} actions={actions} /> : null}
            <RecordingPanel
              isVadMode={isVadMode}
              isRecording={c.isRecordingInContinuousMode}
              isProcessing={c.isProcessing}
              isAIProcessing={c.isAIProcessing}
              recordingProgress={c.recordingProgress}
              maxDuration={c.vadConfig.max_recording_duration_secs}
              onStartRecording={actions.startRecording}
              onStopAndSend={actions.stopAndSend}
              onIgnore={actions.ignoreRecording}
            />
            <ResultsSection
              lastTranscription={c.lastTranscription}
              lastAIResponse={c.lastAIResponse}
              isProcessing={c.isProcessing}
              isAIProcessing={c.isAIProcessing}
              isInterviewerSpeaking={c.isInterviewerSpeaking}
              conversation={c.conversation}
              conversationMode={conversationMode}
              setConversationMode={setConversationMode}
            />
            <SettingsPanel
              vadConfig={c.vadConfig}
              onUpdateVadConfig={actions.updateVadConfig}
              useSystemPrompt={c.useSystemPrompt}
              setUseSystemPrompt={actions.setUseSystemPrompt}
              contextContent={c.contextContent}
              setContextContent={actions.setContextContent}
            />
            <Warning isVadMode={isVadMode} />
          </>
        )}
      </div>
      {!c.setupRequired && hasAnswer ? (
        <QuickActions
          actions={c.quickActions}
          onActionClick={actions.quickAction}
          onAddAction={actions.addQuickAction}
          onRemoveAction={actions.removeQuickAction}
          isManaging={c.isManagingQuickActions}
          setIsManaging={actions.setIsManagingQuickActions}
          show={c.showQuickActions}
          setShow={actions.setShowQuickActions}
        />
      ) : null}
    </div>
  );
}
