/**
 * The Markdown pipeline behind the answer renderer, in two steps so that the
 * parsed tree of a block can be kept and turned into elements again:
 * `markdownTree` parses a text into a sanitised, typeset HTML tree, and
 * `treeElement` turns such a tree into React elements. The processor is set
 * up once: a streamed answer parses its last block on every frame, and
 * setting the processor up again each time cost more than parsing a short
 * block.
 *
 * Raw HTML in the text is never rendered: the tree is sanitised before math
 * is typeset, raw nodes left over are dropped, and every URL attribute goes
 * through the URL filter.
 */
import type { Root } from "hast";
import type { Root as MarkdownRoot } from "mdast";
import { fromMarkdown, type Extension as FromMarkdownExtension } from "mdast-util-from-markdown";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import type { ReactElement } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { defaultUrlTransform } from "react-markdown";
import rehypeKatex, { type Options as KatexOptions } from "rehype-katex";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { SKIP, visit } from "unist-util-visit";

/** The default allow-list plus the class names the math parser puts on code. */
const SANITIZE_SCHEMA: SanitizeSchema = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    code: [["className", /^language-./, "math-inline", "math-display"]],
  },
};

/** Math errors are shown in place, and no command may reach outside the formula. */
const KATEX_OPTIONS = { throwOnError: false, trust: false, strict: "ignore" } as KatexOptions;

// Raw HTML becomes raw nodes, which the sanitiser and the pass below drop.
const TO_HTML_OPTIONS = { allowDangerousHtml: true };

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkMath, { singleDollarTextMath: false })
  .use(remarkRehype, TO_HTML_OPTIONS)
  .use(rehypeSanitize, SANITIZE_SCHEMA)
  .use(rehypeKatex, KATEX_OPTIONS)
  .freeze();

/**
 * The processor's first two transforms, called directly for texts without
 * math (see `MAY_HOLD_MATH`): the third, the math typesetter, would only
 * walk their trees, and the processor's plumbing costs about as much as
 * these two do on a short block.
 */
const toHtmlTree = remarkRehype(TO_HTML_OPTIONS) as (tree: MarkdownRoot) => Root;
const sanitizeTree = rehypeSanitize(SANITIZE_SCHEMA) as (tree: Root) => Root;
/**
 * What math needs in a text's characters: "$$" (single dollars are not
 * math here), or a code block in the language "math", whose name may also
 * be written with character references ("&").
 */
const MAY_HOLD_MATH = /\$\$|math|&/;

/**
 * The parser's extensions as the processor's plugins registered them. Texts
 * are parsed with them directly (as the processor's parser does), which
 * spares the processor's plumbing on every parse and lets a text skip the
 * tree transforms that cannot apply to it (see `parseMarkdown`).
 */
const PARSER_DATA = processor.data();
const SYNTAX_EXTENSIONS = PARSER_DATA.micromarkExtensions ?? [];
export const TREE_EXTENSIONS: FromMarkdownExtension[] = (PARSER_DATA.fromMarkdownExtensions ?? []).flat();
/**
 * The same without their tree transforms. The only one is the one that
 * links bare web and mail addresses, which walks every text of the tree.
 */
const TREE_EXTENSIONS_WITHOUT_TRANSFORMS = TREE_EXTENSIONS.map((extension) =>
  extension.transforms ? { ...extension, transforms: [] } : extension,
);
/**
 * What a bare address needs in a text's characters: a web address starts
 * with "http" or "www", a mail or chat address has an "@". A character
 * reference ("&") or a backslash escape can stand for any of them, so a text
 * with either goes through the transforms too.
 */
const MAY_HOLD_ADDRESS = /https?:|www|@|&|\\/i;

/** The syntax tree of a Markdown text, as the processor's parser makes it. */
function parseMarkdown(text: string): MarkdownRoot {
  return fromMarkdown(text, {
    extensions: SYNTAX_EXTENSIONS,
    mdastExtensions: MAY_HOLD_ADDRESS.test(text) ? TREE_EXTENSIONS : TREE_EXTENSIONS_WITHOUT_TRANSFORMS,
  });
}

/** Syntax trees of block texts parsed together ahead of their turn, by text (see `parseAhead`). */
const parsedAhead = new Map<string, MarkdownRoot>();

/** Whether a text ends with a blank line: the text after it cannot continue anything in it. */
const ENDS_BLOCK = /\n[ \t]*\r?\n$/;

/**
 * Parses the Markdown of several whole blocks in one go, for `markdownTree`
 * to take up when it is asked for them. Each parse has a fixed cost (the
 * parser's constructs are set up for every text) that outweighs parsing a
 * short block; a streamed answer settles several blocks in one update.
 *
 * `texts` are blocks in the order they stand in their answer, cut as
 * `splitMarkdownBlocks` cuts, so that each parses alone as it does within the
 * whole text; every one but the last must end with a blank line. The joined
 * text's top-level nodes are handed out by where they start; should one
 * reach past its block, nothing is kept and each block is parsed on its own.
 * Only the latest texts are kept.
 */
export function parseAhead(texts: readonly string[]): void {
  parsedAhead.clear();
  if (texts.length < 2) return;
  for (let i = 0; i < texts.length - 1; i += 1) if (!ENDS_BLOCK.test(texts[i]!)) return;
  const joined = parseMarkdown(texts.join(""));
  const roots: MarkdownRoot[] = texts.map(() => ({ type: "root", children: [] }));
  let block = 0;
  let blockEnd = texts[0]!.length;
  for (const child of joined.children) {
    const start = child.position?.start.offset;
    const end = child.position?.end.offset;
    if (start === undefined || end === undefined) return;
    while (start >= blockEnd && block < texts.length - 1) {
      block += 1;
      blockEnd += texts[block]!.length;
    }
    if (end > blockEnd) return;
    roots[block]!.children.push(child);
  }
  texts.forEach((text, i) => parsedAhead.set(text, roots[i]!));
}

/** The HTML tree of a Markdown text, sanitised, with math typeset and URLs filtered. */
export function markdownTree(text: string): Root {
  const ahead = parsedAhead.get(text);
  if (ahead) parsedAhead.delete(text);
  const markdown = ahead ?? parseMarkdown(text);
  const tree = MAY_HOLD_MATH.test(text) ? (processor.runSync(markdown) as Root) : sanitizeTree(toHtmlTree(markdown));
  visit(tree, (node, index, parent) => {
    if (node.type === "raw") {
      if (parent && typeof index === "number") {
        parent.children.splice(index, 1);
        return [SKIP, index];
      }
      return undefined;
    }
    if (node.type !== "element") return undefined;
    // An element has few properties; the attributes that hold a URL are many.
    for (const key in node.properties) {
      if (!Object.hasOwn(node.properties, key) || !Object.hasOwn(urlAttributes, key)) continue;
      const tags = urlAttributes[key];
      if (tags === null || tags === undefined || tags.includes(node.tagName)) {
        node.properties[key] = defaultUrlTransform(String(node.properties[key] ?? ""));
      }
    }
    return undefined;
  });
  return tree;
}

/** React elements for a tree made by `markdownTree`; the tree is not changed. */
export function treeElement(tree: Root, components: Partial<Components>): ReactElement {
  return toJsxRuntime(tree, {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  }) as ReactElement;
}
