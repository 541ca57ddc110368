// The interview panel of the overlay: the toolbar button, the header status and
// the expanded panel. All state and operations come from `useSystemAudio`.
import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle, Camera, ChevronDown, ChevronUp, Loader2, Mic, Plus, RotateCcw, Square, X } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { useTheme } from "@/app/theme/ThemeProvider";
import { trackPermissions } from "@/lib/analytics";
import { getOverlayCustomizationState, isOverlayControlEnabled } from "@/lib/settings/overlay";
import { cn } from "@/lib/utils";
import { core } from "@/features/audio/core";
import {
  APP_NAME,
  PERMISSION_MESSAGES,
  PERMISSION_SETTINGS_LABELS,
  SCREEN_RECORDING_PERMISSION_MESSAGE,
  checkSystemAudioPermissionStatus,
  ensurePermission,
  ensureScreenRecordingAccess,
  openPermissionSettings,
} from "@/features/audio/permissions";
import { AudioVisualizer } from "@/features/audio/AudioVisualizer";
import { Markdown } from "@/features/overlay/Markdown";
import { OverlayActionButton, QuorvelListenIcon } from "@/features/overlay/chrome";
import { RAG_SOURCES_EVENT } from "./answerSources";
import type { VadConfig } from "./interviewController";
import {
  SENSITIVITY_PRESETS,
  candidateSpeechPreview,
  conversationKeyHint,
  describeInvokeError,
  matchSensitivityPreset,
  maxDurationMinutes,
  maxDurationText,
  previousMessages,
  recordingPercent,
  resetVadConfig,
  sensitivityCaption,
  silenceDurationText,
  statusText,
  systemAudioButtonState,
  visualizerActivity,
  windowScreenshotLabel,
} from "./panelLogic";
import type { SystemAudio } from "./useSystemAudio";

export const SCREEN_CAPTURE_TIMEOUT_MS = 20_000;
export const SCREEN_CAPTURE_TIMEOUT_MESSAGE =
  "Screenshot timed out. Click the app with your question (Chrome, VS Code, etc.), then try again.";

function controlOn(name: string): boolean {
  return isOverlayControlEnabled(getOverlayCustomizationState(), name);
}

// ---- toolbar and header ---------------------------------------------------------

export function SystemAudio(props: SystemAudio) {
  const state = systemAudioButtonState(props);
  const icon =
    state.kind === "setup" || state.kind === "error" ? (
      <AlertTriangle className="h-4 w-4" />
    ) : state.kind === "stop" ? (
      <Square className="h-4 w-4" />
    ) : (
      <QuorvelListenIcon className="h-4 w-4" />
    );
  const iconOnly = props.capturing || props.isPopoverOpen || (Boolean(props.error) && !props.setupRequired);
  return (
    <OverlayActionButton
      icon={icon}
      label={state.label}
      title={state.tooltip}
      iconOnly={iconOnly}
      danger={state.kind === "error"}
      active={props.isPopoverOpen && !props.capturing}
      className={cn(props.capturing && "pointer-events-none w-0 overflow-hidden p-0 opacity-0")}
      tabIndex={props.capturing ? -1 : undefined}
      onClick={() => void (props.capturing ? props.stopCapture() : props.requestStartCapture())}
    />
  );
}

export function StatusIndicator(props: {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  variant?: "inline" | "chip";
}) {
  const text = statusText(props);
  if (!text) return null;
  const isError = Boolean(props.error) && !props.setupRequired;
  return (
    <span
      role="status"
      className={cn(
        "inline-flex items-center gap-1 text-xs",
        props.variant === "chip" && "rounded-full border px-2 py-0.5",
        isError && "text-red-600",
      )}
      title={isError ? props.error : undefined}
    >
      {text === "Listening" ? <QuorvelListenIcon className="h-3 w-3 animate-pulse" /> : null}
      <span className={cn(isError && props.variant !== "chip" && "max-w-[120px] truncate")}>{text}</span>
    </span>
  );
}

export function ListenOverlayHeaderStatus(props: {
  setupRequired: boolean;
  error: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  capturing: boolean;
  listenPanelExpanded?: boolean;
  onExpandListenPanel?: () => void;
  onStop?: () => void;
}) {
  const { setupRequired, error, capturing, listenPanelExpanded = true } = props;
  return (
    <div className="flex items-center gap-1">
      {capturing && !setupRequired && !listenPanelExpanded ? (
        <OverlayActionButton icon={<ChevronDown className="h-4 w-4" />} label="Expand" title="Expand interview panel" iconOnly onClick={props.onExpandListenPanel} />
      ) : null}
      {capturing && !setupRequired && props.onStop ? (
        <OverlayActionButton icon={<Square className="h-4 w-4" />} label="Stop" title="Stop interview mode" danger onClick={props.onStop} />
      ) : null}
      {error && !setupRequired ? (
        <span className="max-w-[160px] truncate rounded-full bg-red-600/15 px-2 py-0.5 text-xs text-red-600" title={error}>
          {error}
        </span>
      ) : null}
      {capturing && !setupRequired && controlOn("statusIndicator") ? (
        <StatusIndicator {...props} error="" variant="chip" />
      ) : null}
    </div>
  );
}

// ---- sections -----------------------------------------------------------------------

export function TranscriptSkeleton({ lines = 3 }: { lines?: number }) {
  const WIDTHS = ["72%", "84%", "60%"];
  return (
    <div className="space-y-1.5" aria-hidden>
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="h-2.5 animate-pulse rounded bg-neutral-400/30" style={{ width: WIDTHS[i % WIDTHS.length] }} />
      ))}
    </div>
  );
}

export function ModeSwitcher({ isVadMode, onModeChange, disabled }: { isVadMode: boolean; onModeChange: (vad: boolean) => void; disabled: boolean }) {
  const option = (vad: boolean, label: string, title: string) => (
    <button
      type="button"
      title={title}
      aria-pressed={isVadMode === vad}
      disabled={disabled}
      className={cn("rounded px-2 py-0.5 text-xs", isVadMode === vad && "bg-neutral-900 text-white dark:bg-white dark:text-neutral-900")}
      onClick={() => onModeChange(vad)}
    >
      {label}
    </button>
  );
  return (
    <div role="group" aria-label="Recording mode" className="inline-flex gap-0.5 rounded-md border p-0.5">
      {option(true, "Auto", "Auto-detect interviewer speech")}
      {option(false, "Manual", "Manual push-to-record")}
    </div>
  );
}

export function RecordingPanel(props: {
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
  if (props.isVadMode) return null;
  if (props.isProcessing || props.isAIProcessing) {
    return <span className="rounded-full border px-2 py-0.5 text-xs">{props.isProcessing ? "Transcribing…" : "Thinking…"}</span>;
  }
  return (
    <section className="space-y-2 rounded-lg border p-2">
      <div>
        <div className="text-sm font-medium">{props.isRecording ? "Recording…" : "Hold to record"}</div>
        <div className="text-xs text-neutral-500">
          {props.isRecording ? "Release Space to send, or tap Stop" : "Hold Spacebar to capture the interviewer, release to send"}
        </div>
      </div>
      {props.isRecording ? (
        <div>
          <div className="h-1.5 overflow-hidden rounded bg-neutral-400/30">
            <div className="h-full bg-red-500" style={{ width: `${recordingPercent(props.recordingProgress, props.maxDuration)}%` }} />
          </div>
          <div className="mt-1 flex justify-between text-[11px] tabular-nums">
            <span>{props.recordingProgress}s</span>
            <span>{props.maxDuration}s max</span>
          </div>
        </div>
      ) : null}
      <div className="flex gap-2">
        {props.isRecording ? (
          <>
            <button type="button" className="rounded-md border px-2 py-1 text-xs" onClick={props.onStopAndSend}>
              Stop &amp; Send
            </button>
            <button type="button" className="rounded-md border px-2 py-1 text-xs" onClick={props.onIgnore}>
              Discard
            </button>
          </>
        ) : (
          <button type="button" className="rounded-md border px-2 py-1 text-xs" onClick={props.onStartRecording}>
            Tap to record
          </button>
        )}
      </div>
      <div className="text-[11px] text-neutral-500">
        {props.isRecording ? (
          <>
            <kbd>Space</kbd> release to send · <kbd>Esc</kbd> discard
          </>
        ) : (
          <>
            <kbd>Space</kbd> hold to record
          </>
        )}
      </div>
    </section>
  );
}

export function ResultsSection(props: {
  lastTranscription: string;
  lastAIResponse: string;
  isProcessing: boolean;
  isAIProcessing: boolean;
  isInterviewerSpeaking?: boolean;
  conversation: SystemAudio["conversation"];
  conversationMode: boolean;
  setConversationMode: (on: boolean) => void;
}) {
  const hasAnswer = props.lastAIResponse !== "" || props.isAIProcessing;
  const hasTranscript = props.lastTranscription !== "" || props.isProcessing;
  if (!hasAnswer && !hasTranscript) return null;
  const interviewer = props.isProcessing ? (
    <div>
      <div className="text-[11px] font-semibold uppercase text-neutral-500">Interviewer</div>
      <TranscriptSkeleton lines={2} />
    </div>
  ) : props.lastTranscription ? (
    <div>
      <div className="flex items-center gap-1 text-[11px] font-semibold uppercase text-neutral-500">
        Interviewer
        {props.isInterviewerSpeaking ? <span className="rounded bg-red-500 px-1 text-[9px] text-white">Live</span> : null}
      </div>
      <p className={cn("text-sm", props.isInterviewerSpeaking && "italic")}>{props.lastTranscription}</p>
    </div>
  ) : null;
  const answer =
    props.isAIProcessing && props.lastAIResponse === "" ? (
      <TranscriptSkeleton lines={3} />
    ) : props.lastAIResponse ? (
      <div>
        {props.conversationMode ? <div className="text-[11px] font-semibold uppercase text-neutral-500">AI</div> : null}
        <Markdown overlayAnswer isStreaming={props.isAIProcessing}>{props.lastAIResponse}</Markdown>
        {props.isAIProcessing ? <span className="qv-stream-cursor animate-pulse">▍</span> : null}
      </div>
    ) : null;
  const previous = props.conversationMode ? previousMessages(props.conversation) : [];
  return (
    <section className="space-y-2">
      <header className="flex items-center justify-between gap-2">
        <h3 className="text-sm font-semibold">{props.conversationMode ? "Conversation" : "AI Response"}</h3>
        <label className="flex items-center gap-1 text-xs">
          <input type="checkbox" role="switch" checked={props.conversationMode} onChange={(e) => props.setConversationMode(e.target.checked)} />
          Conversation mode <kbd className="text-[10px]">{conversationKeyHint()}</kbd>
        </label>
        {props.lastAIResponse ? (
          <button type="button" className="text-xs" title="Copy" onClick={() => void navigator.clipboard?.writeText(props.lastAIResponse)}>
            Copy
          </button>
        ) : null}
      </header>
      {props.conversationMode ? (
        <>
          {answer}
          {interviewer}
          {previous.length > 0 ? (
            <div>
              <div className="text-[11px] font-semibold uppercase text-neutral-500">Previous</div>
              <ul className="max-h-[160px] space-y-2 overflow-y-auto">
                {previous.map((m) => (
                  <li key={m.id}>
                    <div className="text-[11px] text-neutral-500">{m.role === "user" ? "Interviewer" : "AI"}</div>
                    <Markdown>{m.content}</Markdown>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </>
      ) : (
        <>
          {interviewer}
          {answer}
        </>
      )}
    </section>
  );
}

function Slider(props: { label: string; value: number; min: number; max: number; step: number; shown: string; caption?: string; onChange: (v: number) => void }) {
  return (
    <label className="block text-xs">
      <span className="flex justify-between">
        <span>{props.label}</span>
        <span className="tabular-nums">{props.shown}</span>
      </span>
      <input type="range" className="w-full" aria-label={props.label} min={props.min} max={props.max} step={props.step} value={props.value} onChange={(e) => props.onChange(Number(e.target.value))} />
      {props.caption ? <span className="text-[11px] text-neutral-500">{props.caption}</span> : null}
    </label>
  );
}

export function SettingsPanel(props: {
  vadConfig: VadConfig;
  onUpdateVadConfig: (config: VadConfig) => void;
  useSystemPrompt: boolean;
  setUseSystemPrompt: (value: boolean) => void;
  contextContent: string;
  setContextContent: (value: string) => void;
  templates?: ReadonlyArray<{ name: string; prompt: string }>;
}) {
  const [open, setOpen] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const theme = useTheme();
  const c = props.vadConfig;
  const auto = c.enabled;
  const set = (patch: Partial<VadConfig>) => props.onUpdateVadConfig({ ...c, ...patch });
  const marked = matchSensitivityPreset(c);
  return (
    <section className="rounded-lg border">
      <button type="button" className="flex w-full items-center justify-between px-2 py-1.5 text-sm font-medium" aria-expanded={open} onClick={() => setOpen(!open)}>
        Settings {open ? <ChevronUp className="h-4 w-4" /> : <ChevronDown className="h-4 w-4" />}
      </button>
      {open ? (
        <div className="space-y-3 px-2 pb-2">
          <div>
            <h4 className="text-xs font-semibold">Recording</h4>
            {auto ? (
              <div>
                <div className="text-xs">Speech Sensitivity</div>
                <div className="mt-1 flex gap-1">
                  {SENSITIVITY_PRESETS.map((p) => (
                    <button
                      key={p.key}
                      type="button"
                      aria-pressed={marked?.key === p.key}
                      className={cn("rounded border px-2 py-0.5 text-xs", marked?.key === p.key && "bg-neutral-900 text-white dark:bg-white dark:text-neutral-900")}
                      onClick={() => set({ sensitivity_rms: p.sensitivity_rms, noise_gate_threshold: p.noise_gate_threshold })}
                    >
                      {p.label}
                    </button>
                  ))}
                </div>
                <div className="text-[11px] text-neutral-500">{sensitivityCaption(c)}</div>
              </div>
            ) : (
              <Slider label="Max Recording Duration" value={maxDurationMinutes(c)} min={1} max={3} step={0.5} shown={maxDurationText(c)} onChange={(v) => set({ max_recording_duration_secs: Math.round(v * 60) })} />
            )}
          </div>
          <div>
            <h4 className="text-xs font-semibold">Display</h4>
            <Slider
              label="Overlay transparency"
              value={theme.transparency}
              min={0}
              max={100}
              step={1}
              shown={`${theme.transparency}%`}
              caption="Higher values let you see through the overlay while interviewing."
              onChange={(v) => theme.onSetTransparency(Math.round(v))}
            />
          </div>
          <div className="space-y-1">
            <h4 className="text-xs font-semibold">AI Context</h4>
            <label className="flex items-center gap-2 text-xs">
              <input type="checkbox" role="switch" checked={props.useSystemPrompt} onChange={(e) => props.setUseSystemPrompt(e.target.checked)} />
              Use System Prompt
            </label>
            <div className="text-[11px] text-neutral-500">{props.useSystemPrompt ? "Using default prompt from settings" : "Using custom context below"}</div>
            {!props.useSystemPrompt ? (
              <>
                {props.templates && props.templates.length > 0 ? (
                  <select aria-label="Templates" className="w-full rounded border text-xs" value="" onChange={(e) => {
                    const t = props.templates?.find((x) => x.name === e.target.value);
                    if (t) props.setContextContent(t.prompt);
                  }}>
                    <option value="">Templates</option>
                    <optgroup label="Quick-fill a template">
                      {props.templates.map((t) => (
                        <option key={t.name} value={t.name}>
                          {t.name}
                        </option>
                      ))}
                    </optgroup>
                  </select>
                ) : null}
                <textarea className="w-full rounded border p-1 text-xs" rows={4} placeholder="Enter custom system prompt and context..." value={props.contextContent} onChange={(e) => props.setContextContent(e.target.value)} />
              </>
            ) : null}
          </div>
          <div>
            <button type="button" className="text-xs underline" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
              Advanced Settings
            </button>
            {advanced ? (
              <div className="mt-1 space-y-2">
                {auto ? (
                  <>
                    <Slider label="Speech Sensitivity (Raw)" value={c.sensitivity_rms * 1000} min={1} max={20} step={0.5} shown={(c.sensitivity_rms * 1000).toFixed(1)} onChange={(v) => set({ sensitivity_rms: v / 1000 })} />
                    <Slider label="Silence Duration" value={c.silence_chunks} min={20} max={180} step={1} shown={silenceDurationText(c)} caption="How long to wait after speech stops" onChange={(v) => set({ silence_chunks: Math.round(v) })} />
                  </>
                ) : null}
                <Slider label="Noise Gate" value={c.noise_gate_threshold * 1000} min={0} max={10} step={0.1} shown={(c.noise_gate_threshold * 1000).toFixed(1)} caption="Filters background noise" onChange={(v) => set({ noise_gate_threshold: v / 1000 })} />
                <button type="button" className="inline-flex items-center gap-1 rounded border px-2 py-0.5 text-xs" onClick={() => props.onUpdateVadConfig(resetVadConfig(c))}>
                  <RotateCcw className="h-3 w-3" /> Reset to Defaults
                </button>
              </div>
            ) : null}
          </div>
          <button
            type="button"
            className="text-xs underline"
            onClick={() => void core().invoke("open_dashboard").catch((err: unknown) => console.error("Failed to open dashboard:", err))}
          >
            Open dashboard
          </button>
        </div>
      ) : null}
    </section>
  );
}

export function Warning({ isVadMode }: { isVadMode: boolean }) {
  const [open, setOpen] = useState(false);
  const mod = conversationKeyHint().replace("+K", "");
  const rows: Array<[string, string]> = [
    ["Interview mode", `${mod}+Shift+M`],
    ["Scroll down", "↓"],
    ["Scroll up", "↑"],
    ...(isVadMode ? [] : ([["Tap send", "Enter"], ["Hold record", "Space"], ["Discard", "Esc"]] as Array<[string, string]>)),
    ["Toggle view", `${mod}+K`],
  ];
  return (
    <section className="rounded-lg border">
      <button type="button" className="flex w-full items-center justify-between px-2 py-1.5 text-sm font-medium" aria-expanded={open} onClick={() => setOpen(!open)}>
        Help &amp; Shortcuts {open ? <ChevronUp className="h-4 w-4" /> : <ChevronDown className="h-4 w-4" />}
      </button>
      {open ? (
        <div className="space-y-2 px-2 pb-2 text-xs">
          <div>
            <div className="font-semibold">{isVadMode ? "Auto-detect Mode" : "Manual Mode"}</div>
            <p>
              {isVadMode
                ? "Interviewer speech is detected automatically. When they finish a question, it is transcribed and sent to the AI."
                : "Hold Spacebar to record interviewer audio. Release to send. VAD is off in manual mode."}
            </p>
          </div>
          <div>
            <div className="font-semibold">Keyboard Shortcuts</div>
            <ul>
              {rows.map(([label, key]) => (
                <li key={label} className="flex justify-between">
                  <span>{label}</span>
                  <kbd>{key}</kbd>
                </li>
              ))}
            </ul>
          </div>
          <div>
            <div className="font-semibold">Screenshot Feature</div>
            <p>Screenshot: Captures your current screen and attaches it to your next transcription.</p>
            <p>The AI will receive both the transcribed audio and the screenshot image, allowing it to provide context-aware responses based on what you're viewing.</p>
            <p>The screenshot is automatically cleared after each message is sent.</p>
          </div>
          {[
            " Use Auto-detect for hands-free operation during interviews.",
            " Use Manual mode when you need precise control over what gets transcribed.",
            " Quick Actions let you send follow-up prompts with one click.",
            " Use Screenshot to share your screen context with the AI for more relevant responses.",
          ].map((tip) => (
            <p key={tip}>
              <strong>Tip:</strong>
              {tip}
            </p>
          ))}
        </div>
      ) : null}
    </section>
  );
}

export function QuickActions(props: {
  actions: string[];
  onActionClick: (label: string) => void;
  onAddAction: (label: string) => void;
  onRemoveAction: (label: string) => void;
  isManaging: boolean;
  setIsManaging: (value: boolean) => void;
  show: boolean;
  setShow: (value: boolean) => void;
}) {
  const [text, setText] = useState("");
  const add = () => {
    const trimmed = text.trim();
    if (trimmed === "") return;
    props.onAddAction(trimmed);
    setText("");
  };
  return (
    <footer className="space-y-1 border-t pt-1.5">
      <div className="flex items-center justify-between text-xs">
        <span className="font-semibold">Quick Actions</span>
        <span className="flex gap-2">
          {props.show ? (
            <button type="button" onClick={() => props.setIsManaging(!props.isManaging)}>
              {props.isManaging ? "Done" : "Edit"}
            </button>
          ) : null}
          <button
            type="button"
            onClick={() => {
              props.setShow(!props.show);
              props.setIsManaging(false);
            }}
          >
            {props.show ? "Hide" : "Show"}
          </button>
        </span>
      </div>
      {props.show ? (
        <div className="flex flex-wrap gap-1">
          {props.actions.map((action) => (
            <span key={action} className="inline-flex items-center rounded-full border px-2 py-0.5 text-xs">
              <button type="button" onClick={() => (props.isManaging ? undefined : props.onActionClick(action))}>
                {action}
              </button>
              {props.isManaging ? (
                <button type="button" aria-label={`Remove ${action}`} onClick={() => props.onRemoveAction(action)}>
                  <X className="ml-1 h-3 w-3" />
                </button>
              ) : null}
            </span>
          ))}
          {props.isManaging ? (
            <span className="inline-flex items-center gap-1">
              <input
                className="rounded border px-1 text-xs"
                placeholder="Add action..."
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    add();
                  }
                }}
              />
              <button type="button" aria-label="Add action" disabled={text.trim() === ""} onClick={add}>
                <Plus className="h-3 w-3" />
              </button>
            </span>
          ) : null}
        </div>
      ) : null}
    </footer>
  );
}

export function CandidateSpeechToggle(props: {
  enabled: boolean;
  onEnabledChange: (on: boolean) => void;
  isListening: boolean;
  recordingSeconds?: number;
  lastCandidateSpeech: string;
  notice: string;
  micPermissionBlocked?: boolean;
  micPermissionRequesting?: boolean;
  onOpenMicSettings: () => void;
  disabled?: boolean;
  variant?: "inline" | "chip";
}) {
  const { enabled, isListening, micPermissionBlocked = false, micPermissionRequesting = false, recordingSeconds = 0 } = props;
  const toggle = (
    <label
      className={cn("inline-flex items-center gap-1 text-xs", enabled && micPermissionBlocked && "text-amber-600")}
      title={enabled ? "Your mic will be included on the next question" : "Add what you said to the next answer"}
    >
      <input
        type="checkbox"
        role="switch"
        aria-label="Include my mic on the next question"
        checked={enabled}
        disabled={props.disabled || micPermissionRequesting}
        onChange={() => props.onEnabledChange(!enabled)}
      />
      <Mic className="h-3 w-3" /> Include my mic
      {enabled && isListening && !micPermissionBlocked ? <span className="h-1.5 w-1.5 rounded-full bg-red-500" aria-hidden /> : null}
    </label>
  );
  if (props.variant === "chip") return toggle;
  return (
    <div className="space-y-1 rounded-lg border p-2 text-xs">
      {toggle}
      <div className="text-neutral-500">Uses your mic once, on the next question</div>
      {micPermissionRequesting ? <div>Waiting for microphone permission…</div> : null}
      {enabled && micPermissionBlocked && !micPermissionRequesting ? (
        <div>
          Allow {APP_NAME} in System Settings, then try again.{" "}
          <button type="button" className="underline" onClick={props.onOpenMicSettings}>
            Open Microphone Settings
          </button>
        </div>
      ) : null}
      {enabled && isListening && !micPermissionBlocked ? (
        <div>Recording your mic{recordingSeconds > 0 ? ` (${recordingSeconds}s)` : ""}</div>
      ) : null}
      {enabled && !micPermissionBlocked && props.notice.trim() !== "" ? <div>{props.notice}</div> : null}
      {enabled && !micPermissionBlocked && props.lastCandidateSpeech.trim() !== "" ? (
        <div>Last sent: {candidateSpeechPreview(props.lastCandidateSpeech)}</div>
      ) : null}
    </div>
  );
}

interface RagHit {
  documentTitle?: string;
  text?: string;
}

export function RagSourceIndicator({ variant = "inline" }: { variant?: "inline" | "footer" }) {
  const [hits, setHits] = useState<RagHit[]>([]);
  useEffect(() => {
    const onSources = (e: Event) => setHits(((e as CustomEvent).detail as RagHit[] | undefined) ?? []);
    window.addEventListener(RAG_SOURCES_EVENT, onSources);
    return () => window.removeEventListener(RAG_SOURCES_EVENT, onSources);
  }, []);
  if (hits.length === 0) return null;
  const titles = hits.map((h) => h.documentTitle ?? "").join(", ");
  const tooltip = hits.map((h) => `${h.documentTitle ?? ""}: ${h.text ?? ""}`).join("\n\n");
  return (
    <span className={cn("truncate text-xs", variant === "footer" && "max-w-[140px]")} title={tooltip}>
      Prep sources {titles}
    </span>
  );
}

type PermissionState = "checking" | "granted" | "requesting" | "denied";

export function PermissionFlow({ onPermissionGranted, onPermissionDenied }: { onPermissionGranted: () => void; onPermissionDenied: () => void }) {
  const [state, setState] = useState<PermissionState>("checking");
  const [count, setCount] = useState(0);
  const [manualOpen, setManualOpen] = useState(false);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const live = useRef(true);
  const stopPoll = () => {
    if (poll.current) clearInterval(poll.current);
    poll.current = null;
  };
  const granted = useCallback(() => {
    stopPoll();
    setState("granted");
    void trackPermissions("system_audio", true);
    setTimeout(() => live.current && onPermissionGranted(), 500);
  }, [onPermissionGranted]);
  const denied = useCallback(() => {
    stopPoll();
    setState("denied");
    onPermissionDenied();
  }, [onPermissionDenied]);
  const check = useCallback(async () => {
    setState("checking");
    try {
      if (await checkSystemAudioPermissionStatus()) granted();
      else {
        void trackPermissions("system_audio", false);
        denied();
      }
    } catch (err) {
      console.error("Permission check failed:", err);
      denied();
    }
  }, [granted, denied]);

  useEffect(() => {
    live.current = true;
    void check();
    return () => {
      live.current = false;
      stopPoll();
    };
    // Check once when shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const request = async () => {
    setState("requesting");
    try {
      await ensurePermission("system_audio");
    } catch (err) {
      console.error("Permission request failed:", err);
      denied();
      return;
    }
    stopPoll();
    let ticks = 0;
    setCount(0);
    poll.current = setInterval(() => {
      ticks += 1;
      setCount(ticks);
      const tick = ticks;
      checkSystemAudioPermissionStatus()
        .then((ok) => {
          if (ok) granted();
          else if (tick >= 20) denied();
        })
        .catch((err: unknown) => console.error("Permission poll failed:", err));
    }, 1000);
  };

  const view: Record<PermissionState, { title: string; text: string }> = {
    checking: { title: "Checking Permissions", text: "Verifying system audio access..." },
    granted: { title: "Permission Granted", text: "Starting capture..." },
    requesting: { title: "Waiting for Permission", text: `Enable ${APP_NAME} in System Settings (${count}/20)` },
    denied: { title: "Permission Required", text: PERMISSION_MESSAGES.system_audio },
  };
  return (
    <section className="space-y-2 text-sm">
      <h3 className="font-semibold">{view[state].title}</h3>
      <p className="text-xs">{view[state].text}</p>
      {state === "requesting" ? (
        <button type="button" className="rounded border px-2 py-0.5 text-xs" onClick={() => void check()}>
          Check Now
        </button>
      ) : null}
      {state === "denied" ? (
        <div className="space-y-1">
          <div className="flex gap-2">
            <button type="button" className="rounded border px-2 py-0.5 text-xs" onClick={() => void request()}>
              Grant Permission
            </button>
            <button type="button" className="rounded border px-2 py-0.5 text-xs" onClick={() => void openPermissionSettings("system_audio").catch((err: unknown) => console.error(err))}>
              {PERMISSION_SETTINGS_LABELS.system_audio}
            </button>
          </div>
          <button type="button" className="text-xs underline" aria-expanded={manualOpen} onClick={() => setManualOpen(!manualOpen)}>
            Manual setup
          </button>
          {manualOpen ? (
            <ol className="list-decimal pl-4 text-xs">
              <li>Open System Settings</li>
              <li>Go to Privacy &amp; Security</li>
              <li>Select Screen &amp; System Audio Recording</li>
              <li>Enable {APP_NAME}</li>
            </ol>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}

// ---- the panel ----------------------------------------------------------------

function withTimeout<T>(operation: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    operation,
    new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(message)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

export function ListenOverlayPanel(props: SystemAudio & { templates?: ReadonlyArray<{ name: string; prompt: string }> }) {
  return <ListenOverlayPanelInner {...props} />;
}

function ListenOverlayPanelInner(props: SystemAudio & { templates?: ReadonlyArray<{ name: string; prompt: string }> }) {
  const app = useApp();
  const [conversationMode, setConversationMode] = useState(false);
  const [capturingShot, setCapturingShot] = useState(false);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const visible = props.capturing || props.setupRequired || Boolean(props.error);
  const expandedHeight = getOverlayCustomizationState().dimensions.expandedHeight;
  const { resizeWindow } = props;

  // Conversation mode: Cmd/Ctrl+K while the panel is open or interview mode runs.
  useEffect(() => {
    if (!props.isPopoverOpen && !props.capturing) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "k" && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        setConversationMode((on) => !on);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props.isPopoverOpen, props.capturing]);

  // Grow the window with the panel's content.
  useEffect(() => {
    const el = contentRef.current;
    if (!el || (!props.isPopoverOpen && !props.capturing) || typeof ResizeObserver === "undefined") return;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => resizeWindow(true));
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [props.isPopoverOpen, props.capturing, props.lastAIResponse, props.lastTranscription, props.isProcessing, props.isAIProcessing, props.showQuickActions, resizeWindow]);

  if (!visible) return null;

  const takeScreenshot = async () => {
    if (capturingShot) return;
    setCapturingShot(true);
    try {
      if (!(await ensureScreenRecordingAccess({ openSettingsIfDenied: false }))) {
        props.setError(SCREEN_RECORDING_PERMISSION_MESSAGE);
        return;
      }
      const result = await withTimeout(
        core().invoke<{ image_base64: string; app_name: string; title: string }>("capture_active_window_to_base64"),
        SCREEN_CAPTURE_TIMEOUT_MS,
        SCREEN_CAPTURE_TIMEOUT_MESSAGE,
      );
      props.setAttachedScreenshot(result.image_base64);
      props.setAttachedScreenshotLabel(windowScreenshotLabel(result));
    } catch (err) {
      props.setError(describeInvokeError(err));
    } finally {
      setCapturingShot(false);
    }
  };

  const isVadMode = props.vadConfig.enabled;
  const busy = props.isRecordingInContinuousMode || props.isProcessing || props.isAIProcessing;
  const showMicBlock =
    props.capturing &&
    (props.micPermissionRequesting ||
      props.micPermissionBlocked ||
      (props.includeMySpeech &&
        (props.isCandidateMicListening || props.candidateSpeechNotice.trim() !== "" || props.lastCandidateSpeech.trim() !== "")));
  const screenshotSrc = props.attachedScreenshot?.startsWith("data:")
    ? props.attachedScreenshot
    : `data:image/png;base64,${props.attachedScreenshot ?? ""}`;

  return (
    <div
      ref={contentRef}
      data-slot="overlay-listen-popover"
      className="flex flex-col gap-2 p-2"
      style={{ height: expandedHeight, maxHeight: expandedHeight, ["--overlay-expanded-max-h" as string]: `${expandedHeight}px` }}
    >
      {props.capturing && !props.setupRequired && controlOn("audioVisualizer") ? (
        <AudioVisualizer
          variant="spectrum"
          isRecording={props.capturing}
          isSpeaking={props.isRecordingInContinuousMode || props.isInterviewerSpeaking || props.isCandidateMicListening}
          activity={visualizerActivity(props)}
        />
      ) : null}
      <div className="flex items-center justify-between gap-2">
        {props.setupRequired ? <h3 className="text-sm font-semibold">Setup required</h3> : <ModeSwitcher isVadMode={isVadMode} onModeChange={(vad) => void props.switchRecordingMode(vad)} disabled={busy} />}
        <div className="flex items-center gap-1">
          {props.capturing ? (
            <CandidateSpeechToggle
              variant="chip"
              enabled={props.includeMySpeech}
              onEnabledChange={(on) => void props.setIncludeMySpeech(on)}
              isListening={props.isCandidateMicListening}
              lastCandidateSpeech={props.lastCandidateSpeech}
              notice={props.candidateSpeechNotice}
              micPermissionBlocked={props.micPermissionBlocked}
              micPermissionRequesting={props.micPermissionRequesting}
              onOpenMicSettings={() => void props.handleOpenMicSettings()}
              disabled={props.isProcessing || props.isAIProcessing}
            />
          ) : null}
          {props.capturing && !props.setupRequired && controlOn("ragIndicator") ? <RagSourceIndicator variant="footer" /> : null}
          {!props.setupRequired && app.supportsImages ? (
            <OverlayActionButton
              icon={capturingShot ? <Loader2 className="h-4 w-4 animate-spin" /> : <Camera className="h-4 w-4" />}
              label={capturingShot ? "Capturing…" : "Screenshot"}
              title="Capture the active window for context"
              disabled={capturingShot}
              active={Boolean(props.attachedScreenshot)}
              iconOnly
              onClick={() => void takeScreenshot()}
            />
          ) : null}
          {!props.setupRequired ? (
            <OverlayActionButton icon={<Plus className="h-4 w-4" />} label="New" title="Start a new conversation" iconOnly onClick={props.startNewConversation} />
          ) : null}
          {props.capturing && props.listenPanelExpanded ? (
            <OverlayActionButton icon={<ChevronUp className="h-4 w-4" />} label="Collapse" title="Collapse panel (interview keeps running)" iconOnly onClick={props.collapseListenPanel} />
          ) : null}
          {!props.capturing ? (
            <OverlayActionButton
              icon={<X className="h-4 w-4" />}
              label="Close"
              title="Close panel"
              iconOnly
              onClick={() => {
                props.setIsPopoverOpen(false);
                props.resizeWindow(false);
              }}
            />
          ) : null}
        </div>
      </div>
      <div ref={props.scrollAreaRef} data-overlay-scroll-viewport="" className="min-h-0 flex-1 space-y-2 overflow-y-auto">
        {props.attachedScreenshot ? (
          <div className="flex items-center gap-2 rounded-lg border p-1.5">
            <img src={screenshotSrc} alt="" className="h-10 w-16 rounded object-cover" />
            <div className="min-w-0 flex-1 text-xs">
              <div className="font-medium">Screenshot attached</div>
              <div className="truncate text-neutral-500">{props.attachedScreenshotLabel || "Sent when the interviewer finishes their next question"}</div>
            </div>
            <button
              type="button"
              aria-label="Remove screenshot"
              onClick={() => {
                props.setAttachedScreenshot(null);
                props.setAttachedScreenshotLabel("");
              }}
            >
              <X className="h-3 w-3" />
            </button>
          </div>
        ) : null}
        {props.setupRequired ? (
          <PermissionFlow onPermissionGranted={() => void props.requestStartCapture()} onPermissionDenied={() => {}} />
        ) : (
          <>
            {showMicBlock ? (
              <CandidateSpeechToggle
                enabled={props.includeMySpeech}
                onEnabledChange={(on) => void props.setIncludeMySpeech(on)}
                isListening={props.isCandidateMicListening}
                recordingSeconds={props.candidateSpeechRecordingSeconds}
                lastCandidateSpeech={props.lastCandidateSpeech}
                notice={props.candidateSpeechNotice}
                micPermissionBlocked={props.micPermissionBlocked}
                micPermissionRequesting={props.micPermissionRequesting}
                onOpenMicSettings={() => void props.handleOpenMicSettings()}
                disabled={props.isProcessing || props.isAIProcessing}
              />
            ) : null}
            <RecordingPanel
              isVadMode={isVadMode}
              isRecording={props.isRecordingInContinuousMode}
              isProcessing={props.isProcessing}
              isAIProcessing={props.isAIProcessing}
              recordingProgress={props.recordingProgress}
              maxDuration={props.vadConfig.max_recording_duration_secs}
              onStartRecording={() => void props.startContinuousRecording()}
              onStopAndSend={() => void props.manualStopAndSend()}
              onIgnore={() => void props.ignoreContinuousRecording()}
            />
            <ResultsSection
              lastTranscription={props.lastTranscription}
              lastAIResponse={props.lastAIResponse}
              isProcessing={props.isProcessing}
              isAIProcessing={props.isAIProcessing}
              isInterviewerSpeaking={props.isInterviewerSpeaking}
              conversation={props.conversation}
              conversationMode={conversationMode}
              setConversationMode={setConversationMode}
            />
            <SettingsPanel
              vadConfig={props.vadConfig}
              onUpdateVadConfig={(config) => void props.updateVadConfiguration(config)}
              useSystemPrompt={props.useSystemPrompt}
              setUseSystemPrompt={props.setUseSystemPrompt}
              contextContent={props.contextContent}
              setContextContent={props.setContextContent}
              templates={props.templates}
            />
            <Warning isVadMode={isVadMode} />
          </>
        )}
      </div>
      {!props.setupRequired && (props.lastAIResponse !== "" || props.isAIProcessing) ? (
        <QuickActions
          actions={props.quickActions}
          onActionClick={(label) => void props.handleQuickActionClick(label)}
          onAddAction={props.addQuickAction}
          onRemoveAction={props.removeQuickAction}
          isManaging={props.isManagingQuickActions}
          setIsManaging={props.setIsManagingQuickActions}
          show={props.showQuickActions}
          setShow={props.setShowQuickActions}
        />
      ) : null}
    </div>
  );
}

