/**
 * Code highlighting that never stretches a frame. Blocks wait in one queue
 * and are highlighted from idle callbacks, a slice of lines at a time, only
 * while the callback's deadline leaves room for the next slice; what is left
 * waits for the next idle period. A long block's slices each continue the
 * grammar state of the one before, so it reads exactly as if highlighted
 * whole. The highlighter (engine, themes, grammars) loads on first use.
 */
import type { GrammarState, HighlighterGeneric } from "shiki";
import { ensureResponseBytes } from "./responseBytes";

type Highlighter = HighlighterGeneric<string, string>;
type HastRoot = ReturnType<Highlighter["codeToHast"]>;

interface Shiki {
  highlighter: Highlighter;
  toHtml: (root: HastRoot) => string;
}

const THEMES = { light: "github-light", dark: "github-dark" } as const;

let shiki: Promise<Shiki> | null = null;

function loadShiki(): Promise<Shiki> {
  if (!shiki) {
    ensureResponseBytes();
    shiki = import("shiki").then(async ({ getSingletonHighlighter, hastToHtml }) => ({
      highlighter: (await getSingletonHighlighter({ themes: Object.values(THEMES), langs: [] })) as Highlighter,
      toHtml: (root: HastRoot) => hastToHtml(root),
    }));
    shiki.catch(() => {
      shiki = null;
    });
  }
  return shiki;
}

/**
 * Loads the highlighter with its engine and themes ahead of the first code
 * block (only plain text is highlighted, which needs no grammar).
 */
export function preloadHighlighter(): Promise<void> {
  return loadShiki()
    .then(({ highlighter }) => void highlighter.codeToHast("", { lang: "text", themes: THEMES, defaultColor: false }))
    .then(
      () => undefined,
      () => undefined,
    );
}

interface Job {
  shiki: Shiki;
  lang: string;
  lines: string[];
  next: number;
  grammar: GrammarState | undefined;
  /** The markup before the first line and after the last one. */
  head: string;
  tail: string;
  body: string[];
  done: (html: string) => void;
}

/** Time an idle callback keeps for the page's own idle work. */
const IDLE_MARGIN_MS = 1;
/** About what an idle callback gets when nothing else waits (at most 50 ms). */
const WHOLE_IDLE_PERIOD_MS = 40;
/** The most lines a slice takes, however much idle time is left. */
const MAX_SLICE_LINES = 400;

const queue: Job[] = [];
let idleHandle: number | null = null;
/** Measured cost of one line, adjusted after every slice. */
let msPerLine = 0.1;

type IdleDeadlineLike = Pick<IdleDeadline, "timeRemaining">;

function scheduleIdle(): void {
  if (idleHandle !== null || queue.length === 0) return;
  if (typeof requestIdleCallback === "function") idleHandle = requestIdleCallback(runIdle);
  else idleHandle = window.setTimeout(() => runIdle({ timeRemaining: () => 8 }), 0) as unknown as number;
}

function cancelIdle(): void {
  if (idleHandle === null) return;
  if (typeof cancelIdleCallback === "function") cancelIdleCallback(idleHandle);
  else window.clearTimeout(idleHandle);
  idleHandle = null;
}

/** Highlights slices while the deadline leaves room for them. */
function runIdle(deadline: IdleDeadlineLike): void {
  idleHandle = null;
  let sliced = false;
  for (;;) {
    const job = queue[0];
    if (!job) return;
    const room = deadline.timeRemaining() - IDLE_MARGIN_MS;
    let count = Math.min(MAX_SLICE_LINES, job.lines.length - job.next, Math.floor(room / msPerLine));
    if (count < 1) {
      if (sliced) break;
      // A whole idle period takes one line however slow lines have been, and
      // an estimate that kept an idle period from working is halved, so that
      // one slow slice does not stall the queue.
      if (room < WHOLE_IDLE_PERIOD_MS) {
        msPerLine /= 2;
        break;
      }
      count = 1;
    }
    sliced = true;
    const started = performance.now();
    try {
      runSlice(job, count);
    } catch {
      // the grammar failed on this text: the plain block stays
      queue.shift();
      continue;
    }
    const spent = performance.now() - started;
    msPerLine = Math.max(0.005, 0.5 * msPerLine + (0.5 * spent) / count);
    if (job.next === job.lines.length) {
      queue.shift();
      job.done(job.head + job.body.join("\n") + job.tail);
    }
  }
  scheduleIdle();
}

function runSlice(job: Job, count: number): void {
  const text = job.lines.slice(job.next, job.next + count).join("\n");
  const root = job.shiki.highlighter.codeToHast(text, {
    lang: job.lang,
    themes: THEMES,
    defaultColor: false,
    grammarState: job.grammar,
  });
  job.grammar = job.shiki.highlighter.getLastGrammarState(root);
  const html = job.shiki.toHtml(root);
  // The highlighter writes `<pre ...><code>` + the lines + `</code></pre>`;
  // the code text is escaped, so these tags appear only there.
  const open = html.indexOf("<code>") + "<code>".length;
  const close = html.lastIndexOf("</code>");
  if (job.next === 0) {
    job.head = html.slice(0, open);
    job.tail = html.slice(close);
  }
  job.body.push(html.slice(open, close));
  job.next += count;
}

/**
 * Highlights `code` in `lang` with a light and a dark theme once the page is
 * idle and hands the markup to `done`. Unknown languages and a highlighter
 * that fails to load never call it. Returns a canceller.
 */
export function highlightWhenIdle(code: string, lang: string, done: (html: string) => void): () => void {
  let job: Job | null = null;
  let cancelled = false;
  loadShiki()
    .then(async (loaded) => {
      if (!loaded.highlighter.getLoadedLanguages().includes(lang)) await loaded.highlighter.loadLanguage(lang as never);
      if (cancelled) return;
      job = { shiki: loaded, lang, lines: code.split("\n"), next: 0, grammar: undefined, head: "", tail: "", body: [], done };
      queue.push(job);
      scheduleIdle();
    })
    .catch(() => {
      // unknown language or the highlighter failed: the plain block stays
    });
  return () => {
    cancelled = true;
    const at = job ? queue.indexOf(job) : -1;
    if (at >= 0) queue.splice(at, 1);
    if (queue.length === 0) cancelIdle();
  };
}

/** Drops every waiting block; for tests. */
export function resetHighlightingForTests(): void {
  queue.length = 0;
  cancelIdle();
  msPerLine = 0.1;
}
