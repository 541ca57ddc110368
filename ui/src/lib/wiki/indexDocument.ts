/**
 * The wiki's index document: a Markdown table of the wiki's pages with their
 * aliases, read into entries and an alias map.
 */
import { getDatabase, loadedDatabase } from "@/lib/database/client";
import { getWikiDocumentById, type WikiDocument } from "@/lib/database/wiki-documents";

export const WIKI_INDEX_SOURCE_NAMES = ["_index.md", "index.md"] as const;

export interface WikiIndexEntry {
  title: string;
  path: string;
  /** Lower-case texts. */
  aliases: string[];
}

/** A table row whose first cell starts with a Markdown link; the third cell holds aliases. */
export const TABLE_ROW = /^\|\s*\[([^\]]+)\]\(([^)]+)\)[^|]*\|[^|]*\|\s*([^|]*)\|/;

/** Backslashes become "/" and one leading "./" goes. */
export function normalizePath(path: string): string {
  return path.trim().replace(/^\.\//, "").replace(/\\/g, "/");
}

export function isWikiIndexSource(sourceName: string | null | undefined): boolean {
  const name = (sourceName ?? "").replace(/\\/g, "/").toLowerCase();
  return WIKI_INDEX_SOURCE_NAMES.some((index) => name === index || name.endsWith("/" + index));
}

/** The aliases cell: comma-separated, trimmed, lower-cased, longer than one character. */
export function parseAliases(cell: string): string[] {
  return cell
    .split(",")
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part.length > 1);
}

export function parseWikiIndex(content: string): WikiIndexEntry[] {
  const entries: WikiIndexEntry[] = [];
  const seen = new Set<string>();
  for (const line of content.split("\n")) {
    const match = TABLE_ROW.exec(line);
    if (!match) continue;
    const title = match[1]!.trim();
    const path = normalizePath(match[2]!);
    if (path === "" || seen.has(path)) continue;
    seen.add(path);
    const lastSegment = (path.split("/").pop() ?? "").replace(/\.md$/i, "");
    const aliases = [title.toLowerCase(), lastSegment.toLowerCase(), ...parseAliases(match[3]!)].filter((a) => a !== "");
    entries.push({ title, path, aliases });
  }
  return entries;
}

/** Every alias mapped to the paths of the entries that carry it. */
export function buildAliasMap(entries: readonly WikiIndexEntry[]): Map<string, Set<string>> {
  const map = new Map<string, Set<string>>();
  for (const entry of entries) {
    for (const raw of entry.aliases) {
      const alias = raw.trim().toLowerCase();
      if (alias === "") continue;
      let paths = map.get(alias);
      if (!paths) map.set(alias, (paths = new Set()));
      paths.add(entry.path);
    }
  }
  return map;
}

interface IndexCandidate {
  id: number;
  title: string;
  source_name: string;
  content_hash: string;
}

/**
 * The index document's id and content hash: "_index.md", else "index.md"
 * (each the first stored of that name), else the most recently updated
 * document named like an index. One statement finds every document whose
 * name could be one, in the order of the last rule; the rules pick from them.
 */
async function findWikiIndexCandidate(): Promise<IndexCandidate | null> {
  const db = loadedDatabase() ?? (await getDatabase());
  // Every name the rules accept ends with "index.md" in any case; LIKE
  // ignores the case of ASCII letters, the only ones in that ending.
  const candidates = await db.select<IndexCandidate>(
    `SELECT id, title, source_name, content_hash FROM wiki_documents
      WHERE (CASE WHEN source_name <> '' THEN source_name ELSE title END) LIKE '%index.md'
      ORDER BY updated_at DESC, id DESC`,
  );
  for (const name of WIKI_INDEX_SOURCE_NAMES) {
    const exact = candidates.filter((doc) => doc.source_name === name);
    if (exact.length > 0) return exact.reduce((first, doc) => (Number(doc.id) < Number(first.id) ? doc : first));
  }
  return candidates.find((doc) => isWikiIndexSource(doc.source_name !== "" ? doc.source_name : doc.title)) ?? null;
}

/** "_index.md", else "index.md", else the most recently updated document named like an index. */
export async function findWikiIndexDocument(): Promise<WikiDocument | null> {
  const candidate = await findWikiIndexCandidate();
  return candidate ? getWikiDocumentById(candidate.id) : null;
}

let cachedIndexPrompt = "";
let cachedIndexHash = "";

/** Forgets the cached routing map; the next read builds it again. */
export function invalidateWikiIndexCache(): void {
  cachedIndexPrompt = "";
  cachedIndexHash = "";
}

const ALIAS_LINES = 40;
const ALIASES_PER_LINE = 6;

export function formatWikiIndexRoutingPrompt(content: string, entries: readonly WikiIndexEntry[]): string {
  const lines = [
    "Personal wiki routing map (read first; drill into linked paths mentally when answering):",
    content.trim(),
    "",
    "Quick lookup aliases:",
  ];
  for (const entry of entries.slice(0, ALIAS_LINES)) {
    const also = entry.aliases.length > 0 ? ` (also: ${entry.aliases.slice(0, ALIASES_PER_LINE).join(", ")})` : "";
    lines.push(`- ${entry.title} → ${entry.path}${also}`);
  }
  lines.push("", "Use retrieved wiki excerpts below for factual detail. Never invent projects or metrics not in the wiki.");
  return lines.join("\n");
}

/** The routing map for the system prompt, or "" without an index document; rebuilt when the index changes. */
export async function getWikiIndexRoutingPrompt(): Promise<string> {
  const candidate = await findWikiIndexCandidate();
  if (!candidate) return "";
  // Unchanged since it was last built: the document itself is not read again.
  if (cachedIndexPrompt !== "" && cachedIndexHash === candidate.content_hash) return cachedIndexPrompt;
  const index = await getWikiDocumentById(candidate.id);
  if (!index) return "";
  const prompt = formatWikiIndexRoutingPrompt(index.content, parseWikiIndex(index.content));
  cachedIndexPrompt = prompt;
  cachedIndexHash = index.content_hash;
  return prompt;
}
