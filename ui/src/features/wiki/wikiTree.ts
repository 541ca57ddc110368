/** The wiki folder's Markdown files as a tree of folders, and the selection of files in it. */

export interface WikiTreeNode {
  /** A folder's path from the wiki root, or a file's path. */
  id: string;
  name: string;
  kind: "folder" | "file";
  filePath?: string;
  children?: WikiTreeNode[];
}

export type FolderSelectionState = "checked" | "unchecked" | "indeterminate";

export const RECOMMENDED_WIKI_PREFIXES = ["_index.md", "jobs/", "projects/", "skills/", "interviews/"] as const;

/** Backslashes become "/", then one leading "./" goes. */
export function normalizeWikiPath(path: string): string {
  return path.replace(/\\/g, "/").replace(/^\.\//, "");
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function sortLevel(nodes: WikiTreeNode[]): void {
  nodes.sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
  for (const node of nodes) if (node.children) sortLevel(node.children);
}

export function buildWikiTree(paths: readonly string[]): WikiTreeNode[] {
  const top: WikiTreeNode[] = [];
  const folders = new Map<string, WikiTreeNode>();
  const folderFor = (segments: string[]): WikiTreeNode[] => {
    if (segments.length === 0) return top;
    const id = segments.join("/");
    let folder = folders.get(id);
    if (!folder) {
      folder = { id, name: segments[segments.length - 1]!, kind: "folder", children: [] };
      folders.set(id, folder);
      folderFor(segments.slice(0, -1)).push(folder);
    }
    return folder.children!;
  };
  for (const raw of [...paths].sort(byCodeUnits)) {
    const path = normalizeWikiPath(raw);
    const segments = path.split("/");
    const name = segments[segments.length - 1]!;
    if (name === "") continue;
    folderFor(segments.slice(0, -1)).push({ id: path, name, kind: "file", filePath: path });
  }
  sortLevel(top);
  return top;
}

export function collectFilePathsFromNode(node: WikiTreeNode): string[] {
  if (node.kind === "file") return [node.filePath ?? node.id];
  return collectAllFilePaths(node.children ?? []);
}

export function collectAllFilePaths(nodes: readonly WikiTreeNode[]): string[] {
  return nodes.flatMap(collectFilePathsFromNode);
}

export function getFolderSelectionState(folder: WikiTreeNode, selection: ReadonlySet<string>): FolderSelectionState {
  const files = collectFilePathsFromNode(folder);
  if (files.length === 0) return "unchecked";
  const selected = files.filter((f) => selection.has(f)).length;
  if (selected === files.length) return "checked";
  return selected === 0 ? "unchecked" : "indeterminate";
}

export function toggleNodeSelection(node: WikiTreeNode, selection: ReadonlySet<string>, on: boolean): Set<string> {
  const next = new Set(selection);
  for (const path of collectFilePathsFromNode(node)) {
    if (on) next.add(path);
    else next.delete(path);
  }
  return next;
}

/** "_index.md" at the root and everything under jobs/, projects/, skills/ and interviews/ (case-sensitive). */
export function buildRecommendedSelection(paths: readonly string[]): Set<string> {
  const prefixes = RECOMMENDED_WIKI_PREFIXES.filter((p) => p.endsWith("/"));
  const selection = new Set<string>();
  for (const raw of paths) {
    const path = normalizeWikiPath(raw);
    if (path === "_index.md" || prefixes.some((prefix) => path.startsWith(prefix))) selection.add(path);
  }
  return selection;
}
