import { useEffect, useMemo, useRef } from "react";
import { useNavigate } from "react-router";
import { MessagesSquare } from "lucide-react";
import { PageLayout } from "@/app/layout/PageLayout";
import { Button, Card, Empty } from "@/components/ui";
import { SearchInput } from "@/components/ui/search-input";
import type { ConversationSummary } from "@/lib/database/conversation-list";
import { formatClockTime, groupByDay } from "./days";
import { useHistory } from "./useHistory";

function Badge({ children }: { children: string }) {
  return <span className="shrink-0 rounded-full border border-border px-2 py-0.5 text-xs text-muted-foreground">{children}</span>;
}

function ConversationCard({ conversation, onOpen }: { conversation: ConversationSummary; onOpen: () => void }) {
  return (
    <Card
      role="link"
      tabIndex={0}
      aria-label={conversation.title}
      data-testid="conversation-card"
      className="cursor-pointer flex-row items-center gap-3 p-3 hover:bg-accent"
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === "Enter") onOpen();
      }}
    >
      <span className="min-w-0 flex-1 truncate text-sm font-medium">{conversation.title}</span>
      <Badge>{`${conversation.messageCount} messages`}</Badge>
      <Badge>{formatClockTime(conversation.updatedAt)}</Badge>
    </Card>
  );
}

/** Loads the next page when the end of the list comes into view (and on a click where that is not observed). */
function MoreRows({ onMore, busy }: { onMore: () => void; busy: boolean }) {
  const marker = useRef<HTMLDivElement | null>(null);
  const latest = useRef(onMore);
  latest.current = onMore;
  useEffect(() => {
    const element = marker.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) latest.current();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={marker} className="flex justify-center py-2">
      <Button variant="ghost" size="sm" disabled={busy} onClick={onMore}>
        {busy ? "Loading..." : "Load more conversations"}
      </Button>
    </div>
  );
}

/** "All conversations": the saved conversations by day, newest first, searchable by title. */
export default function ChatHistoryPage() {
  const navigate = useNavigate();
  const history = useHistory();
  const groups = useMemo(() => groupByDay(history.conversations), [history.conversations]);

  return (
    <PageLayout title="All conversations" description="View all your conversations">
      {!history.hasConversations ? (
        <Empty
          isLoading={history.isLoading}
          icon={<MessagesSquare />}
          title="No conversations found"
          description="Start a new conversation to get started"
        />
      ) : (
        <div className="flex flex-col gap-6">
          <SearchInput placeholder="Search conversations..." value={history.search} onChange={history.setSearch} />
          {groups.map((group) => (
            <section key={group.day} aria-label={group.label} className="flex flex-col gap-2">
              <h2 className="text-sm font-semibold text-muted-foreground">{group.label}</h2>
              {group.items.map((conversation) => (
                <ConversationCard
                  key={conversation.id}
                  conversation={conversation}
                  onOpen={() => navigate(`/chats/view/${encodeURIComponent(conversation.id)}`)}
                />
              ))}
            </section>
          ))}
          {history.hasMore ? <MoreRows busy={history.isLoadingMore} onMore={() => void history.loadMore()} /> : null}
        </div>
      )}
    </PageLayout>
  );
}
