/** A small curl command-line reader, enough to tell a usable template from junk. */

/** Splits a command line into words the way a POSIX shell would; undefined on unbalanced quotes. */
export function splitCommandLine(text: string): string[] | undefined {
  const words: string[] = [];
  let current = "";
  let inWord = false;
  let quote: "'" | '"' | null = null;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i] as string;
    if (quote === "'") {
      if (ch === "'") quote = null;
      else current += ch;
      continue;
    }
    if (quote === '"') {
      if (ch === '"') quote = null;
      else if (ch === "\\" && i + 1 < text.length && '"\\$`\n'.includes(text[i + 1] as string)) {
        i += 1;
        current += text[i];
      } else current += ch;
      continue;
    }
    if (ch === "'" || ch === '"') {
      quote = ch;
      inWord = true;
    } else if (ch === "\\") {
      if (i + 1 < text.length) {
        i += 1;
        // A backslash-newline continues the line.
        if (text[i] !== "\n") {
          current += text[i];
          inWord = true;
        }
      }
    } else if (/\s/.test(ch)) {
      if (inWord) words.push(current);
      current = "";
      inWord = false;
    } else {
      current += ch;
      inWord = true;
    }
  }
  if (quote) return undefined;
  if (inWord) words.push(current);
  return words;
}

export interface ParsedCurl {
  url: string;
  method: string;
  headers: string[];
  data?: string;
}

const OPTIONS_WITH_VALUE = new Set([
  "-X", "--request", "-H", "--header", "-d", "--data", "--data-raw", "--data-binary", "--data-urlencode",
  "-F", "--form", "-u", "--user", "-A", "--user-agent", "--url", "-o", "--output", "-m", "--max-time",
]);

/** Reads a curl command; undefined when it is not one or names no http(s) address. */
export function parseCurl(text: string): ParsedCurl | undefined {
  const words = splitCommandLine(text.trim());
  if (!words || words[0] !== "curl") return undefined;
  let url: string | undefined;
  let method: string | undefined;
  const headers: string[] = [];
  let data: string | undefined;
  for (let i = 1; i < words.length; i += 1) {
    const word = words[i] as string;
    if (OPTIONS_WITH_VALUE.has(word)) {
      const value = words[i + 1];
      if (value === undefined) return undefined;
      i += 1;
      if (word === "-X" || word === "--request") method = value;
      else if (word === "-H" || word === "--header") headers.push(value);
      else if (word.startsWith("-d") || word.startsWith("--data") || word === "-F" || word === "--form") data = value;
      else if (word === "--url") url = value;
    } else if (!word.startsWith("-") && url === undefined) {
      url = word;
    }
  }
  if (!url || !/^https?:\/\//i.test(url)) return undefined;
  const parsed: ParsedCurl = { url, method: method ?? (data !== undefined ? "POST" : "GET"), headers };
  if (data !== undefined) parsed.data = data;
  return parsed;
}
