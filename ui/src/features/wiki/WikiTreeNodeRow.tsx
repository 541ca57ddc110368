import { ChevronDown, ChevronRight, FileText, Folder } from "lucide-react";
import { WikiTreeCheckbox } from "./WikiTreeCheckbox";
import { getFolderSelectionState, toggleNodeSelection, type WikiTreeNode } from "./wikiTree";

export interface WikiTreeNodeRowProps {
  node: WikiTreeNode;
  depth: number;
  selection: ReadonlySet<string>;
  disabled?: boolean;
  expanded: ReadonlySet<string>;
  onToggleExpanded: (id: string) => void;
  onSelectionChange: (selection: Set<string>) => void;
}

/** One folder or file of the tree, with an expanded folder's children below it. */
export function WikiTreeNodeRow({
  node,
  depth,
  selection,
  disabled,
  expanded,
  onToggleExpanded,
  onSelectionChange,
}: WikiTreeNodeRowProps) {
  const isFolder = node.kind === "folder";
  const isOpen = isFolder && expanded.has(node.id);
  const state = isFolder ? getFolderSelectionState(node, selection) : selection.has(node.filePath ?? node.id) ? "checked" : "unchecked";
  const setSelected = (on: boolean) => onSelectionChange(toggleNodeSelection(node, selection, on));
  const Icon = isFolder ? Folder : FileText;

  return (
    <>
      <div
        className="flex items-center gap-1.5 rounded-md py-0.5 pr-2 text-sm hover:bg-qv-fog"
        style={{ paddingLeft: depth * 16 + 4 }}
        data-wiki-node={node.id}
      >
        {isFolder ? (
          <button
            type="button"
            className="flex size-5 items-center justify-center text-muted-foreground"
            aria-label={isOpen ? "Collapse folder" : "Expand folder"}
            onClick={() => onToggleExpanded(node.id)}
          >
            {isOpen ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
          </button>
        ) : (
          <span className="size-5 shrink-0" aria-hidden="true" />
        )}
        <WikiTreeCheckbox state={state} disabled={disabled} label={`Select ${node.id}`} onChange={setSelected} />
        <Icon className="size-4 shrink-0 text-qv-slate" aria-hidden="true" />
        <button
          type="button"
          className="min-w-0 truncate text-left"
          disabled={!isFolder && disabled}
          onClick={() => (isFolder ? onToggleExpanded(node.id) : setSelected(state !== "checked"))}
        >
          {node.name}
        </button>
      </div>
      {isOpen &&
        node.children?.map((child) => (
          <WikiTreeNodeRow
            key={child.id}
            node={child}
            depth={depth + 1}
            selection={selection}
            disabled={disabled}
            expanded={expanded}
            onToggleExpanded={onToggleExpanded}
            onSelectionChange={onSelectionChange}
          />
        ))}
    </>
  );
}
