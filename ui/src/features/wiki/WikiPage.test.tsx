import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { updateInterviewSettings } from "@/lib/database/interview-settings";
import { resetLocalEmbeddingModelForTests } from "@/lib/embeddings/embedTexts";
import { LOCAL_EMBEDDING_MODEL } from "@/lib/embeddings/engines";
import { ingestWikiDocumentBySource } from "@/lib/wiki/ingest";
import * as routingMap from "@/lib/wiki/indexDocument";
import { installAppCoreFake } from "@/test/app-core-fake";
import { fakeBridge } from "@/test/bridge-fake";
import { installWikiCommands } from "@/test/wiki-core-fake";
import { resetWikiImportJobForTests } from "./importJob";
import { useWikiDocuments } from "./useWikiDocuments";
import { WikiImportBanner } from "./WikiImportBanner";
import WikiPage from "./WikiPage";

const FOLDER_FILES = ["_index.md", "jobs/acme.md", "notes/misc.md", "projects/p.md"];

beforeEach(async () => {
  await installAppCoreFake();
  fakeBridge.label = "dashboard";
  resetLocalEmbeddingModelForTests();
  resetWikiImportJobForTests();
  installWikiCommands(fakeBridge);
  fakeBridge.on("list_wiki_folder_paths", () => FOLDER_FILES);
  fakeBridge.on("start_wiki_folder_watch", () => null);
  fakeBridge.on("stop_wiki_folder_watch", () => null);
  fakeBridge.on("read_wiki_files", (args) =>
    (args.relativePaths as string[]).map((p) => ({ relative_path: p, content: `# ${p}\nNotes about ${p}.` })),
  );
  await updateInterviewSettings({ embeddingModel: LOCAL_EMBEDDING_MODEL, wikiSyncPath: "/w" });
});

afterEach(() => vi.restoreAllMocks());

function renderPage() {
  return render(
    <MemoryRouter>
      <WikiImportBanner />
      <WikiPage />
    </MemoryRouter>,
  );
}

describe("Wiki page", () => {
  it("opens the stored folder with the recommended set, imports it in the background and shows the result", async () => {
    const user = userEvent.setup();
    renderPage();
    const importButton = await screen.findByRole("button", { name: "Import selected (3)" });
    expect(screen.getByText("3 of 4 file(s) selected")).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem("quorvel:wiki-selection:/w")!)).toEqual(["_index.md", "jobs/acme.md", "projects/p.md"]);

    let release!: () => void;
    fakeBridge.on("read_wiki_files", (args) =>
      new Promise((resolve) => {
        release = () => resolve((args.relativePaths as string[]).map((p) => ({ relative_path: p, content: `# ${p}` })));
      }),
    );
    await user.click(importButton);
    await screen.findByText("Wiki import running in background");
    for (const name of [/Import running in background/, /Browse folder/, /Add files/]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(screen.getByText(/Reading 3 file\(s\)… You can leave this page/)).toBeInTheDocument();

    release();
    await screen.findByText("Wiki import finished");
    expect(screen.getByText("Imported 3, skipped 0, failed 0, 3 chunks embedded.")).toBeInTheDocument();
    await screen.findByText("3 documents · 3 embedded chunks ·", { exact: false });
    expect(screen.getByText("_index.md loaded")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Dismiss wiki import status" }));
    expect(screen.queryByText("Wiki import finished")).not.toBeInTheDocument();
  });

  it("uses the stored selection next time, even with paths no longer listed", async () => {
    localStorage.setItem("quorvel:wiki-selection:/w", JSON.stringify(["gone.md", "notes/misc.md"]));
    renderPage();
    await screen.findByRole("button", { name: "Import selected (2)" });
    const misc = screen.getByRole("checkbox", { name: "Select notes/misc.md" });
    expect(misc).toBeChecked();
    const notes = screen.getByRole("checkbox", { name: "Select notes" });
    expect(notes).toBeChecked();
    expect(screen.getByRole("checkbox", { name: "Select jobs" })).not.toBeChecked();
  });

  it("a second import that still reaches the hook leaves the running job alone", async () => {
    const user = userEvent.setup();
    fakeBridge.on("pick_wiki_markdown_files", () => ["/tmp/a.md"]);
    fakeBridge.on("read_wiki_files_absolute", () => new Promise(() => {}));
    renderPage();
    await screen.findByRole("button", { name: "Import selected (3)" });
    await user.click(screen.getByRole("button", { name: /Add files/ }));
    await screen.findByText("Wiki import running in background");
    expect(fakeBridge.callsOf("read_wiki_files_absolute")).toEqual([{ paths: ["/tmp/a.md"] }]);
    // The page's buttons are disabled now; a start that still reaches the hook is refused.
    const hook = renderHook(() => useWikiDocuments());
    act(() => hook.result.current.importSelection("/w", ["a.md"]));
    expect(hook.result.current.error).toBe("A wiki import is already running in the background.");
    expect(screen.getByText("Wiki import running in background")).toBeInTheDocument();
    expect(fakeBridge.callsOf("read_wiki_files")).toEqual([]);
  });

  it("saving a setting resets an unsaved folder text to the stored path; watching follows the switch", async () => {
    const user = userEvent.setup();
    renderPage();
    const folder = await screen.findByRole("textbox", { name: "Wiki folder" });
    await waitFor(() => expect(folder).toHaveValue("/w"));
    await user.clear(folder);
    await user.type(folder, "/elsewhere");
    await user.click(screen.getByRole("switch", { name: /RAG during interviews/ }));
    await waitFor(() => expect(folder).toHaveValue("/w"));

    await user.click(screen.getByRole("switch", { name: /Watch folder/ }));
    await waitFor(() => expect(fakeBridge.callsOf("start_wiki_folder_watch")).toEqual([{ path: "/w" }]));
  });

  it("lists a typed folder once the typing rests, not every folder on the way", async () => {
    const user = userEvent.setup();
    renderPage();
    const folder = await screen.findByRole("textbox", { name: "Wiki folder" });
    await waitFor(() => expect(fakeBridge.callsOf("list_wiki_folder_paths")).toEqual([{ path: "/w" }]));
    await user.clear(folder);
    await user.type(folder, "/notes");
    await waitFor(() => expect(fakeBridge.callsOf("list_wiki_folder_paths").at(-1)).toEqual({ path: "/notes" }));
    expect(fakeBridge.callsOf("list_wiki_folder_paths").map((c) => c.path)).toEqual(["/w", "/notes"]);
  });

  it("adds a pasted document, refuses a binary upload and deletes without confirmation", async () => {
    const user = userEvent.setup();
    await ingestWikiDocumentBySource("_index", "_index.md", "| [A](a.md) | x | y |");
    const invalidate = vi.spyOn(routingMap, "invalidateWikiIndexCache");
    renderPage();
    await screen.findByText("_index.md loaded");

    const upload = screen.getByLabelText("Upload document");
    await user.upload(upload, new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff])], "logo.md", { type: "text/markdown" }));
    expect(await screen.findByText("logo.md is not a UTF-8 text file.")).toBeInTheDocument();
    await user.upload(upload, new File(["# Story\nWe shipped."], "story.notes.md", { type: "text/markdown" }));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Document title" })).toHaveValue("story.notes"));

    await user.click(screen.getByRole("button", { name: "Ingest Document" }));
    await waitFor(() => expect(document.querySelector('[data-wiki-document="story.notes"]')).not.toBeNull());
    expect(screen.getByRole("textbox", { name: "Document title" })).toHaveValue("");

    const card = screen.getByText("_index.md", { selector: ".font-mono" }).closest("[data-wiki-document]") as HTMLElement;
    await user.click(within(card).getByRole("button", { name: "Delete _index" }));
    await screen.findByText("_index.md not found");
    expect(invalidate).toHaveBeenCalled();
  });

  it("shows an engine failure under the form and keeps the text", async () => {
    const user = userEvent.setup();
    fakeBridge.on("ensure_local_embedding_model", () => {
      throw "Failed to load local embedding model: offline";
    });
    renderPage();
    await user.type(await screen.findByRole("textbox", { name: "Document title" }), "T");
    await user.type(screen.getByRole("textbox", { name: "Document content" }), "Body");
    await user.click(screen.getByRole("button", { name: "Ingest Document" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to load local embedding model: offline");
    expect(screen.getByRole("textbox", { name: "Document content" })).toHaveValue("Body");
  });
});
