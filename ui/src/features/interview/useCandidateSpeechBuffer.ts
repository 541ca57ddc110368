import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  CandidateSpeechBuffer,
  RECORDING_SECONDS_REFRESH_MS,
  browserCandidateSpeechDeps,
  type CandidateSpeechDeps,
  type FlushResult,
  type TranscribeClip,
} from "./candidateSpeech";

export interface CandidateSpeechBufferApi {
  isListening: boolean;
  recordingSeconds: number;
  startListening(enabled: boolean): Promise<void>;
  flushTranscript(transcribe: TranscribeClip): Promise<FlushResult>;
  stop(): void;
}

export function useCandidateSpeechBuffer(
  deviceId?: string | null,
  deviceName?: string | null,
  deps: CandidateSpeechDeps = browserCandidateSpeechDeps,
): CandidateSpeechBufferApi {
  const device = useRef({ deviceId, deviceName });
  device.current = { deviceId, deviceName };
  const [isListening, setIsListening] = useState(false);
  const [recordingSeconds, setRecordingSeconds] = useState(0);

  const buffer = useMemo(
    () => new CandidateSpeechBuffer(() => device.current, deps, setIsListening),
    // One buffer for the hook's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  useEffect(() => {
    if (!isListening) {
      setRecordingSeconds(0);
      return;
    }
    const startedAt = Date.now();
    const timer = setInterval(() => {
      setRecordingSeconds(Math.floor((Date.now() - startedAt) / 1000));
    }, RECORDING_SECONDS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [isListening]);

  useEffect(() => () => buffer.stop(), [buffer]);

  const startListening = useCallback((enabled: boolean) => buffer.startListening(enabled), [buffer]);
  const flushTranscript = useCallback((t: TranscribeClip) => buffer.flushTranscript(t), [buffer]);
  const stop = useCallback(() => buffer.stop(), [buffer]);

  return { isListening, recordingSeconds, startListening, flushTranscript, stop };
}
