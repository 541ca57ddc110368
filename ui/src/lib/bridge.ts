/**
 * The page's one road to the native core: commands (`invoke`) and the event
 * bus (`listen`, `once`, `emit`), carried over the Qt web channel that the
 * shell installs in every page it serves from the app's own scheme.
 *
 * Wire protocol (native object "quorvel"):
 *   invoke(id: number, command: string, argsJson: string)  -> signal answered(id, ok, json)
 *   emitEvent(event: string, payloadJson: string)          -> signal eventsFired(batchJson) in every window
 * Events travel in batches: `batchJson` is one JSON array of name and payload,
 * `[name, payload, name, payload, ...]`, in the order the events were emitted;
 * events close together share one batch.
 * Before any page script runs the shell defines `__QUORVEL_WINDOW_LABEL__` and
 * opens the page's one channel, `__QUORVEL_NATIVE__` (a promise of the object).
 */

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (e: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

/** What the page sees of the native object. */
export interface NativeBridge {
  invoke(id: number, command: string, argsJson: string): void;
  emitEvent(event: string, payloadJson: string): void;
  answered: { connect(fn: (id: number, ok: boolean, json: string) => void): void };
  eventsFired: { connect(fn: (batchJson: string) => void): void };
}

interface ChannelGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (
    transport: unknown,
    ready: (channel: { objects: Record<string, unknown> }) => void,
  ) => unknown;
  __QUORVEL_WINDOW_LABEL__?: string;
  __QUORVEL_NATIVE__?: Promise<NativeBridge | undefined>;
}

const NOT_AVAILABLE = "Quorvel bridge is not available in this page";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

let nativePromise: Promise<NativeBridge> | null = null;
/** The native object once the channel is up. */
let channel: NativeBridge | null = null;
/** Calls made while the channel connected that have not gone out yet. */
let queued = 0;
let nextId = 1;
const pending = new Map<number, Pending>();
/**
 * Listeners by event name. A list is never changed, only replaced (listening
 * is rare, events are not): an event's delivery walks the list it found, with
 * no copy, and a listener removed meanwhile (e.g. `once`) is left out of the
 * next event only.
 */
const listeners = new Map<string, readonly EventHandler<unknown>[]>();

function globals(): ChannelGlobals {
  return globalThis as unknown as ChannelGlobals;
}

function parse(json: string): unknown {
  if (json === "" || json === undefined) return null;
  try {
    return JSON.parse(json);
  } catch {
    return json;
  }
}

function dispatch(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of handlers) {
    try {
      handler({ event, payload });
    } catch (err) {
      console.error(`Listener for "${event}" failed:`, err);
    }
  }
}

/** Hands every event of a batch to its listeners, in order. */
function deliverBatch(batchJson: string): void {
  let batch: unknown;
  try {
    batch = JSON.parse(batchJson);
  } catch {
    batch = undefined;
  }
  if (!Array.isArray(batch) || batch.length % 2 !== 0) {
    console.error("Dropped an event batch that does not read:", String(batchJson).slice(0, 200));
    return;
  }
  for (let i = 0; i < batch.length; i += 2) {
    const event: unknown = batch[i];
    if (typeof event !== "string") {
      console.error("Dropped an event without a name in its batch");
      continue;
    }
    dispatch(event, batch[i + 1]);
  }
}

function attach(native: NativeBridge): NativeBridge {
  native.answered.connect((id, ok, json) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const value = parse(json);
    if (ok) call.resolve(value);
    else call.reject(typeof value === "string" ? value : JSON.stringify(value));
  });
  native.eventsFired.connect(deliverBatch);
  channel = native;
  return native;
}

/**
 * Runs `use` with the native object: at once, in the caller's turn, when the
 * channel is up, else once it is. Calls made while it connects go out in the
 * order they were made, and a later call never overtakes them.
 */
function withNative<T>(use: (native: NativeBridge) => T): Promise<Awaited<T>> {
  if (channel && queued === 0) {
    try {
      return Promise.resolve(use(channel));
    } catch (err) {
      return Promise.reject(err);
    }
  }
  queued += 1;
  return connect().then(
    (native) => {
      queued -= 1;
      return use(native);
    },
    (err: unknown) => {
      queued -= 1;
      throw err;
    },
  ) as Promise<Awaited<T>>;
}

function connect(): Promise<NativeBridge> {
  if (nativePromise) return nativePromise;
  const g = globals();
  if (g.__QUORVEL_NATIVE__) {
    nativePromise = g.__QUORVEL_NATIVE__.then((native) => {
      if (!native) throw NOT_AVAILABLE;
      return attach(native);
    });
    return nativePromise;
  }
  const transport = g.qt?.webChannelTransport;
  const Channel = g.QWebChannel;
  if (!transport || !Channel) {
    return Promise.reject(NOT_AVAILABLE);
  }
  nativePromise = new Promise<NativeBridge>((resolve, reject) => {
    try {
      new Channel(transport, (opened) => {
        const native = opened.objects["quorvel"] as NativeBridge | undefined;
        if (!native) {
          reject(NOT_AVAILABLE);
          return;
        }
        resolve(attach(native));
      });
    } catch (err) {
      reject(err instanceof Error ? err.message : String(err));
    }
  });
  return nativePromise;
}

/**
 * Calls a core command. Resolves with its JSON result (null when it has none);
 * rejects with the command's error text (a string).
 */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return withNative((native) => {
    const id = nextId++;
    const argsJson = JSON.stringify(args ?? {});
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      try {
        native.invoke(id, command, argsJson);
      } catch (err) {
        pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }) as Promise<T>;
}

/**
 * Listens to an event from the core or from any window. Resolves to the
 * function that stops listening.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  await connect();
  const entry = handler as EventHandler<unknown>;
  const known = listeners.get(event) ?? [];
  if (!known.includes(entry)) listeners.set(event, [...known, entry]);
  return () => {
    const current = listeners.get(event);
    if (!current?.includes(entry)) return;
    const rest = current.filter((h) => h !== entry);
    if (rest.length === 0) listeners.delete(event);
    else listeners.set(event, rest);
  };
}

/** Like `listen`, for the next occurrence only. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  return unlisten;
}

/** Emits an event to every listener in every window and in the core. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return withNative((native) => {
    native.emitEvent(event, JSON.stringify(payload === undefined ? null : payload));
  });
}

/** The label of the window this page runs in ("main", "dashboard", "capture-overlay-0", ...). */
export function currentWindowLabel(): string {
  return globals().__QUORVEL_WINDOW_LABEL__ ?? "main";
}

/** Forgets the channel and every listener; for tests. */
export function resetBridgeForTests(): void {
  nativePromise = null;
  channel = null;
  queued = 0;
  nextId = 1;
  pending.clear();
  listeners.clear();
}
