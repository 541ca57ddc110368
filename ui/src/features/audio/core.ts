// The seam through which the interview, overlay and audio features reach the
// native core. Production uses the page bridge; tests install a fake.
import * as pageBridge from "@/lib/bridge";

export type Unlisten = () => void;

export interface CoreBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** The handler receives the event's payload. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

const pageCore: CoreBridge = {
  invoke: (command, args) => pageBridge.invoke(command, args),
  listen: (event, handler) => pageBridge.listen(event, (e) => handler(e.payload as never)),
  emit: (event, payload) => pageBridge.emit(event, payload),
};

let current: CoreBridge = pageCore;

export function core(): CoreBridge {
  return current;
}

/** Replaces the bridge (tests); `null` restores the page bridge. */
export function setCoreBridge(bridge: CoreBridge | null): void {
  current = bridge ?? pageCore;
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
