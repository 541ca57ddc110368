import { warmSTT } from "@/features/audio/stt";

export const STT_WARM_INTERVAL_MS = 60_000;

/** Keeps the speech service warm while interview mode runs: one request now, then one a minute. */
export class SttWarmup {
  private timer: ReturnType<typeof setInterval> | null = null;

  start(): void {
    void warmSTT();
    this.stop();
    this.timer = setInterval(() => void warmSTT(), STT_WARM_INTERVAL_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}
