/**
 * Draws audio activity on a canvas: frequency bars of a live stream, or a
 * waveform line ("spectrum"). Without a stream it feeds a silent synthetic
 * signal whose loudness follows `activity` and `isSpeaking`.
 */
import { useEffect, useRef } from "react";
import { cn } from "@/lib/utils";
import {
  AUDIO_CONFIG,
  SYNTHETIC_FREQUENCIES,
  SYNTHETIC_IDLE_GAIN,
  SYNTHETIC_RAMP_INTERVAL_MS,
  SYNTHETIC_RAMP_SECONDS,
  barColor,
  computeRms,
  createSpectrumGradient,
  lowPassTimeDomain,
  paceFrames,
  spectrumShowsWaveform,
  syntheticTargetGain,
} from "./visualizer";

export interface AudioVisualizerProps {
  stream?: MediaStream | null;
  isRecording: boolean;
  activity?: number;
  isSpeaking?: boolean;
  variant?: "bars" | "spectrum";
  className?: string;
}

export function AudioVisualizer({ stream, isRecording, activity = 0.2, isSpeaking = false, variant = "bars", className }: AudioVisualizerProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const live = useRef({ activity, isSpeaking, variant });
  live.current = { activity, isSpeaking, variant };

  // Canvas size follows its container.
  useEffect(() => {
    const resize = () => {
      const canvas = canvasRef.current;
      const box = containerRef.current?.getBoundingClientRect();
      if (!canvas || !box) return;
      const w = Math.max(0, box.width - 2);
      const h = Math.max(0, box.height - 2);
      const ratio = window.devicePixelRatio || 1;
      canvas.style.width = `${w}px`;
      canvas.style.height = `${h}px`;
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
    };
    resize();
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);

  useEffect(() => {
    if (!isRecording) return;
    const AudioContextCtor = (window as { AudioContext?: typeof AudioContext }).AudioContext;
    let context: AudioContext | null = null;
    let stopDrawing = () => {};
    let rampTimer: ReturnType<typeof setInterval> | null = null;
    const oscillators: OscillatorNode[] = [];
    try {
      if (!AudioContextCtor) throw new Error("Web Audio is not available");
      context = new AudioContextCtor();
      const analyser = context.createAnalyser();
      analyser.fftSize = AUDIO_CONFIG.FFT_SIZE;
      analyser.smoothingTimeConstant = AUDIO_CONFIG.SMOOTHING;
      if (stream) {
        context.createMediaStreamSource(stream).connect(analyser);
      } else {
        const gains = SYNTHETIC_FREQUENCIES.map((frequency, k) => {
          const osc = context!.createOscillator();
          osc.type = k % 2 === 0 ? "sine" : "triangle";
          osc.frequency.value = frequency;
          const gain = context!.createGain();
          gain.gain.value = SYNTHETIC_IDLE_GAIN;
          osc.connect(gain);
          gain.connect(analyser);
          osc.start();
          oscillators.push(osc);
          return gain;
        });
        rampTimer = setInterval(() => {
          const now = context!.currentTime;
          gains.forEach((gain, k) => {
            const target = syntheticTargetGain(live.current.isSpeaking, live.current.activity, k, Date.now());
            gain.gain.cancelScheduledValues(now);
            gain.gain.setValueAtTime(gain.gain.value, now);
            gain.gain.linearRampToValueAtTime(target, now + SYNTHETIC_RAMP_SECONDS);
          });
        }, SYNTHETIC_RAMP_INTERVAL_MS);
      }

      const time = new Uint8Array(analyser.fftSize);
      const freq = new Uint8Array(analyser.frequencyBinCount);
      let smoothed: Float32Array | null = null;
      const draw = () => {
        const canvas = canvasRef.current;
        const ctx = canvas?.getContext("2d");
        if (!canvas || !ctx) return;
        const ratio = window.devicePixelRatio || 1;
        const width = canvas.width / ratio;
        const height = canvas.height / ratio;
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, width, height);
        if (live.current.variant === "spectrum") {
          analyser.getByteTimeDomainData(time);
          const wave = spectrumShowsWaveform({
            isSpeaking: live.current.isSpeaking,
            activity: live.current.activity,
            hasStream: Boolean(stream),
            rms: computeRms(time),
          });
          ctx.strokeStyle = createSpectrumGradient(ctx, 0, 0, width, 0);
          if (wave) {
            smoothed = lowPassTimeDomain(time, smoothed, AUDIO_CONFIG.WAVEFORM_LOWPASS);
            const points = Math.ceil(smoothed.length / AUDIO_CONFIG.WAVEFORM_SAMPLE_STEP);
            ctx.globalAlpha = 0.72;
            ctx.lineWidth = Math.min(AUDIO_CONFIG.WAVEFORM_STROKE, Math.max(1, height - 1));
            ctx.lineCap = "round";
            ctx.lineJoin = "round";
            ctx.setLineDash([]);
            ctx.beginPath();
            for (let k = 0; k < points; k += 1) {
              const value = smoothed[k * AUDIO_CONFIG.WAVEFORM_SAMPLE_STEP] ?? 0;
              const x = (k * width) / points;
              const y = height / 2 + value * height * AUDIO_CONFIG.WAVEFORM_AMPLITUDE;
              if (k === 0) ctx.moveTo(x, y);
              else ctx.lineTo(x, y);
            }
            ctx.stroke();
          } else {
            ctx.globalAlpha = 0.45;
            ctx.lineWidth = 2;
            ctx.setLineDash([4, 4]);
            ctx.beginPath();
            ctx.moveTo(0, height / 2);
            ctx.lineTo(width, height / 2);
            ctx.stroke();
          }
          ctx.globalAlpha = 1;
        } else {
          analyser.getByteFrequencyData(freq);
          const barWidth = Math.max(AUDIO_CONFIG.MIN_BAR_WIDTH, width / freq.length - AUDIO_CONFIG.BAR_SPACING);
          let x = 0;
          for (let i = 0; i < freq.length; i += 1) {
            const v = freq[i]! / 255;
            const half = Math.max(AUDIO_CONFIG.MIN_BAR_HEIGHT, (v * height) / 2);
            ctx.fillStyle = barColor(v);
            ctx.fillRect(x, height / 2 - half, barWidth, half);
            ctx.fillRect(x, height / 2, barWidth, half);
            x += barWidth + AUDIO_CONFIG.BAR_SPACING;
          }
        }
      };
      stopDrawing = paceFrames(draw, AUDIO_CONFIG.FRAME_INTERVAL_MS);
    } catch (error) {
      console.error("Error starting visualization:", error);
    }
    return () => {
      stopDrawing();
      if (rampTimer) clearInterval(rampTimer);
      for (const osc of oscillators) {
        try {
          osc.stop();
        } catch {
          // already stopped
        }
      }
      context?.close().catch(() => {});
    };
  }, [isRecording, stream]);

  return (
    <div ref={containerRef} className={cn("qv-audio-visualizer relative h-full w-full", className)}>
      <canvas ref={canvasRef} aria-hidden="true" />
    </div>
  );
}
