/**
 * The answer renderer proper (loaded on first use): GitHub-style Markdown with
 * tables, math and diagrams. Raw HTML in the text is never rendered, the tree
 * is sanitised before math is typeset, and links only open web and mail
 * addresses in the system browser.
 */
import { Children, createContext, isValidElement, memo, useCallback, useContext, useMemo, useRef, type ReactElement, type ReactNode } from "react";
import type { Components } from "react-markdown";
import "katex/dist/katex.min.css";
import "./markdown.css";
import { CopyButton } from "@/components/ui/copy-button";
import { CodeBlock } from "./CodeBlock";
import { useLatestValue } from "./steadyCopy";

export { preloadHighlighter } from "./highlighting";
import { MermaidDiagram } from "./MermaidDiagram";
import { linkAction, openAnswerLink } from "./links";
import { markdownTree, parseAhead, treeElement } from "./pipeline";
import { closeIncompleteMarkdown, isMermaidLanguage, splitGrownMarkdown, type MarkdownSplit } from "./streaming";

export interface MarkdownRendererProps {
  children: string;
  isStreaming?: boolean;
}

function textOf(node: ReactNode): string {
  let text = "";
  Children.forEach(node, (child) => {
    if (typeof child === "string" || typeof child === "number") text += String(child);
    else if (isValidElement<{ children?: ReactNode }>(child)) text += textOf(child.props.children);
  });
  return text;
}

function tableText(node: ReactNode): string {
  // Rows as lines, cells separated by tabs: pastes as a table into spreadsheets.
  const rows: string[] = [];
  const walk = (n: ReactNode) =>
    Children.forEach(n, (child) => {
      if (!isValidElement<{ children?: ReactNode }>(child)) return;
      if (child.type === "tr") {
        const cells: string[] = [];
        Children.forEach(child.props.children, (cell) => {
          if (isValidElement<{ children?: ReactNode }>(cell)) cells.push(textOf(cell.props.children).trim());
        });
        rows.push(cells.join("\t"));
      } else walk(child.props.children);
    });
  walk(node);
  return rows.join("\n");
}

/**
 * Whether the block being rendered is the growing one. The components below
 * read it here rather than being built per state, so a block's elements are
 * of the same types while it grows and once it settled: React updates them
 * in place, and a code block, a table or a link is not mounted again when
 * its block settles.
 */
const StreamingBlock = createContext(false);

/** A fenced code block or diagram, told whether its block still grows. */
function Pre({ children }: { children?: ReactNode }) {
  const isStreaming = useContext(StreamingBlock);
  const only = Children.toArray(children)[0];
  if (isValidElement<{ className?: string; children?: ReactNode }>(only)) {
    const className = only.props.className ?? "";
    const code = textOf(only.props.children).replace(/\n$/, "");
    if (isMermaidLanguage(className)) return <MermaidDiagram source={code} isStreaming={isStreaming} />;
    const language = /\blanguage-([\w+#-]+)/.exec(className)?.[1] ?? "";
    return <CodeBlock code={code} language={language} isStreaming={isStreaming} />;
  }
  return <pre>{children}</pre>;
}

/** A table with a button that copies it; its text is made when the button is pressed. */
function Table({ children }: { children?: ReactNode }) {
  const rows = useLatestValue(children);
  const copyTable = useCallback(() => tableText(rows()), [rows]);
  return (
    <div className="qv-table my-2 overflow-x-auto rounded-lg border border-border">
      <div className="flex justify-end px-1">
        <CopyButton content={copyTable} />
      </div>
      <table className="w-full text-xs">{children}</table>
    </div>
  );
}

const COMPONENTS: Components = {
  a: ({ href, children }) => {
    const external = linkAction(href) === "open-external";
    return (
      <a
        href={external ? href : undefined}
        className="underline underline-offset-2"
        rel="noreferrer noopener"
        data-link-action={external ? "open-external" : "inert"}
        onClick={(event) => {
          event.preventDefault();
          openAnswerLink(href);
        }}
      >
        {children}
      </a>
    );
  },
  pre: Pre,
  table: Table,
};

/**
 * The growing block's text and elements as last rendered. A streamed block's
 * last text is usually the text it settles with: settling it then neither
 * parses it again nor makes new elements, so React only tells its code
 * blocks and diagrams that it settled.
 */
let lastStreamed: { text: string; element: ReactElement } | null = null;

function streamedBlock(text: string): ReactElement {
  const element = treeElement(markdownTree(text), COMPONENTS);
  lastStreamed = { text, element };
  return element;
}

/**
 * Whether a block that settles with `text` renders as its streamed text did:
 * the same text, or that text with only white space after it (the blank line
 * that ends a block usually comes after its last streamed frame). White
 * space at the end of a text changes nothing in how it renders.
 */
function settlesAsStreamed(streamed: string, text: string): boolean {
  return text.startsWith(streamed) && /^\s*$/.test(text.slice(streamed.length));
}

function renderSettled(text: string): ReactElement {
  const streamed = lastStreamed;
  lastStreamed = null;
  return streamed !== null && settlesAsStreamed(streamed.text, text)
    ? streamed.element
    : treeElement(markdownTree(text), COMPONENTS);
}

/** Answer-like Markdown that the parser is run over while the page is idle. */
const WARM_UP_SAMPLE = [
  "### A heading with **bold**\n\n",
  "A paragraph with **bold**, *italic*, `code`, a [link](https://example.com) and www.example.com.\n\n",
  "- an item with **bold** and `code`\n- another item\n\n",
  "1. a numbered item\n2. and another\n\n",
  "> a quote with *italic*\n\n",
  "| case | cost |\n|---|---|\n| best | `O(1)` |\n| worst | O(log n) |\n\n",
  "```ts\nfunction heap(a: number[]) {\n  return a.length >> 1;\n}\n```\n\n",
  "The end of it.",
];
/** How often the sample is parsed: enough for the engine to compile the parser's hot code. */
const WARM_UP_ROUNDS = 12;
let warmedUp = false;

/**
 * Runs the parser over a sample answer a few times in the page's idle time,
 * a block at a time and only while the idle period lasts, so that the
 * engine has compiled the parser's hot code before the first answer: a cold
 * parser took about twice as long over an answer's first second. Once per
 * page; returns a canceller.
 */
export function warmUpParser(): () => void {
  if (warmedUp || typeof requestIdleCallback !== "function") return () => {};
  let done = 0;
  const total = WARM_UP_ROUNDS * WARM_UP_SAMPLE.length;
  let pending = 0;
  const step = (deadline: IdleDeadline) => {
    while (done < total && deadline.timeRemaining() > 2) {
      treeElement(markdownTree(WARM_UP_SAMPLE[done % WARM_UP_SAMPLE.length]!), COMPONENTS);
      done += 1;
    }
    if (done < total) pending = requestIdleCallback(step);
    else warmedUp = true;
  };
  pending = requestIdleCallback(step);
  return () => cancelIdleCallback(pending);
}

/** How much rendered settled text is kept, in blocks and in characters. */
export const SETTLED_CACHE_BLOCKS = 1000;
export const SETTLED_CACHE_CHARS = 400_000;

/**
 * Rendered settled blocks by their text, least recently used first. A
 * settled block renders the same every time, so an answer shown again (the
 * panel expanded after a collapse, the conversation view, the list of earlier
 * answers) is not parsed again.
 */
const settledCache = new Map<string, ReactElement>();
let settledCacheChars = 0;

function settledBlock(text: string): ReactElement {
  const hit = settledCache.get(text);
  if (hit) {
    settledCache.delete(text);
    settledCache.set(text, hit);
    return hit;
  }
  const rendered = renderSettled(text);
  if (text.length > SETTLED_CACHE_CHARS) return rendered;
  settledCache.set(text, rendered);
  settledCacheChars += text.length;
  for (const oldest of settledCache.keys()) {
    if (settledCache.size <= SETTLED_CACHE_BLOCKS && settledCacheChars <= SETTLED_CACHE_CHARS) break;
    settledCache.delete(oldest);
    settledCacheChars -= oldest.length;
  }
  return rendered;
}

/** Forgets every rendered settled block. */
export function clearSettledBlockCache(): void {
  settledCache.clear();
  settledCacheChars = 0;
  lastStreamed = null;
}

/**
 * One top-level block. Unchanged blocks of a growing answer are not rendered
 * again, and a settled block's rendering is kept for when it is shown again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text, isStreaming }: { text: string; isStreaming: boolean }) {
  return <StreamingBlock value={isStreaming}>{isStreaming ? streamedBlock(text) : settledBlock(text)}</StreamingBlock>;
});

/** How many blocks a run holds (see `BlockRun`). */
const RUN_BLOCKS = 32;

interface BlockRunProps {
  blocks: string[];
  start: number;
  end: number;
  /** The index of the growing block if it is in this run, else -1. */
  growing: number;
  /** The growing block's text as rendered (its open fence closed); "" outside its run. */
  growingText: string;
}

/** Same blocks, same texts, same growing block. */
function sameRun(a: BlockRunProps, b: BlockRunProps): boolean {
  if (a.start !== b.start || a.end !== b.end || a.growing !== b.growing || a.growingText !== b.growingText) return false;
  if (a.blocks === b.blocks) return true;
  for (let i = a.start; i < a.end; i += 1) if (a.blocks[i] !== b.blocks[i]) return false;
  return true;
}

/**
 * The growing block's key: its place, so that it settles in place. A block
 * with math is mounted again when it settles: a formula typeset while
 * incomplete carries inline styles the final one may not have, and an
 * element updated in place would keep an empty style attribute that a
 * freshly rendered answer does not have.
 */
function growingKey(index: number, text: string): string | number {
  return text.includes("$$") ? `${index}-growing` : index;
}

/**
 * Blocks `start` to `end` of an answer, each keyed by its place. While an
 * answer streams, only its last block changes: a new piece renders the run
 * that holds it and nothing else. When that block settles it stays where it
 * is, so its DOM stays too, whatever it holds: it renders once more, settled,
 * in place instead of being mounted again elsewhere. The first run adds no
 * element of its own (a short answer's blocks are the answer's children);
 * each later run is one plain box around its blocks, so that the browser
 * places a long answer's settled runs as a few boxes on each update rather
 * than every block (see markdown.css).
 */
const BlockRun = memo(function BlockRun({ blocks, start, end, growing, growingText }: BlockRunProps) {
  const rendered: ReactElement[] = [];
  // Blocks only grow at the end, so a block keeps its place.
  for (let index = start; index < end; index += 1) {
    rendered.push(
      index === growing ? (
        <MarkdownBlock key={growingKey(index, growingText)} text={growingText} isStreaming />
      ) : (
        <MarkdownBlock key={index} text={blocks[index]!} isStreaming={false} />
      ),
    );
  }
  return start === 0 ? rendered : <div className="qv-markdown-run">{rendered}</div>;
}, sameRun);

/** The blocks an answer rendered last, and which of them grew (-1: none). */
interface RenderedBlocks {
  blocks: string[];
  growing: number;
  growingText: string;
}

/**
 * The texts of the blocks that this render of an answer parses, in order:
 * the blocks that render (new, changed, or settled since the last render)
 * and have no rendering yet.
 */
function textsToParse(rendered: RenderedBlocks | null, blocks: string[], growing: number, growingText: string): string[] {
  const texts: string[] = [];
  let streamed = lastStreamed;
  for (let index = 0; index < blocks.length; index += 1) {
    const text = blocks[index]!;
    if (index === growing) {
      if (!rendered || rendered.growing !== index || rendered.growingText !== growingText) texts.push(growingText);
      continue;
    }
    const renders = !rendered || rendered.blocks[index] !== text || rendered.growing === index;
    if (!renders || settledCache.has(text)) continue;
    // The first settled block rendered without a kept rendering takes up the streamed one.
    const asStreamed = streamed !== null && settlesAsStreamed(streamed.text, text);
    streamed = null;
    if (!asStreamed) texts.push(text);
  }
  return texts;
}

export default function MarkdownRenderer({ children, isStreaming = false }: MarkdownRendererProps) {
  // The previous cut: a grown answer is cut again only from its last blocks.
  const previous = useRef<MarkdownSplit | null>(null);
  const blocks = useMemo(() => {
    const split = splitGrownMarkdown(previous.current, children);
    previous.current = split;
    return split.blocks;
  }, [children]);
  // Only the last block can still grow; the ones before it are final, so the
  // end of the stream does not render them again.
  const growing = isStreaming ? blocks.length - 1 : -1;
  const growingText = isStreaming ? closeIncompleteMarkdown(blocks[growing]!) : "";
  // The blocks this render parses are parsed in one go (their blocks render below).
  const rendered = useRef<RenderedBlocks | null>(null);
  parseAhead(textsToParse(rendered.current, blocks, growing, growingText));
  rendered.current = { blocks, growing, growingText };
  const runs: ReactElement[] = [];
  for (let start = 0; start < blocks.length; start += RUN_BLOCKS) {
    const end = Math.min(blocks.length, start + RUN_BLOCKS);
    const holdsGrowing = growing >= start && growing < end;
    runs.push(
      <BlockRun
        key={start}
        blocks={blocks}
        start={start}
        end={end}
        growing={holdsGrowing ? growing : -1}
        growingText={holdsGrowing ? growingText : ""}
      />,
    );
  }
  return runs;
}
