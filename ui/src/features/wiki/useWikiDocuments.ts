/** The Wiki page's documents: the list, the chunk count, ingestion by hand, background imports and deletion. */
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/core";
import { deleteWikiDocument, getAllWikiDocuments, getWikiChunkCount, type WikiDocument } from "@/lib/database/wiki-documents";
import { invalidateWikiIndexCache } from "@/lib/wiki/indexDocument";
import { ingestWikiDocument } from "@/lib/wiki/ingest";
import { startWikiImportJob, subscribeWikiImportJob } from "./importJob";
import { importWikiAbsoluteFiles, importWikiSelection } from "./wikiImport";

export const IMPORT_ALREADY_RUNNING = "A wiki import is already running in the background.";

export function useWikiDocuments() {
  const [documents, setDocuments] = useState<WikiDocument[]>([]);
  const [chunkCount, setChunkCount] = useState(0);
  const [isLoading, setIsLoading] = useState(true);
  const [isIngesting, setIsIngesting] = useState(false);
  const [backgroundImportRunning, setBackgroundImportRunning] = useState(false);
  const [importProgress, setImportProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    setIsLoading(true);
    try {
      const [docs, chunks] = await Promise.all([getAllWikiDocuments(), getWikiChunkCount()]);
      if (!mounted.current) return;
      setDocuments(docs);
      setChunkCount(chunks);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure) || "Failed to load wiki");
    } finally {
      if (mounted.current) setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    let lastStatus: string | null = null;
    const unsubscribe = subscribeWikiImportJob((job) => {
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
    return () => {
      mounted.current = false;
      unsubscribe();
    };
  }, [refresh]);

  const ingestDocument = useCallback(
    async (title: string, content: string) => {
      setIsIngesting(true);
      setError(null);
      try {
        const result = await ingestWikiDocument({ title, content });
        await refresh();
        return result;
      } catch (failure) {
        if (mounted.current) setError(errorText(failure) || "Failed to ingest document");
        throw failure;
      } finally {
        if (mounted.current) setIsIngesting(false);
      }
    },
    [refresh],
  );

  const startImport = useCallback((task: Parameters<typeof startWikiImportJob>[0]) => {
    setError(null);
    invalidateWikiIndexCache();
    if (!startWikiImportJob(task)) setError(IMPORT_ALREADY_RUNNING);
  }, []);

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
    [refresh],
  );

  const clearError = useCallback(() => setError(null), []);

  return {
    documents,
    chunkCount,
    isLoading,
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
