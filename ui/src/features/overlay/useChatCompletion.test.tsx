import { act, renderHook, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { stubAnimationFrames } from "@/test/animation-frames";
import { setCoreBridge } from "@/lib/core";
import { createSqlFake, type SqlFake } from "@/test/sql-fake";

const app = vi.hoisted(() => ({
  systemPrompt: "",
  screenshotConfiguration: { mode: "manual", autoPrompt: "Describe", enabled: false },
  setScreenshotConfiguration: () => {},
  selectedSttProvider: { provider: "quorvel-cloud", variables: {} },
  allSttProviders: [],
  selectedAudioDevices: { input: { id: "default", name: "" }, output: { id: "default", name: "" } },
}));
vi.mock("@/app/context/AppProvider", () => ({ useApp: () => app }));

import { resetDatabaseForTests } from "@/lib/database/client";
import type { Conversation } from "@/lib/database/conversations";
import { SCREEN_CAPTURE_TIMEOUT_MESSAGE } from "./chatShared";
import { useChatCompletion, useSettings } from "./useChatCompletion";

setCoreBridge(fakeBridge);

let sql: SqlFake;
let pending: { resolve: (v: unknown) => void } | null;

beforeEach(async () => {
  fakeBridge.reset();
  resetDatabaseForTests();
  sql = await createSqlFake();
  fakeBridge.fallback = (command, args) => sql.handle(command, args);
  fakeBridge.on("fetch_usage", () => ({}));
  fakeBridge.on("plugin:posthog|get_config", () => null);
  fakeBridge.on("chat_stream_via_backend", () => new Promise((resolve) => (pending = { resolve })));
  pending = null;
  for (const method of ["error", "warn", "debug", "info"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

function seed(): Conversation {
  sql.db.run("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('conv_7', 'Saved', 5, 9)");
  const messages = [1, 2, 3, 4].map((n) => ({
    id: `m${n}`,
    role: (n % 2 ? "user" : "assistant") as "user" | "assistant",
    content: `c${n}`,
    timestamp: n,
  }));
  for (const m of messages) {
    sql.db.run("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, 'conv_7', ?, ?, ?)", [m.id, m.role, m.content, m.timestamp]);
  }
  return { id: "conv_7", title: "Saved", createdAt: 5, updatedAt: 9, messages };
}

function useView(initial: Conversation) {
  const [conversation, setConversation] = useState<Conversation>(initial);
  const chat = useChatCompletion("conv_7", conversation, setConversation);
  return { chat, conversation };
}

describe("conversation chat", () => {
  it("shows the question at once, grows the answer, and reloads the saved record", async () => {
    const seeded = seed();
    const { result } = renderHook(() => useView(seeded));
    const file = new File(["notes body"], "notes.md", { type: "text/markdown" });
    await act(async () => {
      await result.current.chat.addFile(file);
    });
    act(() => void result.current.chat.submit("Next question"));
    await waitFor(() => expect(result.current.conversation.messages).toHaveLength(5));
    const question = result.current.conversation.messages[4]!;
    expect(question.content).toBe("Next question\n\n[Attached files]\n--- notes.md ---\nnotes body");
    expect(result.current.chat.attachedFiles).toHaveLength(0);

    act(() => fakeBridge.fire("chat_stream_chunk", "Ans"));
    await waitFor(() => expect(result.current.conversation.messages).toHaveLength(6));
    act(() => fakeBridge.fire("chat_stream_chunk", "wer"));
    await waitFor(() => expect(result.current.conversation.messages[5]!.content).toBe("Answer"));
    await act(async () => pending!.resolve("Answer"));

    await waitFor(() => expect(sql.rows("SELECT * FROM messages WHERE conversation_id = 'conv_7'")).toHaveLength(6));
    expect(sql.rows<{ title: string }>("SELECT title FROM conversations")[0]?.title).toBe("Saved");
    await waitFor(() => expect(result.current.chat.isLoading).toBe(false));
    expect(result.current.conversation.messages.map((m) => m.content).slice(4)).toEqual([question.content, "Answer"]);
  });

  it("shows the pieces of one frame in one update, and the end of the answer without waiting for a frame", async () => {
    const frames = stubAnimationFrames();
    try {
      const seeded = seed();
      const { result } = renderHook(() => useView(seeded));
      act(() => void result.current.chat.submit("Next question"));
      await waitFor(() => expect(result.current.conversation.messages).toHaveLength(5));
      await waitFor(() => expect(pending).not.toBeNull());

      for (const piece of ["A", "n", "s"]) {
        act(() => fakeBridge.fire("chat_stream_chunk", piece));
        await act(async () => {});
      }
      expect(result.current.conversation.messages).toHaveLength(5);
      expect(frames).toHaveLength(1);
      act(() => frames.shift()!(0));
      expect(result.current.conversation.messages[5]!.content).toBe("Ans");

      act(() => fakeBridge.fire("chat_stream_chunk", "wer"));
      await act(async () => pending!.resolve("Answer"));
      await waitFor(() => expect(result.current.chat.isLoading).toBe(false));
      expect(result.current.conversation.messages[5]!.content).toBe("Answer");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("times out a region selection and ignores a late result", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fakeBridge.on("probe_screen_capture_access", () => true);
    fakeBridge.on("start_screen_capture", () => null);
    try {
      const seeded = seed();
    const { result } = renderHook(() => useView(seeded));
      await act(async () => {
        await result.current.chat.captureScreenshot();
      });
      expect(result.current.chat.isScreenshotLoading).toBe(true);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20_000);
      });
      expect(result.current.chat.error).toBe(SCREEN_CAPTURE_TIMEOUT_MESSAGE);
      expect(result.current.chat.isScreenshotLoading).toBe(false);
      act(() => fakeBridge.fire("captured-selection", "TEFURQ=="));
      expect(result.current.chat.attachedFiles).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("screenshot settings hook", () => {
  it("writes the whole configuration with one field changed", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current.handleScreenshotModeChange("auto"));
    expect(JSON.parse(localStorage.getItem("screenshot_config")!)).toEqual({ mode: "auto", autoPrompt: "Describe", enabled: false });
  });
});

describe("conversation chat attachments", () => {
  it("two quick pastes together stay within the six-file limit", async () => {
    const initial = seed();
    const { result } = renderHook(() => useView(initial));
    const paste = (tag: string) => {
      const items = Array.from({ length: 4 }, (_, i) => ({
        type: "image/png",
        getAsFile: () => new File([`${tag}${i}`], `${tag}${i}.png`, { type: "image/png" }),
      }));
      result.current.chat.handlePaste({ clipboardData: { items }, preventDefault: () => {} } as never);
    };
    act(() => {
      paste("a");
      paste("b");
    });
    await waitFor(() => expect(result.current.chat.attachedFiles).toHaveLength(6));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(result.current.chat.attachedFiles.map((f) => f.name)).toEqual(["a0.png", "a1.png", "a2.png", "a3.png", "b0.png", "b1.png"]);
  });
});
