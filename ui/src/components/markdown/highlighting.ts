/**
 * Code highlighting off the page's main thread. A bundled worker (its script
 * ships as text in its own chunk and starts from a blob, see `startWorker`)
 * loads the engine and themes and
 * tokenizes; the page sends it each language's grammar once and builds the
 * code's elements from the tokens it answers with. Where no worker starts,
 * the page tokenizes in idle time instead (`idleHighlighter`), settled blocks
 * only.
 *
 * Each block asks for one text at a time: a block that grows while its
 * answer streams asks again with its latest text once the answer in flight
 * is back (texts in between are skipped), and an answer for a text the block
 * no longer starts with is dropped.
 */
import { startWorker } from "@/lib/blobWorker";
import type { CodeLine, CodeToken } from "./codeTokens";
import { grammarsFor } from "./grammars";
import type { HighlightReply, HighlightRequest, WorkerStatus } from "./highlightProtocol";
import { preloadIdleHighlighter, resetIdleHighlighterForTests, tokenizeWhenIdle } from "./idleHighlighter";

/** Tokens for `code` in `lang`: their texts, joined line by line, are `code`. */
export interface Highlighted {
  code: string;
  lang: string;
  lines: readonly CodeLine[];
}

type Done = (lines: readonly CodeLine[] | null) => void;

interface Backend {
  /** Tokenizes `code`, handing `done` the lines or null (unknown language, a failure); returns a canceller. */
  tokenize(code: string, lang: string, done: Done): () => void;
  /** Whether it also tokenizes blocks that are still growing. */
  streams: boolean;
}

const COLOUR = /^#[0-9a-f]{3,8}$/i;

/** The worker's lines, checked: texts that make up `code`, colours that are colours. */
export function checkedLines(raw: unknown, code: string): CodeLine[] | null {
  if (!Array.isArray(raw)) return null;
  const lines: CodeLine[] = [];
  const texts: string[] = [];
  for (const line of raw as unknown[]) {
    if (!Array.isArray(line)) return null;
    const tokens: CodeToken[] = [];
    let text = "";
    for (const token of line as unknown[]) {
      if (!Array.isArray(token) || typeof token[0] !== "string") return null;
      const [content, light, dark] = token as unknown[];
      tokens.push([
        content as string,
        typeof light === "string" && COLOUR.test(light) ? light : "",
        typeof dark === "string" && COLOUR.test(dark) ? dark : "",
      ]);
      text += content as string;
    }
    lines.push(tokens);
    texts.push(text);
  }
  return texts.join("\n") === code ? lines : null;
}

function workerBackend(worker: Worker, onBroken: () => void): Backend {
  let nextId = 0;
  const waiting = new Map<number, Done>();
  /** Grammars the worker has, by name. */
  const sent = new Set<string>();
  let broken = false;
  const fail = () => {
    if (broken) return;
    broken = true;
    worker.terminate();
    for (const done of waiting.values()) done(null);
    waiting.clear();
    onBroken();
  };
  worker.onmessage = (event: MessageEvent<HighlightReply>) => {
    const reply = event.data;
    const done = waiting.get(reply?.id);
    if (!done) return; // cancelled
    waiting.delete(reply.id);
    done(reply.kind === "tokens" ? reply.lines : null);
  };
  worker.onerror = fail;
  return {
    streams: true,
    tokenize(code, lang, done) {
      const id = ++nextId;
      waiting.set(id, done);
      grammarsFor(lang).then(
        (grammars) => {
          if (!waiting.has(id)) return;
          if (!grammars || broken) {
            waiting.delete(id);
            done(null);
            return;
          }
          const missing = grammars.filter((grammar) => !sent.has(grammar.name));
          for (const grammar of missing) sent.add(grammar.name);
          const request: HighlightRequest = { id, lang, code, grammars: missing.length > 0 ? missing : undefined };
          worker.postMessage(request);
        },
        () => {
          if (waiting.delete(id)) done(null);
        },
      );
      return () => void waiting.delete(id);
    },
  };
}

const idleBackend: Backend = { streams: false, tokenize: tokenizeWhenIdle };

let backend: Promise<Backend> | null = null;

function loadBackend(): Promise<Backend> {
  // The bundler builds the worker as a classic script and ships it as text that starts from a blob.
  backend ??= import("./highlight.worker?worker&inline")
    .then(({ default: HighlightWorker }) =>
      startWorker(() => new HighlightWorker({ name: "highlighting" }), {
        name: "Highlighting",
        isReady: (data) => (data as WorkerStatus | null)?.kind === "ready",
      }),
    )
    .catch((error: unknown) => {
      console.warn("Highlighting worker could not load; highlighting on the page:", error);
      return null;
    })
    .then((worker) => {
      if (!worker) return idleBackend;
      return workerBackend(worker, () => {
        console.warn("Highlighting worker stopped; highlighting on the page");
        backend = Promise.resolve(idleBackend);
      });
    });
  return backend;
}

/**
 * Starts the highlighter ahead of the first code block: the worker, which
 * loads the engine and themes, or where it cannot start the page's own.
 */
export function preloadHighlighter(): Promise<void> {
  return loadBackend().then((loaded) => (loaded === idleBackend ? preloadIdleHighlighter() : undefined));
}

/** Recent tokens by language and text, least recently used first. */
const CACHE_BLOCKS = 500;
const CACHE_CHARS = 500_000;
const cache = new Map<string, Highlighted>();
let cacheChars = 0;

const cacheKey = (code: string, lang: string) => `${lang}\u0000${code}`;

function forget(key: string): void {
  const hit = cache.get(key);
  if (!hit) return;
  cache.delete(key);
  cacheChars -= hit.code.length;
}

function remember(key: string, highlighted: Highlighted): void {
  forget(key);
  if (highlighted.code.length > CACHE_CHARS) return;
  cache.set(key, highlighted);
  cacheChars += highlighted.code.length;
  for (const oldest of cache.keys()) {
    if (cache.size <= CACHE_BLOCKS && cacheChars <= CACHE_CHARS) break;
    forget(oldest);
  }
}

/**
 * Tokens already made for this text (a block shown again, or one that just
 * stopped growing), so that it shows coloured from its first frame.
 */
export function cachedTokens(code: string, lang: string): Highlighted | null {
  const key = cacheKey(code, lang);
  const hit = cache.get(key);
  if (!hit) return null;
  cache.delete(key);
  cache.set(key, hit);
  return hit;
}

export interface CodeBlockHighlight {
  /** The block's text now; `streaming` while its answer still grows. */
  update(code: string, lang: string, streaming: boolean): void;
  dispose(): void;
}

/** Highlights one code block as it changes, handing `show` each set of tokens that still fits it. */
export function highlightCodeBlock(show: (highlighted: Highlighted) => void): CodeBlockHighlight {
  let latest: { code: string; lang: string; streaming: boolean } | null = null;
  let shown: Highlighted | null = null;
  let asking = false;
  let cancel: (() => void) | null = null;
  let disposed = false;
  /** The cache entry of this block's last tokens for a text that was still growing. */
  let growingKey: string | null = null;

  const fits = (h: Highlighted) => latest !== null && h.lang === latest.lang && latest.code.startsWith(h.code);
  const display = (h: Highlighted) => {
    shown = h;
    show(h);
  };

  const ask = () => {
    asking = true;
    loadBackend().then((loaded) => {
      const want = latest;
      if (disposed || !want || (want.streaming && !loaded.streams)) {
        asking = false;
        return;
      }
      cancel = loaded.tokenize(want.code, want.lang, (raw) => {
        cancel = null;
        asking = false;
        if (disposed) return;
        const lines = raw && checkedLines(raw, want.code);
        if (lines) {
          const highlighted = { code: want.code, lang: want.lang, lines };
          if (growingKey) forget(growingKey);
          const key = cacheKey(want.code, want.lang);
          remember(key, highlighted);
          growingKey = want.streaming ? key : null;
          // Newer tokens may be shown already (from the cache); older ones are stale.
          const newer = shown !== null && fits(shown) && shown.code.length >= want.code.length;
          if (fits(highlighted) && !newer) display(highlighted);
        }
        const now = latest;
        if (now && (now.code !== want.code || now.lang !== want.lang)) ask();
      });
    });
  };

  return {
    update(code, lang, streaming) {
      if (disposed) return;
      latest = { code, lang, streaming };
      const hit = cachedTokens(code, lang);
      if (hit) {
        if (hit !== shown) display(hit);
        return;
      }
      if (!asking) ask();
    },
    dispose() {
      disposed = true;
      cancel?.();
      cancel = null;
    },
  };
}

/** Forgets the worker, the cache and every waiting block; for tests. */
export function resetHighlightingForTests(): void {
  backend = null;
  cache.clear();
  cacheChars = 0;
  resetIdleHighlighterForTests();
}
