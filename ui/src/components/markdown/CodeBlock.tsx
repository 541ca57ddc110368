/**
 * A fenced code block: shown as plain text at once, then highlighted with a
 * light and a dark theme once the highlighter has loaded (on first use).
 * Highlighting waits for an idle moment, so a streaming answer keeps its
 * frames short and its code lights up once the stream leaves time for it.
 */
import { useEffect, useState } from "react";
import { CopyButton } from "@/components/ui/copy-button";
import { ensureResponseBytes } from "./responseBytes";

type Highlight = (code: string, lang: string) => Promise<string>;

let highlighter: Promise<Highlight> | null = null;

function loadHighlighter(): Promise<Highlight> {
  if (!highlighter) {
    ensureResponseBytes();
    highlighter = import("shiki").then(({ codeToHtml }) => (code: string, lang: string) =>
      codeToHtml(code, {
        lang,
        themes: { light: "github-light", dark: "github-dark" },
        defaultColor: false,
      }),
    );
    highlighter.catch(() => {
      highlighter = null;
    });
  }
  return highlighter;
}

/**
 * Loads the highlighter with its engine and themes ahead of the first code
 * block (only plain text is highlighted, which needs no grammar).
 */
export function preloadHighlighter(): Promise<void> {
  return loadHighlighter()
    .then((highlight) => highlight("", "text"))
    .then(
      () => undefined,
      () => undefined,
    );
}

export function CodeBlock({ code, language, isStreaming }: { code: string; language: string; isStreaming: boolean }) {
  const [html, setHtml] = useState<string | null>(null);

  useEffect(() => {
    setHtml(null);
    if (isStreaming || language === "") return;
    let cancelled = false;
    const run = () => {
      loadHighlighter()
        .then((highlight) => (cancelled ? null : highlight(code, language)))
        .then((out) => {
          if (!cancelled && out !== null) setHtml(out);
        })
        .catch(() => {
          // unknown language or the highlighter failed: the plain block stays
        });
    };
    const idle = typeof window.requestIdleCallback === "function";
    const handle = idle ? window.requestIdleCallback(run) : window.setTimeout(run, 0);
    return () => {
      cancelled = true;
      if (idle) window.cancelIdleCallback(handle);
      else window.clearTimeout(handle);
    };
  }, [code, language, isStreaming]);

  return (
    <div className="qv-code-block relative my-2 rounded-lg border border-border" data-language={language}>
      <div className="flex items-center justify-between px-2 py-0.5 text-[11px] text-muted-foreground">
        <span>{language || "text"}</span>
        <CopyButton content={code} />
      </div>
      {html !== null ? (
        // The highlighter escapes the code text; its output carries no script.
        <div className="qv-shiki overflow-x-auto text-xs" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre className="m-0 overflow-x-auto whitespace-pre p-2 text-xs leading-4">
          <code>{code}</code>
        </pre>
      )}
    </div>
  );
}
