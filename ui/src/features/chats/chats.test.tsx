import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { fakeBridge } from "@/test/bridge-fake";
import { installAppCoreFake } from "@/test/app-core-fake";
import { location, renderPage } from "@/test/render-page";
import type { SqlFake } from "@/test/sql-fake";
import { DASHBOARD_ROUTES } from "@/app/routes";
import { PAGE_SIZE } from "./useHistory";

setCoreBridge(fakeBridge);

let sql: SqlFake;

beforeEach(async () => {
  process.env.TZ = "UTC";
  sql = await installAppCoreFake();
  fakeBridge.on("fetch_usage", () => ({}));
});

const DAY = Date.parse("2025-01-06T00:00:00Z");

function addConversation(id: string, title: string, updatedAt: number, messages = 0) {
  sql.db.run("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", [id, title, updatedAt, updatedAt]);
  for (let n = 0; n < messages; n += 1) {
    sql.db.run("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)", [
      `${id}_m${n}`,
      id,
      n % 2 ? "assistant" : "user",
      `message ${n} of ${id}`,
      updatedAt - messages + n + 1,
    ]);
  }
}

function readBlob(blob: Blob): Promise<string> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });
}

// The pages as the dashboard's route table has them.
function routed(path: string) {
  const route = DASHBOARD_ROUTES.find((r) => r.path === path)!;
  return <route.Component />;
}
const pages = { "/chats": routed("/chats"), "/chats/view/:conversationId": routed("/chats/view/:conversationId"), "/dashboard": <div>Home</div> };

describe("All conversations", () => {
  it("shows the empty state when nothing is saved, without a search field", async () => {
    renderPage(pages, ["/chats"]);
    expect(await screen.findByText("No conversations found")).toBeInTheDocument();
    expect(screen.getByText("Start a new conversation to get started")).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("Search conversations...")).toBeNull();
  });

  it("lists conversations by day with counts and times, searches titles by day, and opens a card", async () => {
    addConversation("a", "Salary talk", DAY + 15 * 3600_000 + 7 * 60_000, 1);
    addConversation("b", "Team sync", DAY + 9 * 3600_000, 4);
    addConversation("c", "<b>Design</b> review", DAY - 3600_000, 2);
    renderPage(pages, ["/chats"]);

    const monday = await screen.findByRole("region", { name: "Mon, Jan 6" });
    expect(within(monday).getAllByTestId("conversation-card").map((c) => c.getAttribute("aria-label"))).toEqual(["Salary talk", "Team sync"]);
    expect(within(monday).getByText("1 messages")).toBeInTheDocument();
    expect(within(monday).getByText("03:07 PM")).toBeInTheDocument();
    // A title with markup is shown as text.
    expect(screen.getByRole("region", { name: "Sun, Jan 5" })).toHaveTextContent("<b>Design</b> review");

    fireEvent.change(screen.getByPlaceholderText("Search conversations..."), { target: { value: "SALARY" } });
    await waitFor(() => expect(screen.queryByRole("region", { name: "Sun, Jan 5" })).toBeNull());
    expect(within(screen.getByRole("region", { name: "Mon, Jan 6" })).getAllByTestId("conversation-card")).toHaveLength(2);

    fireEvent.click(screen.getByRole("link", { name: "Team sync" }));
    await waitFor(() => expect(location.path).toBe("/chats/view/b"));
  });

  it("reads a page of rows at a time, for the list and for a search", async () => {
    const total = PAGE_SIZE * 2 + 5;
    for (let i = 0; i < total; i += 1) addConversation(`c${i}`, `t${i}x`, DAY - i * 3600_000);
    renderPage(pages, ["/chats"]);
    await waitFor(() => expect(screen.getAllByTestId("conversation-card")).toHaveLength(PAGE_SIZE));
    fireEvent.click(screen.getByRole("button", { name: "Load more conversations" }));
    await waitFor(() => expect(screen.getAllByTestId("conversation-card")).toHaveLength(PAGE_SIZE * 2));
    fireEvent.click(screen.getByRole("button", { name: "Load more conversations" }));
    await waitFor(() => expect(screen.getAllByTestId("conversation-card")).toHaveLength(total));
    expect(screen.queryByRole("button", { name: "Load more conversations" })).toBeNull();
    // No statement reads the messages themselves.
    expect(sql.log.some((s) => /FROM messages\b(?! m WHERE m\.conversation_id = c\.id)/.test(s.query))).toBe(false);

    // One title matches; its whole day (24 hourly conversations of Jan 5) is shown.
    fireEvent.change(screen.getByPlaceholderText("Search conversations..."), { target: { value: "T7X" } });
    await waitFor(() => expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual(["Sun, Jan 5"]));
    expect(screen.getAllByTestId("conversation-card")).toHaveLength(24);
  });

  it("shows the empty state when the list cannot be read", async () => {
    sql.failWhen((q) => q.includes("FROM conversations c"), "database is locked", false);
    renderPage(pages, ["/chats"]);
    expect(await screen.findByText("No conversations found")).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Failed to load conversations:", "database is locked");
  });
});

describe("conversation view", () => {
  it("shows the messages with date badges and sends the conversation to the overlay on every click", async () => {
    addConversation("v1", "Phone screen", DAY + 3600_000, 3);
    sql.db.run("UPDATE messages SET timestamp = ? WHERE id = 'v1_m0'", [DAY - 3600_000]);
    renderPage(pages, ["/chats", "/chats/view/v1"]);
    expect(await screen.findByText("3 messages in this conversation")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Phone screen" })).toBeInTheDocument();
    expect(screen.getAllByTestId("message").map((m) => m.dataset.role)).toEqual(["user", "assistant", "user"]);
    expect(screen.getByText("Sun, Jan 5")).toBeInTheDocument();
    expect(screen.getByText("Mon, Jan 6")).toBeInTheDocument();

    const writes: string[] = [];
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === "quorvel-conversation-selected") writes.push(value);
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    try {
      fireEvent.click(screen.getByRole("button", { name: "Open in Overlay" }));
      expect(screen.getByRole("button", { name: "Attached" })).toBeDisabled();
      act(() => vi.advanceTimersByTime(1000));
      fireEvent.click(screen.getByRole("button", { name: "Open in Overlay" }));
    } finally {
      vi.useRealTimers();
      setItem.mockRestore();
    }
    expect(writes.map((w) => JSON.parse(w).id)).toEqual(["v1", "v1"]);
    expect(new Set(writes).size).toBe(2);
  });

  it("says so when the conversation does not exist, and keeps the input area", async () => {
    renderPage(pages, ["/chats/view/gone"]);
    expect(await screen.findByText("Conversation not found")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Type a message...")).toBeInTheDocument();
    expect(sql.rows("SELECT * FROM conversations")).toEqual([]);
  });

  it("shows the empty message list for a conversation without messages", async () => {
    addConversation("e", "Empty one", DAY);
    renderPage(pages, ["/chats/view/e"]);
    expect(await screen.findByText("No messages found")).toBeInTheDocument();
  });

  it("deletes after the confirmation and goes back; the list no longer has it", async () => {
    addConversation("d1", "Delete me", DAY, 2);
    addConversation("k1", "Keep me", DAY - 10, 1);
    const deleted = vi.fn();
    window.addEventListener("conversationDeleted", (e) => deleted((e as CustomEvent).detail));
    renderPage(pages, ["/chats", "/chats/view/d1"]);
    await screen.findByText("2 messages in this conversation");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Delete Conversation")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(location.path).toBe("/chats"));
    expect(deleted).toHaveBeenCalledWith("d1");
    expect(sql.rows("SELECT id FROM messages WHERE conversation_id = 'd1'")).toEqual([]);
    await screen.findByRole("link", { name: "Keep me" });
    expect(screen.queryByRole("link", { name: "Delete me" })).toBeNull();
  });

  it("downloads the loaded conversation as Markdown and marks it for a second", async () => {
    addConversation("m1", "My Interview: Q&A", DAY, 2);
    const created: Blob[] = [];
    const createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return "blob:x";
    });
    Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() });
    let downloadName = "";
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloadName = this.download;
    });
    renderPage(pages, ["/chats/view/m1"]);
    await screen.findByText("2 messages in this conversation");
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(await screen.findByRole("button", { name: "Downloaded" })).toBeDisabled();
    expect(downloadName).toBe("my_interview__q_.md");
    expect(created[0]?.type).toBe("text/markdown");
    expect(await readBlob(created[0]!)).toContain("## USER: message 0 of m1\n\n## ASSISTANT: message 1 of m1\n");
    click.mockRestore();
  });
});
