/**
 * Makes a partly streamed Markdown text renderable: an unterminated code
 * fence or display-math block is closed so that what follows is not
 * swallowed while the rest is still on its way.
 */
export function closeIncompleteMarkdown(text: string): string {
  let result = text;
  const fences = result.match(/^\s{0,3}(```|~~~)/gm) ?? [];
  if (fences.length % 2 === 1) {
    const opener = fences[fences.length - 1]!.trim().slice(0, 3);
    result += (result.endsWith("\n") ? "" : "\n") + opener;
    return result;
  }
  const displayMath = result.match(/\$\$/g) ?? [];
  if (displayMath.length % 2 === 1) result += "$$";
  return result;
}

/** Whether a code element holds a diagram source. */
export function isMermaidLanguage(className: string | undefined): boolean {
  return /\blanguage-mermaid\b/.test(className ?? "");
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,}|\${2,})/;
const LIST_OR_QUOTE = /^([-+*]|\d{1,9}[.)])(\s|$)|^>/;
const REFERENCE_DEFINITION = /^ {0,3}\[[^\]]+\]:/m;
/** Raw HTML blocks that may span blank lines, with the text that ends each. */
const RAW_HTML_BLOCKS: Array<[RegExp, (open: RegExpExecArray) => RegExp]> = [
  [/^ {0,3}<(script|pre|style|textarea)(?=\s|>|$)/i, (open) => new RegExp(`</${open[1]}>`, "i")],
  [/^ {0,3}<!--/, () => /-->/],
  [/^ {0,3}<\?/, () => /\?>/],
  [/^ {0,3}<!\[CDATA\[/, () => /\]\]>/],
  [/^ {0,3}<![A-Za-z]/, () => />/],
];

/**
 * Cuts a Markdown text into top-level blocks that render exactly as the whole
 * text does, so that a streamed answer re-renders only its last block. A cut
 * lies before a line that starts at the margin after a blank line, outside
 * fenced code, display math and raw HTML blocks, and that neither continues a
 * list nor a quote. Texts with reference definitions (which bind across
 * blocks) are not cut. Joining the blocks gives the text back.
 */
export function splitMarkdownBlocks(text: string): string[] {
  if (text === "" || REFERENCE_DEFINITION.test(text)) return [text];
  const blocks: string[] = [];
  let start = 0;
  // The line that closes the open fence.
  let fence: RegExp | null = null;
  let rawEnd: RegExp | null = null;
  let previousBlank = false;
  let position = 0;
  while (position < text.length) {
    const newline = text.indexOf("\n", position);
    const end = newline === -1 ? text.length : newline + 1;
    const line = text.slice(position, end).replace(/\r?\n$/, "");
    const blank = line.trim() === "";
    if (fence) {
      if (fence.test(line)) fence = null;
    } else if (rawEnd) {
      if (rawEnd.test(line)) rawEnd = null;
    } else {
      if (previousBlank && !blank && !/^\s/.test(line) && !LIST_OR_QUOTE.test(line) && position > start) {
        blocks.push(text.slice(start, position));
        start = position;
      }
      const opener = FENCE_OPEN.exec(line);
      if (opener) {
        const marker = opener[1]!;
        const rest = line.slice(opener[0].length);
        // A backtick or dollar sign after the opener makes it inline code or math.
        if (marker[0] === "~" || !rest.includes(marker[0]!)) {
          fence = new RegExp(`^ {0,3}${marker[0] === "$" ? "\\$" : marker[0]}{${marker.length},}\\s*$`);
        }
      } else {
        for (const [pattern, endOf] of RAW_HTML_BLOCKS) {
          const open = pattern.exec(line);
          if (!open) continue;
          const endPattern = endOf(open);
          if (!endPattern.test(line.slice(open[0].length))) rawEnd = endPattern;
          break;
        }
      }
    }
    previousBlank = blank;
    position = end;
  }
  blocks.push(text.slice(start));
  return blocks;
}

/**
 * Whether `text`, which extends `previous`, holds what `REFERENCE_DEFINITION`
 * looks for, given that `previous` does not: looked for in the lines the
 * new text can reach, not in the whole text on every piece of a stream. A
 * new match ends with its "]:" in the new text, and its "[" comes after the
 * last "]" of `previous` before that, so it starts at or after the line
 * that holds this "]".
 */
function definesReferenceAfter(previous: string, text: string): boolean {
  if (text.indexOf("]:", previous.length - 1) === -1) return false;
  const bracket = previous.lastIndexOf("]", previous.length - 2);
  const from = bracket <= 0 ? 0 : previous.lastIndexOf("\n", bracket) + 1;
  return REFERENCE_DEFINITION.test(from === 0 ? text : text.slice(from));
}

/** A text and its blocks, as cut by `splitMarkdownBlocks`. */
export interface MarkdownSplit {
  text: string;
  blocks: string[];
}

/**
 * Cuts `text` into blocks like `splitMarkdownBlocks`, reusing the cut of an
 * earlier text it extends: a streamed answer is then cut in time that
 * follows the new pieces, not the whole answer. Only the last two blocks of
 * the earlier cut are cut again: the first line of the last block may have
 * been incomplete, and how it ends decides whether a block starts there
 * ("1" starts one, "1. item" continues a list); every line before it was
 * complete, so the cuts before it stand. The blocks before those two are
 * the same strings as before.
 */
export function splitGrownMarkdown(previous: MarkdownSplit | null, text: string): MarkdownSplit {
  if (
    previous === null ||
    previous.blocks.length < 3 ||
    !text.startsWith(previous.text) ||
    definesReferenceAfter(previous.text, text)
  ) {
    return { text, blocks: splitMarkdownBlocks(text) };
  }
  const kept = previous.blocks.slice(0, -2);
  const from = previous.text.length - previous.blocks[previous.blocks.length - 1]!.length - previous.blocks[previous.blocks.length - 2]!.length;
  return { text, blocks: kept.concat(splitMarkdownBlocks(text.slice(from))) };
}
