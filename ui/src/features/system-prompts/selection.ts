/** Keeping the selected system prompt and the active prompt text in step with the list. */
import type { SystemPrompt } from "@/lib/database/system-prompts";

export type SelectionCheck =
  /** Nothing to do: no selection, or the list is not read yet. */
  | { kind: "unchanged" }
  /** The selected prompt is listed: its text is the active prompt; `store` when the stored text differs. */
  | { kind: "active"; text: string; store: boolean }
  /** The selected prompt is gone: the selection is cleared; `useDefault` when no active text is stored. */
  | { kind: "cleared"; useDefault: boolean };

export function checkSelection(
  prompts: readonly SystemPrompt[],
  selectedId: number | null,
  storedText: string | null,
): SelectionCheck {
  if (selectedId === null || prompts.length === 0) return { kind: "unchanged" };
  const selected = prompts.find((p) => p.id === selectedId);
  if (selected) return { kind: "active", text: selected.prompt, store: storedText !== selected.prompt };
  return { kind: "cleared", useDefault: (storedText ?? "") === "" };
}

/** The stored selected id, or null when absent or not a number. */
export function readSelectedId(stored: string | null): number | null {
  if (stored === null || stored.trim() === "") return null;
  const id = Number(stored);
  return Number.isInteger(id) ? id : null;
}

/** Prompts whose name or text contains the search (lower case), oldest first. */
export function visiblePrompts(prompts: readonly SystemPrompt[], search: string): SystemPrompt[] {
  const needle = search.toLowerCase();
  return prompts
    .filter((p) => needle === "" || p.name.toLowerCase().includes(needle) || p.prompt.toLowerCase().includes(needle))
    .reverse();
}
