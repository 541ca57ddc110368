/**
 * The answer's type, laid out once out of sight while interview mode waits
 * for its first question.
 *
 * The first time the page sets text in a face at a size (bold, italic, code,
 * each of the answer's sizes, a character its font lacks) the engine asks
 * the system for that face and waits for the reply. An answer's first frames
 * meet most of them at once, and those waits made them long. A sample set in
 * the answer's own renderer and styles asks for the same faces while the
 * panel is idle; the engine keeps them for the life of the page, so this
 * runs once per page.
 */
import { useEffect, useState } from "react";
import { Markdown, whenIdleWithRenderer } from "@/components/markdown/Markdown";
import { afterFrame, nextFrame } from "@/lib/frameTask";

/** What an answer is made of: the first line, emphasis, code, lists, a quote, a table, a code block, common symbols. */
export const ANSWER_TYPE_SAMPLE = [
  "An answer opens with **bold**, *italic* and `code`: 0123456789.",
  "",
  "A paragraph with **bold**, *italic*, ***both***, `code` and a [link](https://example.com) \u2014 \u2013 \u2019 \u201c \u201d \u2026 \u2192 \u2264 \u2265 \u00d7 \u2022.",
  "",
  "### A heading with **bold**",
  "",
  "- an item with **bold**, *italic* and `code`",
  "",
  "1. a numbered item",
  "",
  "> a quote with *italic*",
  "",
  "| case | **cost** |",
  "|---|---|",
  "| *best* | `O(1)` |",
  "",
  "```",
  "const code = { bold: true };",
  "```",
].join("\n");

let warmed = false;

/**
 * Renders the sample, hidden and taking no room, once the page is idle while
 * `idle` holds; it is gone again after the frame that laid it out.
 */
export function AnswerTypeWarmup({ idle }: { idle: boolean }) {
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (warmed || !idle || shown) return undefined;
    // With the renderer loaded the sample renders as an answer does, at once.
    return whenIdleWithRenderer(() => setShown(true));
  }, [idle, shown]);

  useEffect(() => {
    if (!shown) return;
    // The frame after the commit lays the sample out; once it is drawn the faces are there.
    let cancel = nextFrame(() => {
      cancel = afterFrame(() => {
        warmed = true;
        setShown(false);
      });
    });
    return () => cancel();
  }, [shown]);

  // An answer that arrives meanwhile sets its own type; the sample only costs then.
  if (!shown || !idle) return null;
  return (
    <div
      aria-hidden="true"
      data-testid="answer-type-warmup"
      className="qv-overlay__answer p-2"
      style={{
        position: "absolute",
        left: 0,
        right: 0,
        top: 0,
        height: 0,
        overflow: "hidden",
        visibility: "hidden",
        pointerEvents: "none",
      }}
    >
      <Markdown overlayAnswer>{ANSWER_TYPE_SAMPLE}</Markdown>
    </div>
  );
}

/** Lets the next page-life begin again; for tests. */
export function resetAnswerTypeWarmupForTests(): void {
  warmed = false;
}
