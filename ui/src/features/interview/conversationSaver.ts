/**
 * Saves the interview conversation a moment after its last change, one save
 * at a time and the newest version last. A save that falls due while another
 * is still running follows it as soon as it ends, and a save still waiting
 * for its delay can be run at once (when the conversation is replaced or the
 * controller goes away), so the last question and answer are never dropped.
 */
export class ConversationSaver<T> {
  /** The version to save next: waiting for its delay or for the running save. */
  private pending: { value: T } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<void> | null = null;

  constructor(
    private readonly save: (value: T) => Promise<unknown>,
    private readonly delayMs: number,
    private readonly onError: (error: unknown) => void,
  ) {}

  /** Saves `value` once `delayMs` have passed without a newer one. */
  schedule(value: T): void {
    this.pending = { value };
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.startPending();
    }, this.delayMs);
  }

  /** Saves the waiting version now (after the running save); resolves once everything is saved. */
  async flush(): Promise<void> {
    this.clearTimer();
    this.startPending();
    while (this.running) await this.running;
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Starts the save that is due; while one runs, the due one waits for it. */
  private startPending(): void {
    if (this.running || !this.pending) return;
    const { value } = this.pending;
    this.pending = null;
    this.running = new Promise<unknown>((resolve) => resolve(this.save(value)))
      .then(() => undefined, this.onError)
      .finally(() => {
        this.running = null;
        // Due while the last one ran (its delay is over): it goes now.
        if (this.timer === null) this.startPending();
      });
  }
}
