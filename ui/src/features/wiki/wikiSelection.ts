/** The selected files of each wiki folder, kept in local storage. */
import { wikiSelectionKey } from "@/lib/settings/keys";
import { safeLocalStorage } from "@/lib/settings/safe-storage";
import { normalizeWikiPath } from "./wikiTree";

/** The stored selection of the folder, or null when none is stored (or it cannot be read). */
export function loadWikiSelection(folder: string): Set<string> | null {
  const raw = safeLocalStorage.getItem(wikiSelectionKey(folder));
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return null;
    return new Set(parsed.filter((p): p is string => typeof p === "string").map(normalizeWikiPath));
  } catch {
    return null;
  }
}

export function saveWikiSelection(folder: string, selection: ReadonlySet<string>): void {
  const sorted = [...selection].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  safeLocalStorage.setItem(wikiSelectionKey(folder), JSON.stringify(sorted));
}
