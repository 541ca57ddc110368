import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { LoaderCircle, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/core";
import { WikiTreeNodeRow } from "./WikiTreeNodeRow";
import { listWikiFolderPaths } from "./wikiCommands";
import { loadWikiSelection, saveWikiSelection } from "./wikiSelection";
import { buildRecommendedSelection, buildWikiTree, collectAllFilePaths, type WikiTreeNode } from "./wikiTree";

export interface WikiFolderPickerProps {
  folder: string;
  selection: ReadonlySet<string>;
  onSelectionChange: (selection: Set<string>) => void;
  disabled?: boolean;
}

function folderIds(nodes: readonly WikiTreeNode[], into = new Set<string>()): Set<string> {
  for (const node of nodes) {
    if (node.kind === "folder") {
      into.add(node.id);
      folderIds(node.children ?? [], into);
    }
  }
  return into;
}

/**
 * The wiki folder's Markdown files as a tree with checkboxes; the selection is
 * kept per folder. It renders again only when its own props change, not at
 * every progress line of an import running beside it.
 */
export const WikiFolderPicker = memo(function WikiFolderPicker({
  folder,
  selection,
  onSelectionChange,
  disabled = false,
}: WikiFolderPickerProps) {
  const trimmed = folder.trim();
  const [paths, setPaths] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const tree = useMemo(() => buildWikiTree(paths), [paths]);
  // The latest selection for the loader, without reloading on every tick of a checkbox.
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const loadCount = useRef(0);

  const apply = useCallback(
    (next: Set<string>) => {
      onSelectionChange(next);
      if (trimmed !== "") saveWikiSelection(trimmed, next);
    },
    [onSelectionChange, trimmed],
  );

  const load = useCallback(async () => {
    const ticket = ++loadCount.current;
    if (trimmed === "") {
      setPaths([]);
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const listed = await listWikiFolderPaths(trimmed);
      if (ticket !== loadCount.current) return;
      setPaths(listed);
      const stored = loadWikiSelection(trimmed);
      const current = selectionRef.current;
      const listedSet = new Set(listed);
      const next =
        stored ??
        (current.size > 0 ? new Set([...current].filter((p) => listedSet.has(p))) : buildRecommendedSelection(listed));
      apply(next);
      setExpanded(folderIds(buildWikiTree(listed)));
    } catch (failure) {
      if (ticket !== loadCount.current) return;
      setPaths([]);
      setError(errorText(failure) || "Failed to list wiki files");
    } finally {
      if (ticket === loadCount.current) setLoading(false);
    }
  }, [trimmed, apply]);

  useEffect(() => {
    void load();
    // Only a new folder text reloads by itself; "Refresh list" does on demand.
  }, [trimmed]);

  const toggleExpanded = useCallback(
    (id: string) =>
      setExpanded((prev) => {
        const next = new Set(prev);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );

  const listedCount = paths.length;
  let body;
  if (trimmed === "") body = <p className="text-sm text-muted-foreground">Enter a folder path to browse markdown files.</p>;
  else if (error) body = <p className="text-sm text-qv-error">{error}</p>;
  else if (loading && listedCount === 0)
    body = (
      <p className="flex items-center gap-2 text-sm text-muted-foreground">
        <LoaderCircle className="size-4 animate-spin" aria-hidden="true" /> Loading files…
      </p>
    );
  else if (listedCount === 0) body = <p className="text-sm text-muted-foreground">No markdown files found in this folder.</p>;
  else
    body = (
      <div className="overflow-auto rounded-md border border-border p-1" style={{ maxHeight: "min(320px, 50vh)" }} data-slot="wiki-tree">
        {tree.map((node) => (
          <WikiTreeNodeRow
            key={node.id}
            node={node}
            depth={0}
            selection={selection}
            disabled={disabled}
            expanded={expanded}
            onToggleExpanded={toggleExpanded}
            onSelectionChange={apply}
          />
        ))}
      </div>
    );

  return (
    <div className="flex flex-col gap-2" data-slot="wiki-folder-picker">
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" size="sm" disabled={disabled || loading || trimmed === ""} onClick={() => void load()}>
          {loading ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : <RefreshCw aria-hidden="true" />}
          Refresh list
        </Button>
        <Button variant="outline" size="sm" disabled={disabled || listedCount === 0} onClick={() => apply(buildRecommendedSelection(paths))}>
          Prep profile set
        </Button>
        <Button variant="outline" size="sm" disabled={disabled || listedCount === 0} onClick={() => apply(new Set(collectAllFilePaths(tree)))}>
          Select all
        </Button>
        <Button variant="outline" size="sm" disabled={disabled || selection.size === 0} onClick={() => apply(new Set())}>
          Clear
        </Button>
      </div>
      {body}
      {trimmed !== "" && listedCount > 0 && (
        <p className="text-xs text-muted-foreground">
          {selection.size} of {listedCount} file(s) selected
        </p>
      )}
    </div>
  );
});
