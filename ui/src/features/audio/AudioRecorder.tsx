/**
 * Records a microphone clip of up to three minutes and has it transcribed.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { Loader2, Send, Square } from "lucide-react";
import { useApp } from "@/app/context/AppProvider";
import { Button } from "@/components/ui/button";
import { AudioVisualizer } from "./AudioVisualizer";
import { openMicrophoneStream } from "./permissions";
import { fetchSTT } from "./stt";
import { formatElapsed } from "./visualizer";

export const MAX_DURATION = 180_000;
const CHUNK_MS = 100;

function pickContainerType(): string {
  const Recorder = (globalThis as { MediaRecorder?: typeof MediaRecorder }).MediaRecorder;
  return Recorder?.isTypeSupported?.("audio/webm") ? "audio/webm" : "audio/ogg";
}

export function AudioRecorder({ onTranscriptionComplete, onCancel }: { onTranscriptionComplete: (text: string) => void; onCancel: () => void }) {
  const { selectedAudioDevices, selectedSttProvider } = useApp();
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [sending, setSending] = useState(false);
  const recorder = useRef<MediaRecorder | null>(null);
  const chunks = useRef<Blob[]>([]);
  const mimeType = useRef("audio/webm");
  const streamRef = useRef<MediaStream | null>(null);
  const tick = useRef<ReturnType<typeof setInterval> | null>(null);
  const limit = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sendingRef = useRef(false);
  const callbacks = useRef({ onTranscriptionComplete, onCancel, provider: selectedSttProvider });
  callbacks.current = { onTranscriptionComplete, onCancel, provider: selectedSttProvider };

  const release = useCallback(() => {
    if (tick.current) clearInterval(tick.current);
    if (limit.current) clearTimeout(limit.current);
    tick.current = null;
    limit.current = null;
    const active = recorder.current;
    recorder.current = null;
    if (active && active.state !== "inactive") {
      try {
        active.stop();
      } catch {
        // already stopped
      }
    }
    streamRef.current?.getTracks().forEach((track) => {
      track.stop();
      track.enabled = false;
    });
    streamRef.current = null;
    setStream(null);
  }, []);

  const send = useCallback(async () => {
    if (!recorder.current || sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    const type = mimeType.current;
    const collected = [...chunks.current];
    release();
    try {
      const text = await fetchSTT({ selectedProvider: callbacks.current.provider, audio: new Blob(collected, { type }) });
      callbacks.current.onTranscriptionComplete(text);
    } catch (error) {
      console.error("Transcription failed:", error);
      callbacks.current.onCancel();
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  }, [release]);

  useEffect(() => {
    let cancelled = false;
    const start = async () => {
      try {
        const { id, name } = selectedAudioDevices.input;
        const opened = await openMicrophoneStream(id === "" || id === "default" ? null : id, name);
        if (cancelled) {
          opened.getTracks().forEach((track) => track.stop());
          return;
        }
        streamRef.current = opened;
        setStream(opened);
        mimeType.current = pickContainerType();
        chunks.current = [];
        const rec = new MediaRecorder(opened, { mimeType: mimeType.current });
        rec.ondataavailable = (event) => {
          if (event.data && event.data.size > 0) chunks.current.push(event.data);
        };
        rec.start(CHUNK_MS);
        recorder.current = rec;
        const began = Date.now();
        tick.current = setInterval(() => setElapsed(Date.now() - began), CHUNK_MS);
        limit.current = setTimeout(() => {
          if (recorder.current) void send();
        }, MAX_DURATION);
      } catch (error) {
        console.error("Failed to start recording:", error);
        release();
        if (!cancelled) callbacks.current.onCancel();
      }
    };
    void start();
    return () => {
      cancelled = true;
      release();
    };
    // Recording starts once, when the recorder is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div className="flex flex-col gap-2">
      <div className="h-12">
        {stream ? (
          <AudioVisualizer stream={stream} isRecording variant="bars" />
        ) : (
          <div className="flex h-full items-center justify-center text-xs text-muted-foreground">Initializing...</div>
        )}
      </div>
      <div className="flex items-center gap-2 text-xs">
        <span className="size-2 animate-pulse rounded-full bg-red-500" aria-hidden="true" />
        <span>{formatElapsed(elapsed)}</span>
        <span className="text-muted-foreground">/ 3:00</span>
        <div className="ml-auto flex gap-1">
          <Button
            size="icon"
            variant="ghost"
            title="Stop recording"
            aria-label="Stop recording"
            disabled={sending}
            onClick={() => {
              release();
              callbacks.current.onCancel();
            }}
          >
            <Square />
          </Button>
          <Button size="sm" title={sending ? "Sending..." : "Send to AI"} disabled={sending} onClick={() => void send()}>
            {sending ? <Loader2 className="animate-spin" /> : <Send />}
            {sending ? "Sending..." : "Send to AI"}
          </Button>
        </div>
      </div>
    </div>
  );
}
