/**
 * A fenced code block: shown as plain text at once, then coloured with a
 * light and a dark theme once its tokens arrive (see `highlighting`; they are
 * made off the main thread). The coloured block is the same element with the
 * same text, so colouring moves nothing. A block that grows while its answer
 * streams keeps the colours of the text it had and shows what came after
 * plain until newer tokens arrive.
 */
import { Fragment, memo, useLayoutEffect, useRef, useState } from "react";
import { CopyButton } from "@/components/ui/copy-button";
import { FrameTask, STREAM_UPDATE_INTERVAL_MS } from "@/lib/frameTask";
import type { CodeLine } from "./codeTokens";
import { cachedTokens, highlightCodeBlock, type CodeBlockHighlight, type Highlighted } from "./highlighting";
import { useLatestValue } from "./steadyCopy";
import { tokenColourClasses } from "./tokenColours";

const CodeLines = memo(function CodeLines({ lines }: { lines: readonly CodeLine[] }) {
  return lines.map((line, index) => (
    <Fragment key={index}>
      {index > 0 ? "\n" : null}
      {line.map(([text, light, dark], at) => (
        <span key={at} className={tokenColourClasses(light, dark)}>
          {text}
        </span>
      ))}
    </Fragment>
  ));
});

export function CodeBlock({ code, language, isStreaming }: { code: string; language: string; isStreaming: boolean }) {
  const [tokens, setTokens] = useState<Highlighted | null>(() => (language === "" ? null : cachedTokens(code, language)));
  const highlight = useRef<CodeBlockHighlight | null>(null);

  // Both in the layout phase, the highlighter created first: an effect
  // that runs after the frame would be a task of its own after every frame
  // of a growing block.
  useLayoutEffect(() => {
    // New tokens are shown with the answer's next update: one render and
    // one layout for both.
    let latest: Highlighted | null = null;
    const frame = new FrameTask(() => setTokens(latest), STREAM_UPDATE_INTERVAL_MS);
    const watching = highlightCodeBlock((highlighted) => {
      latest = highlighted;
      frame.schedule();
    });
    highlight.current = watching;
    return () => {
      frame.cancel();
      watching.dispose();
      highlight.current = null;
    };
  }, []);

  useLayoutEffect(() => {
    if (language !== "") highlight.current?.update(code, language, isStreaming);
  }, [code, language, isStreaming]);

  const copyCode = useLatestValue(code);
  const shown = tokens !== null && tokens.lang === language && code.startsWith(tokens.code) ? tokens : null;
  return (
    <div className="qv-code-block relative my-2 rounded-lg border border-border" data-language={language}>
      <div className="flex items-center justify-between px-2 py-0.5 text-[11px] text-muted-foreground">
        <span>{language || "text"}</span>
        <CopyButton content={copyCode} />
      </div>
      <pre className="qv-shiki m-0 overflow-x-auto whitespace-pre p-2 text-xs leading-4" data-highlighted={shown ? "true" : undefined}>
        <code>
          {shown ? (
            <>
              <CodeLines lines={shown.lines} />
              {code.slice(shown.code.length)}
            </>
          ) : (
            code
          )}
        </code>
      </pre>
    </div>
  );
}
