import { useId } from "react";
import { FilePlus, FolderOpen, LoaderCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input, Switch } from "@/components/ui/primitives";
import { WikiFolderPicker } from "./WikiFolderPicker";

export interface WikiFolderCardProps {
  folder: string;
  /** The folder text the tree lists (the typed text once it rests). */
  listedFolder: string;
  onFolderChange: (folder: string) => void;
  selection: ReadonlySet<string>;
  onSelectionChange: (selection: Set<string>) => void;
  importRunning: boolean;
  importProgress: string | null;
  isIngesting: boolean;
  /** Null until the settings are known. */
  watchEnabled: boolean | null;
  onWatchChange: (on: boolean) => void;
  status: string | null;
  onBrowse: () => void;
  onAddFiles: () => void;
  onImport: () => void;
}

/** The wiki folder: path, file tree with checkboxes, import and the watch switch. */
export function WikiFolderCard(props: WikiFolderCardProps) {
  const watchId = useId();
  const busy = props.importRunning || props.isIngesting;
  const hasFolder = props.listedFolder !== "" && props.listedFolder === props.folder.trim();
  return (
    <Card data-slot="wiki-folder-card">
      <CardHeader>
        <CardTitle>Wiki folder</CardTitle>
        <CardDescription>
          Browse markdown in your wiki folder and import only the files you need (e.g. jobs, projects, skills). Optionally
          watch the folder for changes.
        </CardDescription>
      </CardHeader>
      <div className="flex flex-wrap gap-2">
        <Input
          className="min-w-[240px] flex-1"
          aria-label="Wiki folder"
          placeholder="Path to wiki folder (any folder on your machine)"
          value={props.folder}
          disabled={busy}
          onChange={(event) => props.onFolderChange(event.target.value)}
        />
        <Button variant="outline" disabled={busy} onClick={props.onBrowse}>
          <FolderOpen aria-hidden="true" /> Browse folder
        </Button>
        <Button variant="outline" disabled={busy} onClick={props.onAddFiles}>
          <FilePlus aria-hidden="true" /> Add files
        </Button>
      </div>
      <WikiFolderPicker
        folder={props.listedFolder}
        selection={props.selection}
        onSelectionChange={props.onSelectionChange}
        disabled={props.isIngesting}
      />
      <div className="flex flex-col gap-1">
        <Button className="self-start" disabled={busy || !hasFolder || props.selection.size === 0} onClick={props.onImport}>
          {props.importRunning && props.importProgress ? (
            <>
              <LoaderCircle className="animate-spin" aria-hidden="true" /> Import running in background…
            </>
          ) : (
            `Import selected (${props.selection.size})`
          )}
        </Button>
        {props.importRunning && props.importProgress && (
          <p className="text-xs text-muted-foreground" data-slot="wiki-import-progress">
            {props.importProgress} You can leave this page — progress stays in the banner above.
          </p>
        )}
      </div>
      {props.watchEnabled !== null && (
        <div className="flex items-center justify-between gap-4">
          <label htmlFor={watchId} className="flex flex-col">
            <span className="text-sm font-medium">Watch folder &amp; re-embed</span>
            <span className="text-xs text-muted-foreground">Automatically re-embed files when they change on disk.</span>
          </label>
          <Switch id={watchId} checked={props.watchEnabled} onCheckedChange={props.onWatchChange} />
        </div>
      )}
      {props.status && (
        <p className="text-xs text-muted-foreground" role="status" data-slot="wiki-status">
          {props.status}
        </p>
      )}
    </Card>
  );
}
