/** What interview mode shows and remembers: its state, the recording settings and the conversation. */
import { generateConversationId } from "./aiResponse";

export interface VadConfig {
  enabled: boolean;
  hop_size: number;
  sensitivity_rms: number;
  peak_threshold: number;
  silence_chunks: number;
  min_speech_chunks: number;
  pre_speech_chunks: number;
  noise_gate_threshold: number;
  max_recording_duration_secs: number;
}

export const DEFAULT_VAD_CONFIG: VadConfig = {
  enabled: true,
  hop_size: 1024,
  sensitivity_rms: 0.012,
  peak_threshold: 0.035,
  silence_chunks: 14,
  min_speech_chunks: 7,
  pre_speech_chunks: 12,
  noise_gate_threshold: 0.003,
  max_recording_duration_secs: 180,
};

export interface ConversationMessage {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  timestamp: number;
}

export interface InterviewConversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ConversationMessage[];
}

export interface InterviewState {
  capturing: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  lastTranscription: string;
  lastAIResponse: string;
  error: string;
  /** The error means the interviewer's speech is not being transcribed. */
  speechFailed: boolean;
  setupRequired: boolean;
  isPopoverOpen: boolean;
  listenPanelExpanded: boolean;
  conversation: InterviewConversation;
  useSystemPrompt: boolean;
  contextContent: string;
  quickActions: string[];
  isManagingQuickActions: boolean;
  showQuickActions: boolean;
  vadConfig: VadConfig;
  isContinuousMode: boolean;
  isRecordingInContinuousMode: boolean;
  recordingProgress: number;
  isInterviewerSpeaking: boolean;
  includeMySpeech: boolean;
  lastCandidateSpeech: string;
  candidateSpeechNotice: string;
  candidateSpeechRecordingSeconds: number;
  isCandidateMicListening: boolean;
  attachedScreenshot: string | null;
  attachedScreenshotLabel: string;
  micPermissionBlocked: boolean;
  micPermissionRequesting: boolean;
  stealthOffConfirmOpen: boolean;
}

/**
 * The answer text as it streams: read with `get`, and `subscribe` hears of
 * each frame's new text. Only the answer's own view follows it, so a streamed
 * piece renders nothing else.
 */
export interface StreamedAnswerSource {
  get(): string;
  subscribe(listener: () => void): () => void;
  /**
   * Told by the answer's view whether the end of the text is on screen:
   * while it is not, the text's growth is shown less often.
   */
  setEndInView?(inView: boolean): void;
}

/** The controller's state before anything has happened in this window. */
export function initialInterviewState(includeMySpeech: boolean): InterviewState {
  return {
    capturing: false,
    isProcessing: false,
    isAIProcessing: false,
    lastTranscription: "",
    lastAIResponse: "",
    error: "",
    speechFailed: false,
    setupRequired: false,
    isPopoverOpen: false,
    listenPanelExpanded: true,
    conversation: emptyConversation(),
    useSystemPrompt: true,
    contextContent: "",
    quickActions: [],
    isManagingQuickActions: false,
    showQuickActions: true,
    vadConfig: { ...DEFAULT_VAD_CONFIG },
    isContinuousMode: false,
    isRecordingInContinuousMode: false,
    recordingProgress: 0,
    isInterviewerSpeaking: false,
    includeMySpeech,
    lastCandidateSpeech: "",
    candidateSpeechNotice: "",
    candidateSpeechRecordingSeconds: 0,
    isCandidateMicListening: false,
    attachedScreenshot: null,
    attachedScreenshotLabel: "",
    micPermissionBlocked: false,
    micPermissionRequesting: false,
    stealthOffConfirmOpen: false,
  };
}



export function emptyConversation(id = ""): InterviewConversation {
  return { id, title: "", createdAt: 0, updatedAt: 0, messages: [] };
}

export function newConversation(): InterviewConversation {
  return emptyConversation(generateConversationId("sysaudio"));
}
