/**
 * Keeps the wiki folder watched while the Wiki page shows it with the watch
 * switch on, and re-imports files 1.2 s after the last change event. A
 * folder that disappears is reported, and watched again once it is back.
 */
import { useEffect, useRef } from "react";
import { errorText, listen, type Unlisten } from "@/lib/core";
import { listWikiFolderPaths, startWikiFolderWatch, stopWikiFolderWatch, WIKI_FOLDER_CHANGED_EVENT } from "./wikiCommands";
import { syncWikiFilesByPath, type WikiSyncResult } from "./wikiImport";

export const WIKI_SYNC_DEBOUNCE_MS = 1200;
/** How often a watched folder is checked to still be there (the watch itself says nothing when it goes). */
export const WIKI_FOLDER_PROBE_MS = 10_000;

export interface WikiSyncOptions {
  enabled: boolean;
  folderPath: string;
  onSynced?: (result: WikiSyncResult) => void;
  onStatus?: (message: string) => void;
}

export function useWikiSync({ enabled, folderPath, onSynced, onStatus }: WikiSyncOptions): void {
  // The callbacks change with every render of the page; the effect reads the latest ones.
  const callbacks = useRef({ onSynced, onStatus });
  callbacks.current = { onSynced, onStatus };
  const folder = folderPath.trim();

  useEffect(() => {
    if (!enabled || folder === "") {
      stopWikiFolderWatch().catch(() => undefined);
      return;
    }
    let tornDown = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: Unlisten | null = null;
    let probe: ReturnType<typeof setInterval> | null = null;
    let folderMissing = false;
    const pending = new Set<string>();
    const status = (message: string) => {
      if (!tornDown) callbacks.current.onStatus?.(message);
    };

    const flush = async () => {
      timer = null;
      const paths = [...pending];
      pending.clear();
      if (paths.length === 0) return;
      status(`Syncing ${paths.length} changed file(s)…`);
      try {
        const result = await syncWikiFilesByPath(paths, folder);
        status(`Wiki sync: ${result.updated} updated, ${result.skipped} unchanged, ${result.failed} failed`);
        if (!tornDown) callbacks.current.onSynced?.(result);
      } catch (failure) {
        status(errorText(failure) || "Wiki folder sync failed");
      }
    };

    void (async () => {
      try {
        await startWikiFolderWatch(folder);
      } catch (failure) {
        status(errorText(failure) || "Failed to start wiki folder watch");
        return;
      }
      const stop = await listen<{ paths?: unknown }>(WIKI_FOLDER_CHANGED_EVENT, (payload) => {
        const paths = Array.isArray(payload?.paths) ? payload.paths : [];
        for (const path of paths) if (typeof path === "string") pending.add(path);
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => void flush(), WIKI_SYNC_DEBOUNCE_MS);
      });
      if (tornDown) {
        stop();
        return;
      }
      unlisten = stop;
      probe = setInterval(() => void checkFolder(), WIKI_FOLDER_PROBE_MS);
    })();

    const checkFolder = async () => {
      try {
        await listWikiFolderPaths(folder);
      } catch (failure) {
        if (!folderMissing) {
          folderMissing = true;
          status(
            `Wiki folder is no longer available (${errorText(failure)}). Imported documents are kept; watching resumes when it is back.`,
          );
        }
        return;
      }
      if (!folderMissing || tornDown) return;
      try {
        await startWikiFolderWatch(folder);
        folderMissing = false;
        if (!tornDown) status(`Watching ${folder} again.`);
      } catch (failure) {
        status(errorText(failure) || "Failed to start wiki folder watch");
      }
    };

    return () => {
      tornDown = true;
      if (timer !== null) clearTimeout(timer);
      if (probe !== null) clearInterval(probe);
      unlisten?.();
      stopWikiFolderWatch().catch(() => undefined);
    };
  }, [enabled, folder]);
}
