/** The core's wiki folder commands, one thin wrapper each. */
import { invoke } from "@/lib/core";
import { normalizeWikiPath } from "./wikiTree";

/** A Markdown file as the core read it: its path (relative, or full for picked files) and its untrimmed text. */
export interface WikiFile {
  relative_path: string;
  content: string;
}

export const WIKI_FOLDER_CHANGED_EVENT = "wiki-folder-changed";

export function pickWikiFolder(): Promise<string | null> {
  return invoke<string | null>("pick_wiki_folder");
}

export async function pickWikiMarkdownFiles(): Promise<string[]> {
  return (await invoke<string[] | null>("pick_wiki_markdown_files")) ?? [];
}

export async function listWikiFolderPaths(folder: string): Promise<string[]> {
  return (await invoke<string[] | null>("list_wiki_folder_paths", { path: folder.trim() })) ?? [];
}

export async function readWikiFiles(folder: string, paths: readonly string[]): Promise<WikiFile[]> {
  return (
    (await invoke<WikiFile[] | null>("read_wiki_files", {
      path: folder.trim(),
      relativePaths: paths.map(normalizeWikiPath),
    })) ?? []
  );
}

export async function readWikiFilesAbsolute(paths: readonly string[]): Promise<WikiFile[]> {
  return (await invoke<WikiFile[] | null>("read_wiki_files_absolute", { paths: [...paths] })) ?? [];
}

export async function startWikiFolderWatch(folder: string): Promise<void> {
  await invoke("start_wiki_folder_watch", { path: folder.trim() });
}

export async function stopWikiFolderWatch(): Promise<void> {
  await invoke("stop_wiki_folder_watch");
}
