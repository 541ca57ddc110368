/**
 * Highlighting on the page, for when no worker can start: blocks wait in one
 * queue and are tokenized from idle callbacks, a slice of lines at a time,
 * only while the callback's deadline leaves room for the next slice; what is
 * left waits for the next idle period. A long block's slices each continue
 * the grammar state of the one before, so it reads exactly as if tokenized
 * whole. The tokenizer (engine, themes) loads on first use, each grammar
 * when a block first needs it.
 */
import type { GrammarState, HighlighterCore } from "shiki/core";
import type { CodeLine } from "./codeTokens";
import { grammarsFor } from "./grammars";

type CodeTokens = typeof import("./codeTokens");

interface Tokenizer {
  highlighter: HighlighterCore;
  tokens: CodeTokens;
}

let tokenizer: Promise<Tokenizer> | null = null;

function loadTokenizer(): Promise<Tokenizer> {
  if (!tokenizer) {
    tokenizer = import("./codeTokens").then(async (tokens) => ({ highlighter: await tokens.createCodeHighlighter(), tokens }));
    tokenizer.catch(() => {
      tokenizer = null;
    });
  }
  return tokenizer;
}

/** Loads the tokenizer with its engine and themes ahead of the first code block. */
export function preloadIdleHighlighter(): Promise<void> {
  return loadTokenizer().then(
    () => undefined,
    () => undefined,
  );
}

interface Job {
  tokenizer: Tokenizer;
  lang: string;
  lines: string[];
  next: number;
  grammar: GrammarState | undefined;
  tokenized: CodeLine[];
  done: (lines: CodeLine[] | null) => void;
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

/** Tokenizes slices while the deadline leaves room for them. */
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
      job.done(null);
      continue;
    }
    const spent = performance.now() - started;
    msPerLine = Math.max(0.005, 0.5 * msPerLine + (0.5 * spent) / count);
    if (job.next === job.lines.length) {
      queue.shift();
      job.done(job.tokenized);
    }
  }
  scheduleIdle();
}

function runSlice(job: Job, count: number): void {
  const text = job.lines.slice(job.next, job.next + count).join("\n");
  const { highlighter, tokens } = job.tokenizer;
  const { lines, state } = tokens.tokenizeCode(highlighter, text, job.lang, job.grammar);
  job.grammar = state;
  job.tokenized.push(...lines);
  job.next += count;
}

/**
 * Tokenizes `code` in `lang` once the page is idle and hands the lines to
 * `done`; an unknown language or a tokenizer that fails to load hands it
 * null. A cancelled block is never handed anything. Returns a canceller.
 */
export function tokenizeWhenIdle(code: string, lang: string, done: (lines: CodeLine[] | null) => void): () => void {
  let job: Job | null = null;
  let cancelled = false;
  Promise.all([loadTokenizer(), grammarsFor(lang)])
    .then(([loaded, grammars]) => {
      if (cancelled) return;
      if (!grammars) return done(null);
      loaded.tokens.addGrammars(loaded.highlighter, grammars);
      job = { tokenizer: loaded, lang, lines: code.split("\n"), next: 0, grammar: undefined, tokenized: [], done };
      queue.push(job);
      scheduleIdle();
    })
    .catch(() => {
      if (!cancelled) done(null);
    });
  return () => {
    cancelled = true;
    const at = job ? queue.indexOf(job) : -1;
    if (at >= 0) queue.splice(at, 1);
    if (queue.length === 0) cancelIdle();
  };
}

/** Drops every waiting block; for tests. */
export function resetIdleHighlighterForTests(): void {
  queue.length = 0;
  cancelIdle();
  msPerLine = 0.1;
}
