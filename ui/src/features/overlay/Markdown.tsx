// Renders AI answers and other Markdown. Answers are outside input: raw HTML
// is never rendered, the tree is sanitised before math is typeset, links only
// open web and mail addresses in the system browser, and diagrams render in
// the diagram library's strict mode.
import { memo, useEffect, useId, useState, type ComponentProps, type MouseEvent, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeKatex from "rehype-katex";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import "katex/dist/katex.min.css";
import { cn } from "@/lib/utils";
import { isOpenableUrl, openExternalUrl } from "./openExternal";

const MATH_CLASSES = ["math-inline", "math-display"];

/** The default schema, plus the class names that mark math and code languages. */
export const MARKDOWN_SANITIZE_SCHEMA = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    code: [["className", /^language-./, ...MATH_CLASSES]],
    span: [...(defaultSchema.attributes?.span ?? []), ["className", ...MATH_CLASSES]],
    div: [...(defaultSchema.attributes?.div ?? []), ["className", ...MATH_CLASSES]],
  },
};

function handleLinkClick(event: MouseEvent<HTMLAnchorElement>, href: string | undefined): void {
  event.preventDefault();
  if (!href || !isOpenableUrl(href)) return;
  openExternalUrl(href).catch((err: unknown) => console.error("Failed to open URL:", err));
}

function languageOf(className: string | undefined): string | null {
  const match = /language-([\w+#.-]+)/.exec(className ?? "");
  return match?.[1] ?? null;
}

function textOf(children: ReactNode): string {
  if (typeof children === "string") return children;
  if (Array.isArray(children)) return children.map(textOf).join("");
  return "";
}

type Highlighter = (code: string, lang: string) => Promise<string>;

let highlighterPromise: Promise<Highlighter> | null = null;

/** Shiki, loaded on first use. Its output is built from the code text and escapes it. */
function loadHighlighter(): Promise<Highlighter> {
  highlighterPromise ??= import("shiki").then((shiki) => async (code: string, lang: string) => {
    const loaded = Object.prototype.hasOwnProperty.call(shiki.bundledLanguages, lang) ? lang : "text";
    return shiki.codeToHtml(code, {
      lang: loaded,
      themes: { light: "github-light", dark: "github-dark" },
      defaultColor: false,
    });
  });
  return highlighterPromise;
}

let mermaidPromise: Promise<typeof import("mermaid").default> | null = null;

function loadMermaid(): Promise<typeof import("mermaid").default> {
  mermaidPromise ??= import("mermaid").then(({ default: mermaid }) => {
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict" });
    return mermaid;
  });
  return mermaidPromise;
}

function CopyCodeButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      className="qv-md-code__copy absolute right-1 top-1 rounded px-1.5 py-0.5 text-[10px] opacity-70 hover:opacity-100"
      onClick={() => {
        navigator.clipboard
          ?.writeText(text)
          .then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 1000);
          })
          .catch((err: unknown) => console.error("Failed to copy code:", err));
      }}
    >
      {copied ? "Copied" : "Copy"}
    </button>
  );
}

function CodeBlock({ code, lang, isStreaming }: { code: string; lang: string; isStreaming: boolean }) {
  const [html, setHtml] = useState<string | null>(null);
  useEffect(() => {
    if (isStreaming) return;
    let live = true;
    loadHighlighter()
      .then((highlight) => highlight(code, lang))
      .then((out) => {
        if (live) setHtml(out);
      })
      .catch((err: unknown) => console.debug("Code highlighting unavailable:", err));
    return () => {
      live = false;
    };
  }, [code, lang, isStreaming]);
  return (
    <div className="qv-md-code relative" data-language={lang}>
      <CopyCodeButton text={code} />
      {html && !isStreaming ? (
        <div dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre>
          <code>{code}</code>
        </pre>
      )}
    </div>
  );
}

function MermaidBlock({ code, isStreaming }: { code: string; isStreaming: boolean }) {
  const id = `qv-mermaid-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const [svg, setSvg] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (isStreaming) return;
    let live = true;
    loadMermaid()
      .then((mermaid) => mermaid.render(id, code))
      .then(({ svg: out }) => {
        if (live) setSvg(out);
      })
      .catch((err: unknown) => {
        console.debug("Diagram rendering failed:", err);
        if (live) setFailed(true);
      });
    return () => {
      live = false;
    };
  }, [code, id, isStreaming]);
  if (!svg || failed) {
    return (
      <pre className="qv-md-mermaid">
        <code>{code}</code>
      </pre>
    );
  }
  const download = () => {
    const url = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = "diagram.svg";
    a.click();
    URL.revokeObjectURL(url);
  };
  return (
    <div className="qv-md-mermaid relative">
      <div className="absolute right-1 top-1 flex gap-1 text-[10px]">
        <button type="button" onClick={download}>
          Download
        </button>
        <button type="button" onClick={() => void navigator.clipboard?.writeText(code)}>
          Copy
        </button>
      </div>
      {/* Strict mode sanitises the diagram's labels and allows no script. */}
      <div dangerouslySetInnerHTML={{ __html: svg }} />
    </div>
  );
}

function buildComponents(isStreaming: boolean): Components {
  return {
    a: ({ href, children, node: _node, ...rest }: ComponentProps<"a"> & { node?: unknown }) => (
      <a {...rest} href={href} className="underline" onClick={(e) => handleLinkClick(e, href)}>
        {children}
      </a>
    ),
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children, node: _node, ...rest }: ComponentProps<"code"> & { node?: unknown }) => {
      const lang = languageOf(className);
      const text = textOf(children);
      const block = lang !== null || text.includes("\n");
      if (!block) {
        return (
          <code {...rest} className={className}>
            {children}
          </code>
        );
      }
      const code = text.replace(/\n$/, "");
      if (lang === "mermaid") return <MermaidBlock code={code} isStreaming={isStreaming} />;
      return <CodeBlock code={code} lang={lang ?? "text"} isStreaming={isStreaming} />;
    },
    table: ({ children }) => (
      <div className="qv-md-table overflow-x-auto">
        <table>{children}</table>
      </div>
    ),
  };
}

const STATIC_COMPONENTS = buildComponents(false);
const STREAMING_COMPONENTS = buildComponents(true);

export interface MarkdownProps {
  children: string;
  isStreaming?: boolean;
  overlayAnswer?: boolean;
  highlightCues?: boolean;
  className?: string;
}

export const Markdown = memo(function Markdown({
  children,
  isStreaming = false,
  overlayAnswer = false,
  highlightCues = false,
  className,
}: MarkdownProps) {
  const body = (
    <ReactMarkdown
      remarkPlugins={[remarkGfm, remarkMath]}
      rehypePlugins={[[rehypeSanitize, MARKDOWN_SANITIZE_SCHEMA], rehypeKatex]}
      components={isStreaming ? STREAMING_COMPONENTS : STATIC_COMPONENTS}
    >
      {children ?? ""}
    </ReactMarkdown>
  );
  return (
    <div className={cn("qv-markdown", className)} data-streaming={isStreaming ? "true" : undefined}>
      {overlayAnswer || highlightCues ? <div className="overlay-answer">{body}</div> : body}
    </div>
  );
});

export { buildComponents as COMPONENTS_FOR };
