// A scriptable in-memory core for tests, installed with `setCoreBridge`:
// records commands, answers them with handlers (null without one), and
// delivers events to listeners synchronously.
import type { CoreBridge, Unlisten } from "@/lib/core";

type Handler = (args: Record<string, unknown>) => unknown;

export interface CallRecord {
  command: string;
  args: Record<string, unknown>;
}

export class FakeCore implements CoreBridge {
  readonly calls: CallRecord[] = [];
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  /** The window this page pretends to run in. */
  label = "main";
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** Answers `command` with the handler's result; a thrown value becomes the rejection. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) return null as T;
    return (await handler(args)) as T;
  }

  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const entry = handler as (payload: unknown) => void;
    set.add(entry);
    return () => {
      this.listeners.get(event)?.delete(entry);
    };
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload });
    this.fire(event, payload ?? null);
  }

  windowLabel(): string {
    return this.label;
  }

  /** Delivers an event as the core would. */
  fire(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  callsOf(command: string): CallRecord[] {
    return this.calls.filter((c) => c.command === command);
  }
}
