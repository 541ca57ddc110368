/**
 * What both conversation pages can do with one conversation: open it in the
 * overlay, download it as Markdown, delete it after a confirmation.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { deleteConversation, type Conversation } from "@/lib/database/conversations";
import { CONVERSATION_SELECTED_KEY } from "@/lib/settings/keys";
import { safeLocalStorage } from "@/lib/settings/safe-storage";
import { downloadConversationFile } from "./markdownExport";

export const DOWNLOAD_SUCCESS_DISPLAY_MS = 1000;
export const CONVERSATION_DELETED_EVENT = "conversationDeleted";

/** A mark that is true for `DOWNLOAD_SUCCESS_DISPLAY_MS` after each `show()`. */
function useBriefMark(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback(() => {
    setOn(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOn(false), DOWNLOAD_SUCCESS_DISPLAY_MS);
  }, []);
  return [on, show];
}

export function useConversationActions(onDeleted?: (id: string) => void) {
  const [deleteConfirm, setDeleteConfirm] = useState<string | null>(null);
  const [isDownloaded, showDownloaded] = useBriefMark();
  const [isAttached, showAttached] = useBriefMark();
  const deletedRef = useRef(onDeleted);
  deletedRef.current = onDeleted;

  const handleAttachToOverlay = useCallback(
    (id: string) => {
      // The time makes every sending a change, so the overlay reloads even the same conversation.
      safeLocalStorage.setItem(CONVERSATION_SELECTED_KEY, JSON.stringify({ id, timestamp: Date.now() }));
      showAttached();
    },
    [showAttached],
  );

  const handleDownloadConversation = useCallback((conversation: Conversation) => {
    downloadConversationFile(conversation);
  }, []);

  const handleDownload = useCallback(
    (conversation: Conversation) => {
      try {
        handleDownloadConversation(conversation);
        showDownloaded();
      } catch (error) {
        console.error("Failed to download conversation:", error);
      }
    },
    [handleDownloadConversation, showDownloaded],
  );

  const handleDeleteConfirm = useCallback((id: string) => setDeleteConfirm(id), []);
  const cancelDelete = useCallback(() => setDeleteConfirm(null), []);

  const confirmDelete = useCallback(async () => {
    const id = deleteConfirm;
    if (id === null) return;
    try {
      await deleteConversation(id);
      deletedRef.current?.(id);
      window.dispatchEvent(new CustomEvent(CONVERSATION_DELETED_EVENT, { detail: id }));
    } catch (error) {
      console.error("Failed to delete conversation:", error);
    } finally {
      setDeleteConfirm(null);
    }
  }, [deleteConfirm]);

  return {
    deleteConfirm,
    isDownloaded,
    isAttached,
    handleDeleteConfirm,
    confirmDelete,
    cancelDelete,
    handleAttachToOverlay,
    handleDownload,
    handleDownloadConversation,
  };
}
