import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";
import { createSqlFake, type SqlFake } from "@/test/sql-fake";


import { AppProvider } from "@/app/context/AppProvider";
import { ThemeProvider } from "@/app/theme/ThemeProvider";
import { resetDatabaseForTests } from "@/lib/database/client";
import { MANAGED_AI_ERRORS } from "@/features/interview/aiResponse";
import { QUOTA_EXCEEDED_EVENT } from "@/features/interview/usage";
import App from "./OverlayBar";
import { LINUX_SCREEN_CAPTURE_MESSAGE } from "@/features/capture/captureNotice";

setCoreBridge(fakeBridge);

let sql: SqlFake;

interface PendingStream {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}
let streams: PendingStream[];

beforeEach(async () => {
  fakeBridge.reset();
  resetDatabaseForTests();
  sql = await createSqlFake();
  fakeBridge.fallback = (command, args) => sql.handle(command, args);
  streams = [];
  for (const command of [
    "update_shortcuts",
    "set_app_icon_visibility",
    "set_always_on_top",
    "set_stealth_mode",
    "set_window_height",
    "ensure_keyboard_focus",
    "plugin:autostart|enable",
    "fetch_usage",
  ]) {
    fakeBridge.on(command, () => null);
  }
  fakeBridge.on("get_app_version", () => "0.1.30");
  fakeBridge.on("is_stealth_env_override", () => false);
  fakeBridge.on("get_stealth_mode", () => true);
  fakeBridge.on("plugin:posthog|get_config", () => null);
  fakeBridge.on(
    "chat_stream_via_backend",
    (args) =>
      new Promise((resolve, reject) => {
        streams.push({ args, resolve, reject });
      }),
  );
  localStorage.setItem("chat_history_migrated_to_sqlite", "true");
  localStorage.setItem("quorvel_onboarded", "true");
  for (const method of ["error", "warn", "debug", "info"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

function renderBar() {
  return render(
    <ThemeProvider>
      <AppProvider>
        <App />
      </AppProvider>
    </ThemeProvider>,
  );
}

function userText(args: Record<string, unknown>): string {
  const body = args.requestBody as { messages: { role: string; content: unknown }[] };
  const last = body.messages.at(-1)!;
  return (last.content as { type: string; text?: string }[]).find((p) => p.type === "text")?.text ?? "";
}

async function ask(question: string) {
  const field = screen.getByPlaceholderText("Ask me anything...");
  fireEvent.change(field, { target: { value: question } });
  fireEvent.keyDown(field, { key: "Enter" });
  await waitFor(() => expect(streams.length).toBeGreaterThan(0));
  return streams.at(-1)!;
}

describe("overlay bar text chat", () => {
  it("streams a typed answer piece by piece and saves the exchange", async () => {
    renderBar();
    const stream = await ask("  What is a closure?  ");
    expect(userText(stream.args)).toBe("What is a closure?");
    expect(screen.getByText("Generating response...")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Ask me anything...")).toBeDisabled();

    act(() => fakeBridge.fire("chat_stream_chunk", "A closure "));
    await waitFor(() => expect(screen.getByTestId("completion-answer")).toHaveTextContent("A closure"));
    act(() => fakeBridge.fire("chat_stream_chunk", "keeps its scope."));
    await waitFor(() => expect(screen.getByTestId("completion-answer")).toHaveTextContent("A closure keeps its scope."));

    act(() => fakeBridge.fire("chat_stream_complete", "A closure keeps its scope."));
    await act(async () => stream.resolve("A closure keeps its scope."));

    await waitFor(() => expect(screen.queryByText("Generating response...")).toBeNull());
    await waitFor(() => expect(sql.rows("SELECT * FROM messages")).toHaveLength(2));
    const [conversation] = sql.rows<{ id: string; title: string }>("SELECT * FROM conversations");
    expect(conversation?.id.startsWith("conv_")).toBe(true);
    expect(conversation?.title).toBe("What is a closure?");
    const messages = sql.rows<{ role: string; content: string; timestamp: number }>("SELECT * FROM messages ORDER BY timestamp");
    expect(messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "  What is a closure?  "],
      ["assistant", "A closure keeps its scope."],
    ]);
    expect(messages[1]!.timestamp - messages[0]!.timestamp).toBe(1);
    await waitFor(() => expect(screen.getByPlaceholderText("Ask me anything...")).toHaveValue(""));
    // The answer stays on screen after the stream ended.
    expect(screen.getByTestId("completion-answer")).toHaveTextContent("A closure keeps its scope.");
  });

  it.each([
    ["Server error (503): upstream error", MANAGED_AI_ERRORS.upstream],
    ["Stream read error: connection reset", MANAGED_AI_ERRORS.generic],
    ["Failed to make chat request: dns error", MANAGED_AI_ERRORS.network],
    ["Server error: AI returned an empty response. Try again or check Account settings.", MANAGED_AI_ERRORS.empty_response],
  ])("shows the mapped text when the service fails with %j", async (failure, text) => {
    renderBar();
    const stream = await ask("Explain CAP");
    await act(async () => stream.reject(failure));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("Error:");
    expect(alert).toHaveTextContent(text);
    expect(sql.rows("SELECT * FROM conversations")).toHaveLength(0);
    // The field keeps the question.
    expect(screen.getByPlaceholderText("Ask me anything...")).toHaveValue("Explain CAP");
  });

  it("opens the upgrade dialog instead of an error when the quota is used up", async () => {
    const quota = vi.fn();
    window.addEventListener(QUOTA_EXCEEDED_EVENT, quota);
    renderBar();
    const stream = await ask("Explain CAP");
    await act(async () => stream.reject("quota_exceeded"));
    await waitFor(() => expect(quota).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(screen.queryByText("Generating response...")).toBeNull());
    window.removeEventListener(QUOTA_EXCEEDED_EVENT, quota);
  });

  it("drops late pieces of a cancelled answer and saves nothing", async () => {
    renderBar();
    const stream = await ask("First question");
    act(() => fakeBridge.fire("chat_stream_chunk", "partial "));
    await waitFor(() => expect(screen.getByTestId("completion-answer")).toHaveTextContent("partial"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel loading" }));
    act(() => fakeBridge.fire("chat_stream_chunk", "LATE"));
    await act(async () => stream.resolve("partial LATE"));
    expect(screen.getByTestId("completion-answer")).not.toHaveTextContent("LATE");
    expect(screen.getByTestId("completion-answer")).toHaveTextContent("partial");
    expect(sql.rows("SELECT * FROM conversations")).toHaveLength(0);
  });

  it("ignores a second submit within the debounce and while loading", async () => {
    renderBar();
    await ask("One");
    const field = screen.getByPlaceholderText("Ask me anything...");
    fireEvent.keyDown(field, { key: "Enter" });
    await new Promise((r) => setTimeout(r, 20));
    expect(streams).toHaveLength(1);
  });
});

describe("overlay bar attachments", () => {
  function choose(files: File[]) {
    const picker = screen.getByTestId("overlay-file-picker");
    fireEvent.change(picker, { target: { files } });
  }

  it("gives files added in the same millisecond distinct ids, so removing one keeps the other", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    renderBar();
    choose([new File(["a"], "a.txt", { type: "text/plain" }), new File(["b"], "b.md", { type: "" })]);
    await waitFor(() => expect(screen.getByRole("button", { name: /^Attach/ })).toHaveTextContent("2"));
    fireEvent.click(screen.getByRole("button", { name: /^Attach/ }));
    const panel = await screen.findByText("Attached Files (2/6)");
    const section = panel.closest("section")!;
    fireEvent.click(within(section).getAllByRole("button", { name: "Remove file" })[0]!);
    await waitFor(() => expect(screen.getByText("Attached Files (1/6)")).toBeInTheDocument());
    expect(within(section).getByText("b.md", { selector: "span" })).toBeInTheDocument();
  });

  it("takes acceptable files in order up to the limit and ignores others", async () => {
    renderBar();
    choose([new File(["1"], "one.png", { type: "image/png" }), new File(["2"], "two.txt", { type: "text/plain" })]);
    await waitFor(() => expect(screen.getByRole("button", { name: /^Attach/ })).toHaveTextContent("2"));
    const eight = [
      new File(["x"], "doc.pdf", { type: "application/pdf" }),
      ...Array.from({ length: 7 }, (_, i) => new File([String(i)], `f${i}.md`, { type: "text/markdown" })),
    ];
    choose(eight);
    await waitFor(() => expect(screen.getByRole("button", { name: /^Attach/ })).toHaveTextContent("6"));
    fireEvent.click(screen.getByRole("button", { name: /^Attach/ }));
    expect(await screen.findByText("Attached Files (6/6)")).toBeInTheDocument();
    expect(screen.queryByText("doc.pdf")).toBeNull();
    expect(screen.getByText("Add More (6 max)").closest("button")).toBeDisabled();
    expect(screen.getByRole("button", { name: "Screenshot" })).toBeDisabled();
  });
});

describe("overlay bar screenshots", () => {
  function imageParts(args: Record<string, unknown>): string[] {
    const body = args.requestBody as { messages: { content: unknown }[] };
    const parts = body.messages.at(-1)!.content as { type: string; image_url?: { url: string } }[];
    return parts.filter((p) => p.type === "image_url").map((p) => p.image_url!.url);
  }

  it("sends a one-click capture at once with the auto prompt", async () => {
    localStorage.setItem("screenshot_config", JSON.stringify({ mode: "auto", autoPrompt: "What is on screen?", enabled: true }));
    fakeBridge.on("probe_screen_capture_access", () => true);
    fakeBridge.on("capture_to_base64", () => "SU1H");
    renderBar();
    fireEvent.click(await screen.findByRole("button", { name: "Screenshot" }));
    await waitFor(() => expect(streams).toHaveLength(1));
    expect(userText(streams[0]!.args)).toBe("What is on screen?");
    expect(imageParts(streams[0]!.args)).toEqual(["data:image/png;base64,SU1H"]);
    expect(screen.getByPlaceholderText("Ask me anything...")).toHaveValue("What is on screen?");
  });

  it("falls back to region selection when no window can be captured, and takes only its own result", async () => {
    fakeBridge.on("probe_screen_capture_access", () => true);
    fakeBridge.on("capture_to_base64", () => {
      throw "Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then press Screenshot. (No capturable windows found)";
    });
    fakeBridge.on("start_screen_capture", () => null);
    renderBar();
    // A result nobody here asked for is ignored.
    act(() => fakeBridge.fire("captured-selection", "T1RIRVI="));
    fireEvent.click(await screen.findByRole("button", { name: "Screenshot" }));
    await waitFor(() => expect(fakeBridge.callsOf("start_screen_capture")).toHaveLength(1));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Screenshot" })).toBeDisabled();
    act(() => fakeBridge.fire("captured-selection", "UkVHSU9O"));
    await waitFor(() => expect(screen.getByRole("button", { name: /^Attach/ })).toHaveTextContent("1"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Screenshot" })).not.toBeDisabled());
  });

  it("shows the permission notice when the probe after a failed capture says no", async () => {
    let probes = 0;
    fakeBridge.on("probe_screen_capture_access", () => ++probes === 1);
    fakeBridge.on("capture_to_base64", () => {
      throw "Failed to encode to PNG: broken";
    });
    fakeBridge.on("request_screen_capture_settings", () => null);
    const platform = vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    try {
      renderBar();
      fireEvent.click(await screen.findByRole("button", { name: "Screenshot" }));
      expect(await screen.findByText(/needs Screen Recording access to capture screenshots. Open System Settings to enable Quorvel\./)).toBeInTheDocument();
      fireEvent.click(screen.getByRole("button", { name: "Open Screen Recording Settings" }));
      await waitFor(() => expect(fakeBridge.callsOf("request_screen_capture_settings")).toHaveLength(1));
      expect(await screen.findByText(/Quit and reopen the app after changing permissions\./)).toBeInTheDocument();
    } finally {
      platform.mockRestore();
    }
  });

  it("on Linux says plainly that the screen cannot be captured, offers no settings page, and clears the notice", async () => {
    let probes = 0;
    let captureWorks = false;
    fakeBridge.on("probe_screen_capture_access", () => ++probes === 1 || captureWorks);
    fakeBridge.on("capture_to_base64", () => {
      if (captureWorks) return "SU1H";
      throw "Failed to list windows: no X11 display: DISPLAY is not set";
    });
    renderBar();
    fireEvent.click(await screen.findByRole("button", { name: "Screenshot" }));
    expect(await screen.findByText(LINUX_SCREEN_CAPTURE_MESSAGE)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Open Screen Recording Settings" })).toBeNull();
    expect(screen.queryByText(/System Settings/)).toBeNull();

    // Clearing the conversation takes the notice away.
    fireEvent.click(screen.getByRole("button", { name: "Clear conversation" }));
    await waitFor(() => expect(screen.queryByText(LINUX_SCREEN_CAPTURE_MESSAGE)).toBeNull());

    // So does a capture that works after another that did not.
    probes = 0;
    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    expect(await screen.findByText(LINUX_SCREEN_CAPTURE_MESSAGE)).toBeInTheDocument();
    captureWorks = true;
    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    await waitFor(() => expect(screen.queryByText(LINUX_SCREEN_CAPTURE_MESSAGE)).toBeNull());
    await waitFor(() => expect(screen.getByRole("button", { name: /^Attach/ })).toHaveTextContent("1"));
    expect(fakeBridge.callsOf("request_screen_capture_settings")).toHaveLength(0);
  });

  it("hands screenshots to interview mode while it runs", async () => {
    const { setInterviewScreenshotDelegate } = await import("@/features/interview/screenshotDelegate");
    const submit = vi.fn();
    setInterviewScreenshotDelegate({ isActive: () => true, submit });
    fakeBridge.on("probe_screen_capture_access", () => true);
    fakeBridge.on("capture_to_base64", () => "SU1H");
    try {
      renderBar();
      fireEvent.click(await screen.findByRole("button", { name: "Screenshot" }));
      await waitFor(() => expect(submit).toHaveBeenCalledWith("SU1H", undefined));
      expect(streams).toHaveLength(0);
      expect(screen.getByRole("button", { name: /^Attach/ })).not.toHaveTextContent(/\d/);
    } finally {
      setInterviewScreenshotDelegate(null);
    }
  });
});

describe("overlay bar visibility", () => {
  it("hides and shows the bar's content on the window-toggle shortcut", async () => {
    const { container } = renderBar();
    const shell = container.querySelector(".qv-overlay-shell") as HTMLElement;
    await waitFor(() => expect(fakeBridge.listeners.get("toggle-window-visibility")?.size ?? 0).toBeGreaterThan(0));
    act(() => fakeBridge.fire("toggle-window-visibility", true));
    expect(shell.style.display).toBe("none");
    act(() => fakeBridge.fire("toggle-window-visibility", "yes"));
    expect(shell.style.display).toBe("none");
    act(() => fakeBridge.fire("toggle-window-visibility", false));
    expect(shell.style.display).toBe("");
  });
});

describe("overlay bar conversations", () => {
  function selectFromDashboard(id: string) {
    const value = JSON.stringify({ id, timestamp: Date.now() });
    localStorage.setItem("quorvel-conversation-selected", value);
    window.dispatchEvent(new StorageEvent("storage", { key: "quorvel-conversation-selected", newValue: value }));
  }

  it("opens a conversation selected in the dashboard and ignores one that is gone", async () => {
    sql.db.run("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('conv_1', 'Old chat', 1, 2)");
    sql.db.run("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m1', 'conv_1', 'user', 'Hi', 1), ('m2', 'conv_1', 'assistant', 'Hello', 2)");
    renderBar();
    await screen.findByPlaceholderText("Ask me anything...");
    act(() => selectFromDashboard("conv_gone"));
    // The lookup ran and found nothing; a task later its answer has been handled.
    await waitFor(() => expect(sql.log.some((q) => q.values.includes("conv_gone"))).toBe(true));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.queryByRole("button", { name: "View Current Conversation" })).toBeNull();

    act(() => selectFromDashboard("conv_1"));
    const history = await screen.findByRole("button", { name: "View Current Conversation" });
    expect(history).toHaveTextContent("2");
    fireEvent.click(history);
    expect(await screen.findByText("Current Conversation")).toBeInTheDocument();
    expect(screen.getByText("2 messages")).toBeInTheDocument();

    // The next answer continues that conversation.
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    const stream = await ask("And then?");
    const body = stream.args.requestBody as { messages: { role: string }[] };
    expect(body.messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);
    act(() => fakeBridge.fire("chat_stream_chunk", "More."));
    await act(async () => stream.resolve("More."));
    await waitFor(() => expect(sql.rows("SELECT * FROM messages WHERE conversation_id = 'conv_1'")).toHaveLength(4));
    expect(sql.rows<{ title: string }>("SELECT title FROM conversations WHERE id = 'conv_1'")[0]?.title).toBe("Old chat");
  });

  it("turns the close button into starting a new conversation in conversation mode", async () => {
    renderBar();
    const stream = await ask("Q");
    act(() => fakeBridge.fire("chat_stream_chunk", "A"));
    await act(async () => stream.resolve("A"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Clear conversation" })).toBeInTheDocument());
    fireEvent.click(screen.getByRole("switch", { name: "Conversation mode" }));
    expect(await screen.findByText("Conversation Mode")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Close and start new conversation" }));
    await waitFor(() => expect(screen.queryByTestId("completion-answer")).toBeNull());
    expect(screen.queryByRole("button", { name: "View Current Conversation" })).toBeNull();
  });
});
