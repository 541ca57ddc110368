import { listen } from "@/lib/core";

/** Registers a set of event listeners; removal also catches late registrations. */
export class ListenerSet {
  private unlisteners: Array<() => void> = [];
  private removed = false;

  async attach(entries: Array<[string, (payload: unknown) => void]>): Promise<void> {
    for (const [event, handler] of entries) {
      const unlisten = await listen<unknown>(event, handler);
      if (this.removed) unlisten();
      else this.unlisteners.push(unlisten);
    }
  }

  remove(): void {
    this.removed = true;
    this.unlisteners.splice(0).forEach((unlisten) => unlisten());
  }
}
