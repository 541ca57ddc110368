/**
 * The highlighting worker: loads the engine and themes, says whether that
 * worked, then tokenizes the code blocks the page sends.
 */
import { createCodeHighlighter } from "./codeTokens";
import { requestHandler, type HighlightRequest, type WorkerStatus } from "./highlightProtocol";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<HighlightRequest>) => void) | null;
  postMessage(message: unknown): void;
};

createCodeHighlighter().then(
  (highlighter) => {
    const handle = requestHandler(highlighter);
    scope.onmessage = (event: MessageEvent<HighlightRequest>) => scope.postMessage(handle(event.data));
    scope.postMessage({ kind: "ready" } satisfies WorkerStatus);
  },
  (error: unknown) => scope.postMessage({ kind: "failed", message: String(error) } satisfies WorkerStatus),
);
