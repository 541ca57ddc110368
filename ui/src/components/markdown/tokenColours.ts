/**
 * Colours of code tokens as classes: one class per colour and theme
 * (`qv-tl-d73a49` for the light theme, `qv-td-f97583` for the dark one),
 * with one rule each in a stylesheet of the page's own that grows as colours
 * are first used (the two themes have a few dozen). Tokens with the same
 * colours share their style, where a colour of each token's own (an inline
 * property) has the browser resolve every token's style on its own.
 */

const COLOUR = /^#[0-9a-f]{3,8}$/i;

let style: HTMLStyleElement | null = null;
const ruled = new Set<string>();

/** The page's stylesheet of token colours, written afresh if it has left the page. */
function stylesheet(): CSSStyleSheet | null {
  if (style === null || !style.isConnected) {
    ruled.clear();
    style = document.createElement("style");
    style.dataset.qvTokenColours = "";
    document.head.append(style);
  }
  return style.sheet;
}

function colourClass(prefix: "tl" | "td", colour: string): string {
  if (!COLOUR.test(colour)) return "";
  const name = `qv-${prefix}-${colour.slice(1).toLowerCase()}`;
  const rules = stylesheet();
  if (rules === null) return "";
  if (!ruled.has(name)) {
    // The dark theme's rule is the more specific one, so it wins under `.dark`.
    const selector = prefix === "tl" ? `.qv-shiki .${name}` : `.dark .qv-shiki .${name}`;
    rules.insertRule(`${selector} { color: ${colour}; }`, rules.cssRules.length);
    ruled.add(name);
  }
  return name;
}

/**
 * The class names that give a token its light and dark colour (`#rgb[a]` or
 * `#rrggbb[aa]`; anything else, or none, leaves the token the block's colour),
 * or undefined for none.
 */
export function tokenColourClasses(light: string, dark: string): string | undefined {
  const names = [colourClass("tl", light), colourClass("td", dark)].filter((name) => name !== "");
  return names.length > 0 ? names.join(" ") : undefined;
}
