/**
 * The system prompts of the database and which one is selected. The selected
 * prompt's text is the active prompt every window answers with.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { useApp } from "@/app/context/AppProvider";
import { errorText } from "@/lib/core";
import {
  activateDefaultSystemPromptIfNeeded,
  createSystemPrompt,
  deleteSystemPrompt,
  ensureBuiltInSystemPrompts,
  getAllSystemPrompts,
  updateSystemPrompt,
  type SystemPrompt,
} from "@/lib/database/system-prompts";
import { DEFAULT_SYSTEM_PROMPT } from "@/lib/prompts";
import { SELECTED_QUORVEL_PROMPT_KEY, STORAGE_KEYS } from "@/lib/settings/keys";
import { safeLocalStorage } from "@/lib/settings/safe-storage";
import { checkSelection, readSelectedId } from "./selection";

function messageOr(failure: unknown, fallback: string): string {
  return errorText(failure) || fallback;
}

export function useSystemPrompts() {
  const { setSystemPrompt } = useApp();
  const [prompts, setPrompts] = useState<SystemPrompt[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selectedPromptId, setSelectedPromptId] = useState<number | null>(() =>
    readSelectedId(safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID)),
  );
  // The list as last read, for a selection made right after a reading.
  const latest = useRef<SystemPrompt[]>([]);

  const refreshPrompts = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    try {
      const rows = await getAllSystemPrompts();
      latest.current = rows;
      setPrompts(rows);
    } catch (failure) {
      setError(messageOr(failure, "Failed to fetch system prompts"));
    } finally {
      setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    void (async () => {
      try {
        await ensureBuiltInSystemPrompts();
        const chosen = await activateDefaultSystemPromptIfNeeded();
        if (chosen) {
          setSelectedPromptId(chosen.id);
          setSystemPrompt(chosen.prompt);
        }
      } catch (failure) {
        console.error("Failed to ensure default system prompt:", failure);
      }
      await refreshPrompts();
    })();
  }, [refreshPrompts, setSystemPrompt]);

  useEffect(() => {
    const check = checkSelection(prompts, selectedPromptId, safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT));
    if (check.kind === "active") {
      setSystemPrompt(check.text);
      // Stored as well, so the overlay (which answers) and the next start use the edited text too.
      if (check.store) safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, check.text);
    } else if (check.kind === "cleared") {
      setSelectedPromptId(null);
      safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
      if (check.useDefault) {
        setSystemPrompt(DEFAULT_SYSTEM_PROMPT);
        safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, DEFAULT_SYSTEM_PROMPT);
      }
    }
  }, [prompts, selectedPromptId, setSystemPrompt]);

  const handleSelectPrompt = useCallback(
    (id: number) => {
      const prompt = latest.current.find((p) => p.id === id);
      if (!prompt) return;
      setSystemPrompt(prompt.prompt);
      setSelectedPromptId(id);
      safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, prompt.prompt);
      safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(id));
      safeLocalStorage.removeItem(SELECTED_QUORVEL_PROMPT_KEY);
    },
    [setSystemPrompt],
  );

  /** Runs a store change, re-reads the list, and reports a failure in `error` (and to the caller). */
  const change = useCallback(
    async <T,>(run: () => Promise<T>, fallback: string): Promise<T> => {
      setError(null);
      try {
        const result = await run();
        await refreshPrompts();
        return result;
      } catch (failure) {
        setError(messageOr(failure, fallback));
        throw failure;
      }
    },
    [refreshPrompts],
  );

  const createPrompt = useCallback(
    (name: string, prompt: string) => change(() => createSystemPrompt({ name, prompt }), "Failed to create system prompt"),
    [change],
  );
  const updatePrompt = useCallback(
    (id: number, name: string, prompt: string) => change(() => updateSystemPrompt(id, { name, prompt }), "Failed to update system prompt"),
    [change],
  );
  const deletePrompt = useCallback(
    (id: number) => change(() => deleteSystemPrompt(id), "Failed to delete system prompt"),
    [change],
  );

  return {
    prompts,
    isLoading,
    error,
    selectedPromptId,
    createPrompt,
    updatePrompt,
    deletePrompt,
    refreshPrompts,
    clearError: useCallback(() => setError(null), []),
    handleSelectPrompt,
  };
}
