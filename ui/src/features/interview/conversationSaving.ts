import { CONVERSATION_SAVE_DEBOUNCE_MS } from "./aiResponse";
import type { InterviewConversation } from "./interviewState";

/** Saves the interview's conversation a moment after it changes, one save at a time. */
export class ConversationSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private saving = false;

  constructor(
    private readonly save: (conversation: InterviewConversation) => Promise<unknown>,
    private readonly latest: () => InterviewConversation,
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
    this.cancel();
    if (c.id === "" || c.updatedAt === 0 || c.messages.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.saving) return;
      this.saving = true;
      this.save(this.latest())
        .catch((err: unknown) => console.error("Failed to save system audio conversation:", err))
        .finally(() => {
          this.saving = false;
        });
    }, CONVERSATION_SAVE_DEBOUNCE_MS);
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
