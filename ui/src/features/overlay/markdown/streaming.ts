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
