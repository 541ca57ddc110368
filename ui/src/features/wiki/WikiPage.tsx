import { useCallback, useEffect, useState } from "react";
import { PageLayout } from "@/app/layout/PageLayout";
import { errorText } from "@/lib/core";
import type { InterviewSettings } from "@/lib/database/interview-settings";
import { useInterviewSettings } from "@/lib/database/useInterviewSettings";
import { AddDocumentCard } from "./AddDocumentCard";
import { CorpusCard } from "./CorpusCard";
import { WikiFolderCard } from "./WikiFolderCard";
import { useWikiDocuments } from "./useWikiDocuments";
import { useSettledText } from "./useSettledText";
import { useWikiSync } from "./useWikiSync";
import { pickWikiFolder, pickWikiMarkdownFiles } from "./wikiCommands";

/** How long the folder text must rest before it is listed and watched. */
export const FOLDER_SETTLE_MS = 500;

/** The Wiki page: import notes from a folder, picked files or pasted text; watch the folder; list the documents. */
export default function WikiPage() {
  const wiki = useWikiDocuments();
  const { settings, saveSettings } = useInterviewSettings();
  const [folder, setFolder] = useState("");
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [status, setStatus] = useState<string | null>(null);
  const settledFolder = useSettledText(folder.trim(), FOLDER_SETTLE_MS);

  // The folder text follows the stored folder whenever the settings are loaded or saved.
  useEffect(() => {
    if (settings) setFolder(settings.wikiSyncPath.trim());
  }, [settings]);

  useWikiSync({
    enabled: settings?.wikiSyncEnabled ?? false,
    folderPath: settledFolder,
    onSynced: () => void wiki.refresh(),
    onStatus: setStatus,
  });

  const save = useCallback(
    (patch: Partial<InterviewSettings>) => {
      saveSettings(patch).catch((failure: unknown) => setStatus(errorText(failure) || "Failed to save settings"));
    },
    [saveSettings],
  );

  const { removeDocument } = wiki;
  const deleteDocument = useCallback((id: number) => void removeDocument(id), [removeDocument]);

  const browse = async () => {
    wiki.clearError();
    try {
      const chosen = await pickWikiFolder();
      if (chosen) {
        setFolder(chosen);
        save({ wikiSyncPath: chosen });
      }
    } catch (failure) {
      setStatus(errorText(failure) || "Failed to open folder picker");
    }
  };

  const addFiles = async () => {
    wiki.clearError();
    try {
      const files = await pickWikiMarkdownFiles();
      if (files.length > 0) wiki.importAbsoluteFiles(files);
    } catch (failure) {
      setStatus(errorText(failure) || "Failed to open file picker");
    }
  };

  const importSelected = () => {
    wiki.clearError();
    save({ wikiSyncPath: settledFolder });
    wiki.importSelection(settledFolder, [...selection]);
  };

  return (
    <PageLayout
      title="Wiki"
      description="Choose wiki files to import for RAG, or add prep docs manually. Use local MiniLM (offline) or OpenAI embeddings."
    >
      <div className="flex flex-col gap-4 pb-12">
        <WikiFolderCard
          folder={folder}
          listedFolder={settledFolder}
          onFolderChange={setFolder}
          selection={selection}
          onSelectionChange={setSelection}
          importRunning={wiki.backgroundImportRunning}
          importProgress={wiki.importProgress}
          isIngesting={wiki.isIngesting}
          watchEnabled={settings ? settings.wikiSyncEnabled : null}
          onWatchChange={(on) => save({ wikiSyncEnabled: on, wikiSyncPath: folder.trim() })}
          status={status}
          onBrowse={() => void browse()}
          onAddFiles={() => void addFiles()}
          onImport={importSelected}
        />
        <AddDocumentCard
          settings={settings}
          onSaveSettings={save}
          isIngesting={wiki.isIngesting}
          importProgress={wiki.importProgress}
          error={wiki.error}
          onIngest={(title, content) => {
            wiki.clearError();
            return wiki.ingestDocument(title, content);
          }}
        />
        <CorpusCard
          documents={wiki.documents}
          chunkCount={wiki.chunkCount}
          isLoading={wiki.isLoading}
          onDelete={deleteDocument}
        />
      </div>
    </PageLayout>
  );
}
