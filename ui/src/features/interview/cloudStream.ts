/**
 * Interview mode's cloud speech stream: opening and closing it, and telling
 * the end of a stream we closed ourselves from a stream that was lost.
 */
import { sttModeForProvider } from "@/features/audio/sttCatalog";
import { invoke } from "@/lib/core";

/** How long after a requested close the stream's end is taken as that close. */
export const REQUESTED_CLOSE_GRACE_MS = 10_000;
export const CLOUD_DISCONNECTED_TEXT = "Cloud STT stream disconnected";

export class CloudSttStream {
  /** The interviewer's words arrive as text over the stream, not as clips. */
  live = false;
  /** A stream of ours is believed open. */
  private open = false;
  /** Deadlines of closes we asked for whose end-of-stream report is still due. */
  private requestedCloses: number[] = [];

  constructor(private readonly now: () => number) {}

  private expectRequestedClose(): void {
    this.requestedCloses.push(this.now() + REQUESTED_CLOSE_GRACE_MS);
  }

  /** Opens a stream for `provider` at `rate`; false when it did not open. */
  async start(rate: number, provider: string): Promise<boolean> {
    const replacing = this.open;
    try {
      await invoke("start_cloud_stt_stream", {
        sampleRate: rate,
        sttMode: sttModeForProvider(provider) ?? null,
      });
      // The stream that was open before is closed by the core now.
      if (replacing) this.expectRequestedClose();
      this.open = true;
      return true;
    } catch (err) {
      console.warn("Cloud STT stream did not open:", err);
      return false;
    }
  }

  async stop(): Promise<void> {
    const wasOpen = this.open;
    this.open = false;
    if (wasOpen) this.expectRequestedClose();
    try {
      await invoke("stop_cloud_stt_stream");
    } catch (err) {
      // The stream had already ended: its end was reported on its own.
      if (wasOpen) this.requestedCloses.pop();
      console.warn("stop_cloud_stt_stream:", err);
    }
  }

  /**
   * Takes a "disconnected" report: true when it is the end of a stream we
   * closed ourselves (stop, mode switch, restart). Otherwise the live stream
   * is gone, and utterances come as clips again.
   */
  endedByRequest(): boolean {
    const now = this.now();
    this.requestedCloses = this.requestedCloses.filter((deadline) => deadline >= now);
    if (this.requestedCloses.length > 0) {
      this.requestedCloses.shift();
      return true;
    }
    this.open = false;
    this.live = false;
    return false;
  }
}
