/**
 * One shared stand-in for the core, for tests that mount code reaching it
 * from many places: install it with `setCoreBridge(fakeBridge)`, `reset()` it
 * before each test and script answers. Unlike `FakeCore`, a command without a
 * handler (or fallback answer) fails as the real core does: "Command X not found".
 */
import type { CoreBridge, Unlisten } from "@/lib/core";

type Handler = (args: Record<string, unknown>) => unknown;
type Listener = (payload: unknown) => void;

export interface FakeBridge extends CoreBridge {
  label: string;
  handlers: Map<string, Handler>;
  /** Fallback for commands without a handler; by default they are missing. */
  fallback: ((command: string, args: Record<string, unknown>) => Promise<unknown> | null) | null;
  calls: { command: string; args: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  listeners: Map<string, Set<Listener>>;
  on(command: string, handler: Handler): void;
  fire(event: string, payload: unknown): void;
  callsOf(command: string): Record<string, unknown>[];
  reset(): void;
}

export const fakeBridge: FakeBridge = {
  label: "main",
  handlers: new Map(),
  fallback: null,
  calls: [],
  emitted: [],
  listeners: new Map(),
  on(command, handler) {
    this.handlers.set(command, handler);
  },
  fire(event, payload) {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(payload);
  },
  callsOf(command) {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  },
  reset() {
    this.label = "main";
    this.handlers.clear();
    this.fallback = null;
    this.calls = [];
    this.emitted = [];
    this.listeners.clear();
  },
  async invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
    const a = args ?? {};
    this.calls.push({ command, args: a });
    const handler = this.handlers.get(command);
    if (handler) return handler(a) as T;
    const answer = this.fallback?.(command, a);
    if (answer) return answer as Promise<T>;
    throw `Command ${command} not found`;
  },
  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const entry = handler as Listener;
    set.add(entry);
    return () => set.delete(entry);
  },
  async emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload: payload ?? null });
  },
  windowLabel() {
    return this.label;
  },
};
