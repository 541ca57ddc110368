/**
 * The one seam between the pages and the native core: call a command
 * (`invoke`), listen to and emit events, and ask which window this page runs
 * in. In the app every call goes over the page bridge (`./bridge`); a test
 * installs a fake core from `src/test/` with `setCoreBridge`.
 */
import * as pageBridge from "@/lib/bridge";

export type Unlisten = () => void;

export interface CoreBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** The handler receives the event's payload. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  /** The label of the window this page runs in ("main", "dashboard", "capture-overlay-0", ...). */
  windowLabel(): string;
}

const pageCore: CoreBridge = {
  invoke: (command, args) => pageBridge.invoke(command, args),
  listen: (event, handler) => pageBridge.listen(event, (e) => handler(e.payload as never)),
  emit: (event, payload) => pageBridge.emit(event, payload),
  windowLabel: () => pageBridge.currentWindowLabel(),
};

let current: CoreBridge = pageCore;

/** Replaces the core (tests); `null` restores the page bridge. */
export function setCoreBridge(bridge: CoreBridge | null): void {
  current = bridge ?? pageCore;
}

/**
 * Calls a core command. Resolves with its JSON result (null when it has none);
 * rejects with the command's error text (a string).
 */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return current.invoke<T>(command, args);
}

/** Listens to an event from the core or any window; resolves to the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return current.listen<T>(event, handler);
}

/** Emits an event to every listener in every window and in the core. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return current.emit(event, payload);
}

/** The label of the window this page runs in. */
export function currentWindowLabel(): string {
  return current.windowLabel();
}

/** The text of a failure: an Error's message, a string itself, else its text form. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  if (failure && typeof failure === "object" && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  if (failure === undefined || failure === null) return "";
  return String(failure);
}
