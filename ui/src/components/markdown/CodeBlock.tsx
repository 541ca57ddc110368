/**
 * A fenced code block: shown as plain text at once, then highlighted with a
 * light and a dark theme once the highlighter has loaded (on first use).
 * Highlighting runs in idle time, a slice at a time (see `highlighting`), so
 * a streaming answer keeps its frames short and its code lights up once the
 * stream leaves time for it.
 */
import { useEffect, useState } from "react";
import { CopyButton } from "@/components/ui/copy-button";
import { highlightWhenIdle } from "./highlighting";

export function CodeBlock({ code, language, isStreaming }: { code: string; language: string; isStreaming: boolean }) {
  const [html, setHtml] = useState<string | null>(null);

  useEffect(() => {
    setHtml(null);
    if (isStreaming || language === "") return;
    return highlightWhenIdle(code, language, setHtml);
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
