/**
 * The list of saved conversations for "All conversations", read a page at a
 * time (newest first), with the title search and the conversation actions.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import {
  getConversationSummaries,
  getConversationSummariesByIds,
  getConversationTitles,
  type ConversationSummary,
  type ConversationTitle,
} from "@/lib/database/conversation-list";
import { itemsOfMatchingDays } from "./days";
import { useConversationActions } from "./useConversationActions";

export const PAGE_SIZE = 50;

interface Loaded {
  items: ConversationSummary[];
  hasMore: boolean;
}

interface SearchResult extends Loaded {
  search: string;
  /** Every id the search shows, in list order; `items` holds the loaded part. */
  ids: string[];
}

const NOTHING: Loaded = { items: [], hasMore: false };

async function readPage(offset: number): Promise<Loaded> {
  // One row more than shown tells whether another page follows.
  const rows = await getConversationSummaries(PAGE_SIZE + 1, offset);
  return { items: rows.slice(0, PAGE_SIZE), hasMore: rows.length > PAGE_SIZE };
}

export function useHistory() {
  const [all, setAll] = useState<Loaded>(NOTHING);
  const [result, setResult] = useState<SearchResult | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [isLoadingMore, setIsLoadingMore] = useState(false);
  const [search, setSearch] = useState("");
  // Counts the readings of the list, so an active search runs again on a new reading.
  const [listVersion, setListVersion] = useState(0);
  const titles = useRef<ConversationTitle[] | null>(null);
  // Answers of an older read (an earlier search text, a list read again) are dropped.
  const listGeneration = useRef(0);
  const searchGeneration = useRef(0);

  const removeFromLists = useCallback((id: string) => {
    setAll((current) => ({ ...current, items: current.items.filter((c) => c.id !== id) }));
    setResult((current) =>
      current && { ...current, ids: current.ids.filter((x) => x !== id), items: current.items.filter((c) => c.id !== id) },
    );
    titles.current = titles.current?.filter((t) => t.id !== id) ?? null;
  }, []);
  const actions = useConversationActions(removeFromLists);

  const refreshConversations = useCallback(async () => {
    const mine = ++listGeneration.current;
    titles.current = null;
    setIsLoading(true);
    try {
      const first = await readPage(0);
      if (mine === listGeneration.current) setAll(first);
    } catch (error) {
      console.error("Failed to load conversations:", error);
      if (mine === listGeneration.current) setAll(NOTHING);
    } finally {
      if (mine === listGeneration.current) setIsLoading(false);
      setListVersion((v) => v + 1);
    }
  }, []);

  useEffect(() => {
    void refreshConversations();
  }, [refreshConversations]);

  // A non-empty search shows the days on which a title matches, read a page at a time.
  useEffect(() => {
    const mine = ++searchGeneration.current;
    if (search === "") {
      setResult(null);
      return;
    }
    void (async () => {
      try {
        titles.current ??= await getConversationTitles();
        const ids = itemsOfMatchingDays(titles.current, search).map((t) => t.id);
        const items = await getConversationSummariesByIds(ids.slice(0, PAGE_SIZE));
        if (mine === searchGeneration.current) setResult({ search, ids, items, hasMore: ids.length > PAGE_SIZE });
      } catch (error) {
        console.error("Failed to search conversations:", error);
        if (mine === searchGeneration.current) setResult({ search, ids: [], items: [], hasMore: false });
      }
    })();
  }, [search, listVersion]);

  const searching = search !== "";
  const shown = searching ? (result?.search === search ? result : null) : all;

  const loadMore = useCallback(async () => {
    if (isLoadingMore || !shown?.hasMore) return;
    const generation = searching ? searchGeneration : listGeneration;
    const mine = generation.current;
    setIsLoadingMore(true);
    try {
      if (searching && result) {
        const next = result.ids.slice(result.items.length, result.items.length + PAGE_SIZE);
        const items = await getConversationSummariesByIds(next);
        if (mine === generation.current) {
          setResult((current) =>
            current && { ...current, items: [...current.items, ...items], hasMore: current.items.length + next.length < current.ids.length },
          );
        }
      } else {
        const page = await readPage(all.items.length);
        if (mine === generation.current) setAll((current) => ({ items: [...current.items, ...page.items], hasMore: page.hasMore }));
      }
    } catch (error) {
      console.error("Failed to load conversations:", error);
    } finally {
      setIsLoadingMore(false);
    }
  }, [all.items.length, isLoadingMore, result, searching, shown?.hasMore]);

  return {
    /** The loaded conversations that the list shows (the search applied). */
    conversations: shown?.items ?? [],
    /** Whether any conversation is stored at all (the unsearched list is not empty). */
    hasConversations: all.items.length > 0,
    isLoading,
    isSearching: searching && shown === null,
    hasMore: shown?.hasMore ?? false,
    isLoadingMore,
    loadMore,
    search,
    setSearch,
    refreshConversations,
    ...actions,
  };
}
