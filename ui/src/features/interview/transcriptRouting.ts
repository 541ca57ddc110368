/**
 * Where the interviewer's words come in: clips from the voice-activity
 * detector (transcribed here), final texts from the cloud stream or the
 * on-device engine. A text that passes the question filter goes on to an
 * answer, with what the candidate said on the mic since the last question.
 */
import { fetchSTT, formatSttError } from "@/features/audio/stt";
import { STT_REQUEST_TIMEOUT_MS } from "@/features/audio/sttCatalog";
import { errorText } from "@/lib/core";
import type { ChatHistoryMessage } from "./aiResponse";
import type { InterviewAnswers } from "./answering";
import { startAnswerReads, type AnswerReads } from "./answerSources";
import { transcribeCandidateSpeechBlob, type CandidateSpeechBuffer, type FlushResult } from "./candidateSpeech";
import { CLOUD_DISCONNECTED_TEXT, type CloudSttStream } from "./cloudStream";
import type { InterviewAppView } from "./interviewDeps";
import type { InterviewState } from "./interviewState";
import { shouldProcessInterviewTranscript } from "./questionFilter";
import type { SpeechEngines } from "./speechEngines";

/** What the router needs of the controller. */
export interface TranscriptHost {
  state(): InterviewState;
  set(patch: Partial<InterviewState>): void;
  app(): InterviewAppView;
  engines(): SpeechEngines;
  cloud(): CloudSttStream;
  candidate(): CandidateSpeechBuffer;
  currentSystemPrompt(): string;
  currentHistory(): ChatHistoryMessage[];
  processWithAI: InterviewAnswers["process"];
  /** Shows that the interviewer's speech is not being transcribed, and why. */
  speechFailure(message: string): void;
}

function base64ToBytes(payload: unknown): Uint8Array {
  if (typeof payload !== "string" || payload === "") throw new Error("Invalid speech payload");
  const binary = atob(payload);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class SttFailure extends Error {}

export class TranscriptRouter {
  constructor(private readonly host: TranscriptHost) {}

  private get state(): InterviewState {
    return this.host.state();
  }

  private set(patch: Partial<InterviewState>): void {
    this.host.set(patch);
  }

  private async withSttTimeout<T>(promise: Promise<T>): Promise<T> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`Speech transcription timed out (${STT_REQUEST_TIMEOUT_MS / 1000}s)`)),
        STT_REQUEST_TIMEOUT_MS,
      );
    });
    try {
      return await Promise.race([promise, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  private flushCandidate(): Promise<FlushResult> {
    const app = this.host.app();
    return this.host.candidate().flushTranscript((clip) =>
      transcribeCandidateSpeechBlob(clip, {
        allSttProviders: app.allSttProviders,
        selectedSttProvider: app.selectedSttProvider,
      }),
    );
  }

  /** A clip of the interviewer from the voice-activity detector. */
  async onSpeechDetected(payload: unknown): Promise<void> {
    this.set({ isInterviewerSpeaking: false });
    const s = this.state;
    if (!s.capturing || (this.host.engines().isOnDevice() && !s.isContinuousMode) || this.host.cloud().live) return;
    try {
      const audio = new Blob([base64ToBytes(payload) as BlobPart], { type: "audio/wav" });
      this.set({ isProcessing: true });
      const transcription = this.withSttTimeout(fetchSTT({ selectedProvider: this.host.engines().clipEngine(), audio })).catch(
        (err: unknown) => {
          throw new SttFailure(errorText(err));
        },
      );
      const early = this.state.includeMySpeech ? this.flushCandidate() : Promise.resolve(null);
      const [sttResult, flushResult] = await Promise.allSettled([transcription, early]);
      if (sttResult.status === "rejected") throw sttResult.reason;
      const text = sttResult.value;
      if (text.trim() === "") {
        this.set({ error: "Received empty transcription" });
        return;
      }
      if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
      const reads = startAnswerReads();
      this.set({ lastTranscription: text, error: "" });
      const flushed = flushResult.status === "fulfilled" ? flushResult.value : null;
      let candidateSpeech: string | undefined;
      if (flushed && flushed.text) {
        candidateSpeech = flushed.text;
        this.set({ lastCandidateSpeech: flushed.text });
      }
      await this.answerStep(text, candidateSpeech, reads, { isProcessing: false });
    } catch (err) {
      if (err instanceof SttFailure) {
        console.error("STT Error:", err.message);
        this.host.speechFailure(formatSttError(err.message));
      } else {
        this.host.speechFailure("Failed to process speech");
      }
    } finally {
      if (this.state.isProcessing) this.set({ isProcessing: false });
    }
  }

  async onCloudFinal(payload: unknown): Promise<void> {
    if (!this.state.capturing) return;
    const text = errorText(payload).trim();
    if (text === "") return;
    if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
    // The answer's reads go out before the panel shows the question.
    const reads = startAnswerReads();
    this.set({ isInterviewerSpeaking: false, lastTranscription: text, error: "", isProcessing: true });
    try {
      let candidateSpeech: string | undefined;
      if (this.state.includeMySpeech) {
        const flushed = await this.flushCandidate();
        if (flushed.text) {
          candidateSpeech = flushed.text;
          this.set({ lastCandidateSpeech: flushed.text });
        }
      }
      await this.answerStep(text, candidateSpeech, reads, { isProcessing: false });
    } finally {
      // Cleared with the answer's end already, unless no answer came to an end.
      if (this.state.isProcessing) this.set({ isProcessing: false });
    }
  }

  onCloudError(payload: unknown): void {
    const text = errorText(payload);
    if (text === CLOUD_DISCONNECTED_TEXT && this.host.cloud().endedByRequest()) return;
    this.host.speechFailure(text || "Cloud STT stream error");
  }

  onNativePartial(payload: unknown): void {
    if (!this.state.capturing) return;
    this.set({ isInterviewerSpeaking: true, lastTranscription: typeof payload === "string" ? payload : "" });
  }

  async onNativeFinal(payload: unknown): Promise<void> {
    if (!this.state.capturing) return;
    const text = errorText(payload).trim();
    if (text === "") return;
    if (!shouldProcessInterviewTranscript(text).shouldProcess) return;
    const reads = startAnswerReads();
    this.set({ isInterviewerSpeaking: false, lastTranscription: text, error: "" });
    await this.answerStep(text, undefined, reads);
  }

  onNativeError(payload: unknown): void {
    this.host.speechFailure(errorText(payload) || "Native speech engine error");
  }

  /**
   * Answers `question`, with the candidate's words since the last question
   * when the mic is included; `atEnd` is set right after the answer's end.
   */
  private async answerStep(
    question: string,
    candidateSpeech: string | undefined,
    reads: AnswerReads,
    atEnd?: Partial<InterviewState>,
  ): Promise<void> {
    this.set({ candidateSpeechNotice: "" });
    let speech = candidateSpeech;
    if (!speech && this.state.includeMySpeech) {
      const flushed = await this.flushCandidate();
      if (flushed.text) {
        speech = flushed.text;
        this.set({ lastCandidateSpeech: flushed.text });
      } else if (flushed.reason === "transcription_failed") {
        this.set({
          candidateSpeechNotice:
            flushed.error ||
            "Could not transcribe your mic audio. Add a cloud speech provider or configure a cloud STT provider.",
        });
      } else if (flushed.reason === "too_short") {
        this.set({ candidateSpeechNotice: "No speech detected on your mic since the last question." });
      }
    }
    await this.host.processWithAI(
      question,
      this.host.currentSystemPrompt(),
      this.host.currentHistory(),
      speech || undefined,
      this.state.attachedScreenshot ?? undefined,
      reads,
      atEnd,
    );
  }
}
