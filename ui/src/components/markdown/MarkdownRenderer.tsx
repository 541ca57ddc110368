/**
 * The answer renderer proper (loaded on first use): GitHub-style Markdown with
 * tables, math and diagrams. Raw HTML in the text is never rendered, the tree
 * is sanitised before math is typeset, and links only open web and mail
 * addresses in the system browser.
 */
import { Children, isValidElement, memo, useMemo, useRef, type ReactElement, type ReactNode } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import "katex/dist/katex.min.css";
import "./markdown.css";
import { CopyButton } from "@/components/ui/copy-button";
import { CodeBlock } from "./CodeBlock";

export { preloadHighlighter } from "./highlighting";
import { MermaidDiagram } from "./MermaidDiagram";
import { linkAction, openAnswerLink } from "./links";
import { closeIncompleteMarkdown, isMermaidLanguage, splitGrownMarkdown, type MarkdownSplit } from "./streaming";

export interface MarkdownRendererProps {
  children: string;
  isStreaming?: boolean;
}

/** The default allow-list plus the class names the math parser puts on code. */
const SANITIZE_SCHEMA = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    code: [["className", /^language-./, "math-inline", "math-display"]],
  },
};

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

function buildComponents(isStreaming: boolean): Components {
  return {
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
    pre: ({ children }) => {
      const only = Children.toArray(children)[0];
      if (isValidElement<{ className?: string; children?: ReactNode }>(only)) {
        const className = only.props.className ?? "";
        const code = textOf(only.props.children).replace(/\n$/, "");
        if (isMermaidLanguage(className)) return <MermaidDiagram source={code} isStreaming={isStreaming} />;
        const language = /\blanguage-([\w+#-]+)/.exec(className)?.[1] ?? "";
        return <CodeBlock code={code} language={language} isStreaming={isStreaming} />;
      }
      return <pre>{children}</pre>;
    },
    table: ({ children }) => (
      <div className="qv-table my-2 overflow-x-auto rounded-lg border border-border">
        <div className="flex justify-end px-1">
          <CopyButton content={tableText(children)} />
        </div>
        <table className="w-full text-xs">{children}</table>
      </div>
    ),
  };
}

const REMARK_PLUGINS = [remarkGfm, [remarkMath, { singleDollarTextMath: false }]] as NonNullable<
  Parameters<typeof ReactMarkdown>[0]["remarkPlugins"]
>;
const REHYPE_PLUGINS = [
  [rehypeSanitize, SANITIZE_SCHEMA],
  [rehypeKatex, { throwOnError: false, trust: false, strict: "ignore" }],
] as NonNullable<Parameters<typeof ReactMarkdown>[0]["rehypePlugins"]>;
const STREAMING_COMPONENTS = buildComponents(true);
const SETTLED_COMPONENTS = buildComponents(false);

function renderBlock(text: string, components: Components): ReactElement {
  // The synchronous renderer is a plain function of its props (no hooks), so
  // its output can be kept and shown again.
  return ReactMarkdown({
    children: text,
    remarkPlugins: REMARK_PLUGINS,
    rehypePlugins: REHYPE_PLUGINS,
    skipHtml: true,
    urlTransform: defaultUrlTransform,
    components,
  });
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
  const rendered = renderBlock(text, SETTLED_COMPONENTS);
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
}

/**
 * One top-level block. Unchanged blocks of a growing answer are not rendered
 * again, and a settled block's rendering is kept for when it is shown again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text, isStreaming }: { text: string; isStreaming: boolean }) {
  return isStreaming ? renderBlock(text, STREAMING_COMPONENTS) : settledBlock(text);
});

export default function MarkdownRenderer({ children, isStreaming = false }: MarkdownRendererProps) {
  // The previous cut: a grown answer is cut again only from its last blocks.
  const previous = useRef<MarkdownSplit | null>(null);
  const blocks = useMemo(() => {
    const split = splitGrownMarkdown(previous.current, children);
    previous.current = split;
    return split.blocks;
  }, [children]);
  return (
    <>
      {blocks.map((block, index) => {
        // Only the last block can still grow; the ones before it are final,
        // so the end of the stream does not render them again.
        const growing = isStreaming && index === blocks.length - 1;
        return (
          // Blocks only grow at the end, so a block keeps its place.
          <MarkdownBlock key={index} text={growing ? closeIncompleteMarkdown(block) : block} isStreaming={growing} />
        );
      })}
    </>
  );
}
