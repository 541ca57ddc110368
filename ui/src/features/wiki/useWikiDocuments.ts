/** The Wiki page's documents: the list, the chunk count, ingestion by hand, background imports and deletion. */
import { useCallback, useEffect, useState } from "react";
import { errorText } from "@/lib/core";
import { deleteWikiDocument, getAllWikiDocuments, getWikiChunkCount, type WikiDocument } from "@/lib/database/wiki-documents";
import { invalidateWikiIndexCache } from "@/lib/wiki/indexDocument";
import { useLoadedValue } from "@/lib/useLoadedValue";
import { ingestWikiDocument } from "@/lib/wiki/ingest";
import { startWikiImportJob, subscribeWikiImportJob } from "./importJob";
import { importWikiAbsoluteFiles, importWikiSelection } from "./wikiImport";

export const IMPORT_ALREADY_RUNNING = "A wiki import is already running in the background.";

interface WikiCorpus {
  documents: WikiDocument[];
  chunkCount: number;
}

async function loadCorpus(): Promise<WikiCorpus> {
  const [documents, chunkCount] = await Promise.all([getAllWikiDocuments(), getWikiChunkCount()]);
  return { documents, chunkCount };
}

export function useWikiDocuments() {
  const corpus = useLoadedValue<WikiCorpus>(loadCorpus, { documents: [], chunkCount: 0 }, "Failed to load wiki");
  const { refresh, error, setError, isMounted } = corpus;
  const [isIngesting, setIsIngesting] = useState(false);
  const [backgroundImportRunning, setBackgroundImportRunning] = useState(false);
  const [importProgress, setImportProgress] = useState<string | null>(null);

  useEffect(() => {
    let lastStatus: string | null = null;
    return subscribeWikiImportJob((job) => {
      setBackgroundImportRunning(job.status === "running");
      setImportProgress(job.status === "running" ? job.progress : null);
      if (job.status === lastStatus) return;
      lastStatus = job.status;
      if (job.status === "done") {
        void refresh();
        if (job.result && job.result.errors.length > 0) setError(job.result.errors.slice(0, 3).join("; "));
      } else if (job.status === "error") {
        setError(job.error);
      }
    });
  }, [refresh, setError]);

  const ingestDocument = useCallback(
    async (title: string, content: string) => {
      setIsIngesting(true);
      setError(null);
      try {
        const result = await ingestWikiDocument({ title, content });
        await refresh();
        return result;
      } catch (failure) {
        if (isMounted()) setError(errorText(failure) || "Failed to ingest document");
        throw failure;
      } finally {
        if (isMounted()) setIsIngesting(false);
      }
    },
    [refresh, setError, isMounted],
  );

  const startImport = useCallback((task: Parameters<typeof startWikiImportJob>[0]) => {
    setError(null);
    invalidateWikiIndexCache();
    if (!startWikiImportJob(task)) setError(IMPORT_ALREADY_RUNNING);
  }, [setError]);

  const importSelection = useCallback(
    (folder: string, paths: readonly string[]) => startImport((progress) => importWikiSelection(folder, paths, progress)),
    [startImport],
  );

  const importAbsoluteFiles = useCallback(
    (paths: readonly string[]) => startImport((progress) => importWikiAbsoluteFiles(paths, progress)),
    [startImport],
  );

  const removeDocument = useCallback(
    async (id: number) => {
      try {
        await deleteWikiDocument(id);
      } catch (failure) {
        setError(errorText(failure) || "Failed to delete document");
        return;
      }
      invalidateWikiIndexCache();
      await refresh();
    },
    [refresh, setError],
  );

  const clearError = useCallback(() => setError(null), [setError]);

  return {
    documents: corpus.value.documents,
    chunkCount: corpus.value.chunkCount,
    isLoading: corpus.isLoading,
    isIngesting,
    backgroundImportRunning,
    importProgress,
    error,
    refresh,
    ingestDocument,
    importSelection,
    importAbsoluteFiles,
    removeDocument,
    clearError,
  };
}
