import { CONVERSATION_SAVE_DEBOUNCE_MS } from "./aiResponse";
import type { InterviewConversation } from "./interviewState";

/**
 * Saves the interview's conversation a moment after it changes, one save at
 * a time and the newest version last. A save that falls due while another is
 * still running follows it as soon as it ends, and a save still waiting for
 * its delay is run at once when a new, empty conversation begins or the
 * controller goes away (`flush`), so the last question and answer are never
 * dropped.
 */
export class ConversationSaver {
  /** The version to save next: waiting for its delay or for the running save. */
  private pending: InterviewConversation | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<void> | null = null;

  constructor(
    private readonly save: (conversation: InterviewConversation) => Promise<unknown>,
    private readonly delayMs = CONVERSATION_SAVE_DEBOUNCE_MS,
  ) {}

  changed(before: InterviewConversation, c: InterviewConversation): void {
    if (
      before.id === c.id &&
      before.title === c.title &&
      before.updatedAt === c.updatedAt &&
      before.messages.length === c.messages.length
    ) {
      return;
    }
    if (c.id === "" || c.updatedAt === 0 || c.messages.length === 0) {
      // Nothing of this one to save; what the previous one still had waiting goes now.
      void this.flush();
      return;
    }
    this.pending = c;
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
    const conversation = this.pending;
    this.pending = null;
    this.running = new Promise<unknown>((resolve) => resolve(this.save(conversation)))
      .then(
        () => undefined,
        (err: unknown) => console.error("Failed to save system audio conversation:", err),
      )
      .finally(() => {
        this.running = null;
        // Due while the last one ran (its delay is over): it goes now.
        if (this.timer === null) this.startPending();
      });
  }
}
