/**
 * The answer renderer used by the overlay, the interview panel and the
 * dashboard pages. Answers are outside input: the renderer (loaded on first
 * use, see MarkdownRenderer) never renders raw HTML, sanitises the
 * tree before math is typeset, opens only web and mail links, and draws
 * diagrams in the diagram library's strict mode. Until it has loaded the
 * text is shown as plain text.
 */
import { lazy, memo, Suspense, useState, type ComponentType } from "react";
import { cn } from "@/lib/utils";

type Renderer = ComponentType<import("./MarkdownRenderer").MarkdownRendererProps>;

/** The renderer once loaded: answers shown after that render with it at once. */
let loadedRenderer: Renderer | null = null;

const loadRenderer = () =>
  import("./MarkdownRenderer").then((renderer) => {
    loadedRenderer = renderer.default;
    return renderer;
  });
const LazyMarkdownRenderer = lazy(loadRenderer);

/**
 * In the page's idle time loads the renderer, then in the next idle time
 * runs `then` with it. Only where the page has idle callbacks; a renderer
 * that fails to load is loaded again, with its error shown, when an answer
 * needs it. Returns a canceller.
 */
export function whenIdleWithRenderer(then: (renderer: typeof import("./MarkdownRenderer")) => void): () => void {
  if (typeof requestIdleCallback !== "function") return () => {};
  let pending = 0;
  let cancelled = false;
  pending = requestIdleCallback(() => {
    loadRenderer()
      .then((renderer) => {
        if (!cancelled) pending = requestIdleCallback(() => then(renderer));
      })
      .catch(() => {});
  });
  return () => {
    cancelled = true;
    cancelIdleCallback(pending);
  };
}

/**
 * Loads the renderer and then its code highlighter while the page is idle,
 * and runs its parser over a sample, so that the first answer neither waits
 * for them nor stalls a frame on them. Returns a canceller.
 */
export function preloadMarkdownRenderer(): () => void {
  let cancelWarmUp = () => {};
  const cancel = whenIdleWithRenderer((renderer) => {
    void renderer.preloadHighlighter();
    cancelWarmUp = renderer.warmUpParser();
  });
  return () => {
    cancel();
    cancelWarmUp();
  };
}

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
  const text = children ?? "";
  // Chosen once per answer view: a view that began with the renderer still
  // loading keeps the lazy one, so it is not mounted a second time. With the
  // renderer loaded (it is preloaded), an answer's first piece renders once,
  // without a plain-text pass first.
  const [MarkdownRenderer] = useState<Renderer>(() => loadedRenderer ?? LazyMarkdownRenderer);
  const body = (
    <Suspense fallback={<div className="whitespace-pre-wrap">{text}</div>}>
      <MarkdownRenderer isStreaming={isStreaming}>{text}</MarkdownRenderer>
    </Suspense>
  );
  return (
    <div className={cn("qv-markdown min-w-0 break-words", className)} data-streaming={isStreaming ? "true" : undefined}>
      {overlayAnswer || highlightCues ? <div className="overlay-answer">{body}</div> : body}
    </div>
  );
});

export default Markdown;
