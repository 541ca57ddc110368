import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAllWikiDocuments } from "@/lib/database/wiki-documents";
import { fakeBridge } from "@/test/bridge-fake";
import { installWikiTestCore } from "@/test/wiki-core-fake";
import {
  clearWikiImportJob,
  getWikiImportJobState,
  resetWikiImportJobForTests,
  startWikiImportJob,
  subscribeWikiImportJob,
} from "./importJob";
import { useWikiSync, WIKI_FOLDER_PROBE_MS } from "./useWikiSync";
import { ingestFiles, importWikiAbsoluteFiles, importWikiSelection, syncWikiFilesByPath } from "./wikiImport";
import { loadWikiSelection, saveWikiSelection } from "./wikiSelection";
import {
  buildRecommendedSelection,
  buildWikiTree,
  getFolderSelectionState,
  toggleNodeSelection,
  type WikiTreeNode,
} from "./wikiTree";

/** The files of a fake wiki folder, read by the fake "read_wiki_files". */
let disk: Record<string, string>;

beforeEach(async () => {
  await installWikiTestCore();
  resetWikiImportJobForTests();
  disk = {};
  fakeBridge.on("read_wiki_files", (args) =>
    (args.relativePaths as string[])
      .filter((p) => disk[p] !== undefined && disk[p]!.trim() !== "")
      .map((p) => ({ relative_path: p, content: disk[p] })),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const shape = (nodes: WikiTreeNode[]): unknown =>
  nodes.map((n) => (n.kind === "folder" ? { [n.name]: shape(n.children ?? []) } : n.name));

describe("folder tree and selection", () => {
  it("puts folders before files at every level", () => {
    expect(shape(buildWikiTree(["a/x.md", "b.md", "a/b/y.md", ".\\c\\z.md", "d/"]))).toEqual([
      { a: [{ b: ["y.md"] }, "x.md"] },
      { c: ["z.md"] },
      "b.md",
    ]);
  });

  it("shows a partly selected folder as indeterminate and an empty folder as unchecked", () => {
    const [a] = buildWikiTree(["a/x.md", "a/b/y.md"]);
    expect(getFolderSelectionState(a!, new Set(["a/x.md"]))).toBe("indeterminate");
    expect(getFolderSelectionState(a!, new Set(["a/x.md", "a/b/y.md"]))).toBe("checked");
    expect(getFolderSelectionState(a!, new Set())).toBe("unchecked");
    expect(getFolderSelectionState({ id: "e", name: "e", kind: "folder", children: [] }, new Set(["x"]))).toBe("unchecked");
    expect([...toggleNodeSelection(a!, new Set(["other.md"]), true)].sort()).toEqual(["a/b/y.md", "a/x.md", "other.md"]);
    expect([...toggleNodeSelection(a!, new Set(["a/x.md", "o.md"]), false)]).toEqual(["o.md"]);
  });

  it("recommends the root index and the prep folders, case-sensitively", () => {
    expect([...buildRecommendedSelection(["_index.md", "jobs/acme.md", "notes/_index.md", "Projects/p.md", "skills/a/b.md"])]).toEqual([
      "_index.md",
      "jobs/acme.md",
      "skills/a/b.md",
    ]);
  });

  it("stores a folder's selection sorted and reads back only what parses", () => {
    saveWikiSelection(" /w ", new Set(["b.md", "a/c.md", "B.md"]));
    expect(localStorage.getItem("quorvel:wiki-selection:/w")).toBe('["B.md","a/c.md","b.md"]');
    localStorage.setItem("quorvel:wiki-selection:/x", '[".\\\\a\\\\b.md", 3]');
    expect([...loadWikiSelection("/x")!]).toEqual(["a/b.md"]);
    localStorage.setItem("quorvel:wiki-selection:/y", "{not json");
    expect(loadWikiSelection("/y")).toBeNull();
    expect(loadWikiSelection("/none")).toBeNull();
  });
});

describe("imports", () => {
  it("imports files, counts skips and failures, and goes on after a failure", async () => {
    disk = { "jobs/acme.md": "# Acme\n", "notes/empty.md": "  ", "big.MD": "x" };
    const progress: string[] = [];
    const first = await importWikiSelection("/w", ["jobs/acme.md", "notes/empty.md", ".\\big.MD"], (m) => progress.push(m));
    expect(first).toEqual({ imported: 2, skipped: 0, failed: 0, totalChunks: 2, errors: [] });
    expect(progress[0]).toBe("Reading 3 file(s)…");
    expect(progress).toContain("Importing jobs/acme.md…");
    expect(progress.at(-1)).toBe("Import complete.");
    expect(fakeBridge.callsOf("read_wiki_files")[0]).toEqual({ path: "/w", relativePaths: ["jobs/acme.md", "notes/empty.md", "big.MD"] });
    expect((await getAllWikiDocuments()).map((d) => d.title).sort()).toEqual(["acme", "big"]);

    fakeBridge.on("create_local_embeddings", () => {
      throw "Local embedding failed: nope";
    });
    disk["big.MD"] = "changed";
    const second = await ingestFiles([
      { relative_path: "jobs/acme.md", content: "# Acme\n" },
      { relative_path: "big.MD", content: "changed" },
    ]);
    expect(second).toEqual({ imported: 0, skipped: 1, failed: 1, totalChunks: 0, errors: ["big.MD: Local embedding failed: nope"] });
  });

  it("refuses an empty choice and passes a read failure on whole", async () => {
    await expect(importWikiSelection("/w", [])).rejects.toThrow("Select at least one file or folder to import");
    await expect(importWikiAbsoluteFiles([])).rejects.toThrow("Select at least one markdown file");
    fakeBridge.on("read_wiki_files_absolute", () => {
      throw "Failed to read /x/bin.md: stream did not contain valid UTF-8";
    });
    await expect(importWikiAbsoluteFiles(["/x/bin.md"])).rejects.toBe("Failed to read /x/bin.md: stream did not contain valid UTF-8");
  });

  it("syncs changed files and logs per-file failures", async () => {
    disk = { "a.md": "one", "b.md": "two" };
    expect(await syncWikiFilesByPath([], "/w")).toEqual({ updated: 0, skipped: 0, failed: 0, totalChunks: 0 });
    expect(await syncWikiFilesByPath(["a.md", "b.md"], "/w")).toEqual({ updated: 2, skipped: 0, failed: 0, totalChunks: 2 });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    disk["a.md"] = "x".repeat(1_000_001);
    expect(await syncWikiFilesByPath(["a.md", "b.md"], "/w")).toEqual({ updated: 0, skipped: 1, failed: 1, totalChunks: 0 });
    expect(logged).toHaveBeenCalledWith("Failed to sync wiki file a.md:", expect.stringContaining("Document is too large"));
    expect((await getAllWikiDocuments()).find((d) => d.source_name === "a.md")!.content).toBe("one");
  });
});

describe("background import job", () => {
  it("runs one job at a time, passes progress and ends done or failed", async () => {
    const seen: string[] = [];
    subscribeWikiImportJob((s) => seen.push(`${s.status}:${s.progress ?? ""}`));
    let finish!: () => void;
    const started = startWikiImportJob(async (progress) => {
      progress("Reading 1 file(s)…");
      await new Promise<void>((r) => (finish = r));
      return { imported: 1, skipped: 0, failed: 0, totalChunks: 3, errors: [] };
    });
    expect(started).toBe(true);
    expect(startWikiImportJob(async () => ({ imported: 0, skipped: 0, failed: 0, totalChunks: 0, errors: [] }))).toBe(false);
    clearWikiImportJob();
    expect(getWikiImportJobState().status).toBe("running");
    finish();
    await vi.waitFor(() => expect(getWikiImportJobState().status).toBe("done"));
    expect(seen).toEqual(["idle:", "running:Preparing import…", "running:Reading 1 file(s)…", "done:"]);
    expect(getWikiImportJobState().result?.totalChunks).toBe(3);

    startWikiImportJob(async () => {
      throw "Failed to read x.md: gone";
    });
    await vi.waitFor(() => expect(getWikiImportJobState()).toEqual({ status: "error", progress: null, result: null, error: "Failed to read x.md: gone" }));
    clearWikiImportJob();
    expect(getWikiImportJobState().status).toBe("idle");
  });
});

describe("folder watch", () => {
  const mountSync = (props: { enabled: boolean; folderPath: string }) => {
    const statuses: string[] = [];
    const synced = vi.fn();
    const hook = renderHook((p: { enabled: boolean; folderPath: string }) => useWikiSync({ ...p, onSynced: synced, onStatus: (m) => statuses.push(m) }), {
      initialProps: props,
    });
    return { hook, statuses, synced };
  };

  beforeEach(() => {
    fakeBridge.on("start_wiki_folder_watch", () => null);
    fakeBridge.on("stop_wiki_folder_watch", () => null);
    fakeBridge.on("list_wiki_folder_paths", () => Object.keys(disk));
  });

  it("turns a burst of change events into one sync and a later change into another", async () => {
    vi.useFakeTimers();
    disk = { "a.md": "one", "b.md": "two" };
    const { hook, statuses, synced } = mountSync({ enabled: true, folderPath: " /w " });
    await vi.advanceTimersByTimeAsync(0);
    expect(fakeBridge.callsOf("start_wiki_folder_watch")).toEqual([{ path: "/w" }]);
    for (let i = 0; i < 10; i++) {
      fakeBridge.fire("wiki-folder-changed", { paths: [i % 2 ? "a.md" : "b.md"] });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(fakeBridge.callsOf("read_wiki_files")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1200);
    await vi.waitFor(() => expect(synced).toHaveBeenCalledTimes(1));
    expect(fakeBridge.callsOf("read_wiki_files")).toEqual([{ path: "/w", relativePaths: ["b.md", "a.md"] }]);
    expect(statuses).toEqual(["Syncing 2 changed file(s)…", "Wiki sync: 2 updated, 0 unchanged, 0 failed"]);

    disk["a.md"] = "three";
    fakeBridge.fire("wiki-folder-changed", { paths: ["a.md"] });
    await vi.advanceTimersByTimeAsync(1200);
    await vi.waitFor(() => expect(synced).toHaveBeenCalledTimes(2));
    expect(statuses.at(-1)).toBe("Wiki sync: 1 updated, 0 unchanged, 0 failed");

    hook.unmount();
    expect(fakeBridge.callsOf("stop_wiki_folder_watch")).toHaveLength(1);
    fakeBridge.fire("wiki-folder-changed", { paths: ["a.md"] });
    await vi.advanceTimersByTimeAsync(5000);
    expect(synced).toHaveBeenCalledTimes(2);
  });

  it("stops the watch when switched off, and reports a failed start", async () => {
    fakeBridge.on("start_wiki_folder_watch", () => {
      throw "Not a directory: /nope";
    });
    const { hook, statuses } = mountSync({ enabled: true, folderPath: "/nope" });
    await vi.waitFor(() => expect(statuses).toEqual(["Not a directory: /nope"]));
    hook.rerender({ enabled: false, folderPath: "/nope" });
    expect(fakeBridge.callsOf("stop_wiki_folder_watch").length).toBeGreaterThanOrEqual(2);
  });

  it("reports a folder that vanished and watches it again once it is back", async () => {
    vi.useFakeTimers();
    const { statuses } = mountSync({ enabled: true, folderPath: "/w" });
    await vi.advanceTimersByTimeAsync(0);
    let present = false;
    fakeBridge.on("list_wiki_folder_paths", () => {
      if (!present) throw "Not a directory: /w";
      return [];
    });
    await vi.advanceTimersByTimeAsync(WIKI_FOLDER_PROBE_MS * 2);
    expect(statuses).toEqual([
      "Wiki folder is no longer available (Not a directory: /w). Imported documents are kept; watching resumes when it is back.",
    ]);
    present = true;
    await vi.advanceTimersByTimeAsync(WIKI_FOLDER_PROBE_MS);
    expect(statuses.at(-1)).toBe("Watching /w again.");
    expect(fakeBridge.callsOf("start_wiki_folder_watch")).toHaveLength(2);
  });
});
