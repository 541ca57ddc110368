/**
 * A scriptable stand-in for the page's bridge to the core, for tests:
 * `vi.mock("@/lib/bridge", () => bridgeModule)` and then script answers.
 */
import { vi } from "vitest";

type Handler = (args: Record<string, unknown>) => unknown;
type Listener = (e: { event: string; payload: unknown }) => void;

export interface FakeBridge {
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
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener({ event, payload });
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
};

export const bridgeModule = {
  invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
    const a = args ?? {};
    fakeBridge.calls.push({ command, args: a });
    const handler = fakeBridge.handlers.get(command);
    if (handler) return handler(a);
    const answer = fakeBridge.fallback?.(command, a);
    if (answer) return answer;
    throw `Command ${command} not found`;
  }),
  listen: vi.fn(async (event: string, handler: Listener) => {
    let set = fakeBridge.listeners.get(event);
    if (!set) {
      set = new Set();
      fakeBridge.listeners.set(event, set);
    }
    set.add(handler);
    return () => set.delete(handler);
  }),
  once: vi.fn(),
  emit: vi.fn(async (event: string, payload?: unknown) => {
    fakeBridge.emitted.push({ event, payload: payload ?? null });
  }),
  currentWindowLabel: () => fakeBridge.label,
};
