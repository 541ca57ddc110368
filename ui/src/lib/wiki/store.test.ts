import { beforeEach, describe, expect, it, vi } from "vitest";
import { getInterviewSettings, updateInterviewSettings } from "@/lib/database/interview-settings";
import {
  deleteWikiDocument,
  getAllWikiDocuments,
  getWikiChunkCount,
  getWikiChunks,
} from "@/lib/database/wiki-documents";
import {
  embedTexts,
  ensureLocalEmbeddingModel,
  LOCAL_MODEL_DOWNLOAD_MESSAGE,
} from "@/lib/embeddings/embedTexts";
import { LOCAL_EMBEDDING_MODEL } from "@/lib/embeddings/engines";
import { hashContent } from "@/lib/wiki/hash";
import { findWikiIndexDocument, getWikiIndexRoutingPrompt } from "@/lib/wiki/indexDocument";
import { embedAndStoreChunks, ingestWikiDocument, ingestWikiDocumentBySource } from "@/lib/wiki/ingest";
import { searchWikiForQuery } from "@/lib/wiki/search";
import { fakeBridge } from "@/test/bridge-fake";
import type { SqlFake } from "@/test/sql-fake";
import { installWikiCommands, installWikiTestCore } from "@/test/wiki-core-fake";

let sql: SqlFake;
let embedded: ReturnType<typeof installWikiCommands>;

beforeEach(async () => {
  ({ sql, embedded } = await installWikiTestCore());
});

const chunkTexts = (documentId: number) =>
  sql.rows<{ text: string }>("SELECT text FROM wiki_chunks WHERE document_id = ? ORDER BY chunk_index", [documentId]).map((r) => r.text);

describe("interview settings", () => {
  it("trims texts, changes only the given fields and recreates a missing row with the defaults", async () => {
    sql.db.run("UPDATE interview_settings SET embedding_model = 'text-embedding-3-small'");
    expect(await updateInterviewSettings({ wikiSyncPath: "  /home/me/wiki  " })).toEqual({
      ragEnabled: true,
      embeddingModel: "text-embedding-3-small",
      wikiSyncPath: "/home/me/wiki",
      wikiSyncEnabled: false,
    });
    expect(await updateInterviewSettings({ ragEnabled: false })).toMatchObject({ ragEnabled: false, wikiSyncPath: "/home/me/wiki" });
    expect(await updateInterviewSettings({ wikiSyncPath: "" })).toMatchObject({ wikiSyncPath: "", ragEnabled: false });
    sql.db.run("DELETE FROM interview_settings");
    expect(await getInterviewSettings()).toEqual({
      ragEnabled: true,
      embeddingModel: LOCAL_EMBEDDING_MODEL,
      wikiSyncPath: "",
      wikiSyncEnabled: false,
    });
  });

  it("reading writes nothing while the row exists, and creates it once when it is missing", async () => {
    const writes = () => sql.log.filter((s) => !/^\s*SELECT\b/i.test(s.query)).map((s) => s.query);
    sql.log.length = 0;
    await getInterviewSettings();
    await getInterviewSettings();
    expect(writes()).toEqual([]);
    sql.db.run("DELETE FROM interview_settings");
    expect((await getInterviewSettings()).ragEnabled).toBe(true);
    await getInterviewSettings();
    expect(writes()).toEqual([expect.stringMatching(/^INSERT OR IGNORE INTO interview_settings/)]);
    expect(sql.rows("SELECT id FROM interview_settings")).toEqual([{ id: 1 }]);
  });
});

describe("local embedding engine", () => {
  it("calls nothing for no texts and shows the download message once per readiness request", async () => {
    fakeBridge.calls = [];
    expect(await embedTexts([], LOCAL_EMBEDDING_MODEL)).toEqual([]);
    expect(fakeBridge.calls).toHaveLength(0);
    const progress: string[] = [];
    await embedTexts(["a"], LOCAL_EMBEDDING_MODEL, (m) => progress.push(m));
    await embedTexts(["b"], "local:x", (m) => progress.push(m));
    expect(progress).toEqual([LOCAL_MODEL_DOWNLOAD_MESSAGE]);
    expect(fakeBridge.callsOf("ensure_local_embedding_model")).toHaveLength(1);
    expect(fakeBridge.callsOf("create_local_embeddings")).toEqual([{ request: { texts: ["a"] } }, { request: { texts: ["b"] } }]);
  });

  it("a failed first readiness check is asked again by a later call", async () => {
    let online = false;
    fakeBridge.on("ensure_local_embedding_model", () => {
      if (!online) throw "Failed to load local embedding model: offline";
      return null;
    });
    const both = [ensureLocalEmbeddingModel(), ensureLocalEmbeddingModel()];
    for (const attempt of both) await expect(attempt).rejects.toBe("Failed to load local embedding model: offline");
    expect(fakeBridge.callsOf("ensure_local_embedding_model")).toHaveLength(1);
    online = true;
    await expect(embedTexts(["hello"], LOCAL_EMBEDDING_MODEL)).resolves.toHaveLength(1);
    await ensureLocalEmbeddingModel();
    expect(fakeBridge.callsOf("ensure_local_embedding_model")).toHaveLength(2);
  });

  it("sends other model names to the AI service", async () => {
    const vectors = await embedTexts(["x", "y"], "text-embedding-3-small");
    expect(vectors.map((v) => v.length)).toEqual([1536, 1536]);
    expect(fakeBridge.callsOf("embeddings_via_backend")).toEqual([{ texts: ["x", "y"], model: "text-embedding-3-small" }]);
  });
});

describe("wiki import by source", () => {
  it("imports, skips unchanged text (also with surrounding white space) and re-embeds changed text", async () => {
    const first = await ingestWikiDocumentBySource("plan", "notes/plan.md", "# Plan\nShip it.\n");
    expect(first).toMatchObject({ chunkCount: 1, skipped: false });
    const [doc] = await getAllWikiDocuments();
    expect(doc).toMatchObject({ title: "plan", source_name: "notes/plan.md", content: "# Plan\nShip it." });
    expect(doc!.content_hash).toBe(hashContent("# Plan\nShip it."));
    const stored = sql.rows<{ embedding: string }>("SELECT embedding FROM wiki_chunks")[0]!;
    expect(JSON.parse(stored.embedding)).toHaveLength(384);

    const again = await ingestWikiDocumentBySource("plan", "notes/plan.md", "# Plan\nShip it.\n");
    expect(again).toEqual({ documentId: first.documentId, chunkCount: 0, skipped: true });
    expect(embedded.localTexts).toHaveLength(1);

    const changed = await ingestWikiDocumentBySource("Plan B", " notes/plan.md ", "# Plan\nShip it twice.");
    expect(changed).toMatchObject({ documentId: first.documentId, chunkCount: 1, skipped: false });
    expect(chunkTexts(first.documentId)).toEqual(["# Plan\nShip it twice."]);
    expect((await getAllWikiDocuments()).map((d) => d.title)).toEqual(["Plan B"]);
  });

  it("re-embeds unchanged text once the engine was switched", async () => {
    await ingestWikiDocumentBySource("plan", "plan.md", "text");
    await updateInterviewSettings({ embeddingModel: "text-embedding-3-small" });
    expect((await ingestWikiDocumentBySource("plan", "plan.md", "text")).skipped).toBe(false);
    expect(embedded.cloudTexts).toEqual([["text"]]);
    expect((await ingestWikiDocumentBySource("plan", "plan.md", "text")).skipped).toBe(true);
  });

  it("a failure half-way leaves the previous text and chunks", async () => {
    const long = "a".repeat(5000);
    const { documentId } = await ingestWikiDocumentBySource("doc", "doc.md", long);
    const before = chunkTexts(documentId);
    expect(before).toHaveLength(3);

    sql.failWhen((q, v) => q.startsWith("INSERT INTO wiki_chunks") && v[1] === 1);
    await expect(ingestWikiDocumentBySource("doc", "doc.md", "b".repeat(5000))).rejects.toMatch(/injected failure/);
    expect(chunkTexts(documentId)).toEqual(before);
    expect((await getAllWikiDocuments())[0]!.content).toBe(long);

    fakeBridge.on("create_local_embeddings", () => {
      throw "Local embedding failed: boom";
    });
    await expect(ingestWikiDocumentBySource("doc", "doc.md", "c")).rejects.toBe("Local embedding failed: boom");
    expect(chunkTexts(documentId)).toEqual(before);
    // The document is still recognised as changed next time.
    embedded = installWikiCommands(fakeBridge);
    expect((await ingestWikiDocumentBySource("doc", "doc.md", "c")).skipped).toBe(false);
  });

  it("a new file whose embedding fails leaves no document behind", async () => {
    fakeBridge.on("create_local_embeddings", () => {
      throw "Local embedding model is unavailable";
    });
    await expect(ingestWikiDocumentBySource("n", "n.md", "text")).rejects.toBe("Local embedding model is unavailable");
    expect(await getAllWikiDocuments()).toEqual([]);
  });

  it("two imports of one file at once leave one document with whole chunks", async () => {
    await Promise.all([
      ingestWikiDocumentBySource("x", "x.md", "a".repeat(4000)),
      ingestWikiDocumentBySource("x", "x.md", "b".repeat(2500)),
    ]);
    const docs = await getAllWikiDocuments();
    expect(docs).toHaveLength(1);
    expect(chunkTexts(docs[0]!.id).join("")[0]).toBe(docs[0]!.content[0]);
    expect(chunkTexts(docs[0]!.id)).toHaveLength(2);
  });
});

describe("documents added by hand and chunk storage", () => {
  it("embeds in batches of 16 with progress and yields between batches", async () => {
    const progress: string[] = [];
    const { documentId } = await ingestWikiDocument({ title: "Big", content: "x".repeat(1800 * 20) });
    expect(documentId).toBeGreaterThan(0);
    const count = await embedAndStoreChunks(documentId, "y".repeat(1800 * 20), LOCAL_EMBEDDING_MODEL, (m) => progress.push(m));
    expect(count).toBe(20);
    expect(progress.filter((m) => m.startsWith("Embedding"))).toEqual([
      "Embedding chunks 1–16 of 20…",
      "Embedding chunks 17–20 of 20…",
    ]);
    expect(embedded.localTexts.slice(-2).map((t) => t.length)).toEqual([16, 4]);
    expect(await getWikiChunkCount()).toBe(20);
  });

  it("refuses empty text and a vector count that does not match", async () => {
    const { documentId } = await ingestWikiDocument({ title: "T", content: "x" });
    await expect(embedAndStoreChunks(documentId, " \n ", LOCAL_EMBEDDING_MODEL)).rejects.toThrow(
      "No text chunks were generated from this document",
    );
    fakeBridge.on("create_local_embeddings", () => [[1, 2]]);
    await expect(embedAndStoreChunks(documentId, "a".repeat(2500), LOCAL_EMBEDDING_MODEL)).rejects.toThrow(
      "Embedding count did not match chunk count",
    );
    expect(chunkTexts(documentId)).toEqual(["x"]);
  });

  it("makes a new document every time; a failed embedding leaves the document without chunks", async () => {
    await ingestWikiDocument({ title: "Same", sourceName: "s.md", content: "one" });
    fakeBridge.on("create_local_embeddings", () => {
      throw "Local embedding failed: x";
    });
    await expect(ingestWikiDocument({ title: "Same", sourceName: "s.md", content: "two" })).rejects.toBe("Local embedding failed: x");
    const docs = await getAllWikiDocuments();
    expect(docs).toHaveLength(2);
    expect(await getWikiChunks(docs.find((d) => d.content === "two")!.id)).toEqual([]);
    await expect(ingestWikiDocument({ title: " ", content: "x" })).rejects.toThrow("Document title cannot be empty");
  });

  it("deletes a document with its chunks and reports a missing one", async () => {
    const { documentId } = await ingestWikiDocument({ title: "T", content: "a".repeat(3000) });
    await deleteWikiDocument(documentId);
    expect(await getWikiChunkCount()).toBe(0);
    await expect(deleteWikiDocument(documentId)).rejects.toThrow("Wiki document not found");
  });
});

describe("search", () => {
  it("fuses vector and keyword rankings with at most two hits per document", async () => {
    await ingestWikiDocumentBySource("kafka", "projects/kafka.md", "We ran Kafka streams for payments.");
    await ingestWikiDocumentBySource("acme", "jobs/acme.md", "Acme builds rockets. I led the AWS migration at Acme.");
    const long = Array.from({ length: 30 }, (_, i) => `Section ${i} about gardening and soil. `.padEnd(1800, "z")).join("");
    const garden = await ingestWikiDocumentBySource("garden", "garden.md", long);
    expect(garden.chunkCount).toBeGreaterThan(20);

    const hits = await searchWikiForQuery("Tell me about the AWS migration");
    expect(hits[0]).toMatchObject({ documentTitle: "acme" });
    expect(hits.filter((h) => h.documentTitle === "garden")).toHaveLength(2);
    expect(hits.length).toBeLessThanOrEqual(8);
    for (const hit of hits) expect(hit.score).toBeGreaterThan(1 / 81);

    const only = await searchWikiForQuery("gardening soil", { documentId: garden.documentId });
    expect(only).toHaveLength(2);
    expect(only.every((h) => h.documentId === garden.documentId)).toBe(true);
  });

  it("switched off, blank or over an empty wiki it returns nothing and asks the core nothing", async () => {
    expect(await searchWikiForQuery("anything")).toEqual([]);
    await ingestWikiDocument({ title: "t", content: "text" });
    fakeBridge.calls = [];
    expect(await searchWikiForQuery("   ")).toEqual([]);
    await updateInterviewSettings({ ragEnabled: false });
    expect(await searchWikiForQuery("text")).toEqual([]);
    expect(fakeBridge.calls.filter((c) => !c.command.startsWith("plugin:sql"))).toEqual([]);
  });

  it("after an engine switch without re-import every vector scores 0 and keywords still rank", async () => {
    await ingestWikiDocumentBySource("zeta", "zeta.md", "nothing here");
    await ingestWikiDocumentBySource("kafka", "kafka.md", "streams");
    await updateInterviewSettings({ embeddingModel: "text-embedding-3-small" });
    const hits = await searchWikiForQuery("kafka please");
    expect(hits.map((h) => h.documentTitle)).toEqual(["kafka", "zeta"]);
    const similarity = fakeBridge.callsOf("search_similar_embeddings")[0]!.request as { query_embedding: number[]; top_k: number };
    expect(similarity.query_embedding).toHaveLength(1536);
    expect(similarity.top_k).toBe(20);
  });

  it("an alias from the index document lifts the page it names", async () => {
    await ingestWikiDocumentBySource("_index", "_index.md", "| [Rocket](jobs/acme.md) | job | rkt |");
    await ingestWikiDocumentBySource("other", "other.md", "Other notes.");
    await ingestWikiDocumentBySource("acme", "jobs/acme.md", "Acme notes.");
    // Vector: _index, then the rest in storage order (score 0); keywords: acme by its alias, then _index.
    expect((await searchWikiForQuery("rkt")).map((h) => h.documentTitle)).toEqual(["_index", "acme", "other"]);
  });

  it("reads the vectors once and again only after the stored chunks change", async () => {
    await ingestWikiDocumentBySource("kafka", "kafka.md", "streams and kafka");
    const vectorReads = () => sql.log.filter((s) => s.query.includes("c.embedding")).length;
    await searchWikiForQuery("kafka");
    await searchWikiForQuery("streams");
    expect(vectorReads()).toBe(1);
    await ingestWikiDocumentBySource("kafka", "kafka.md", "zebra crossings");
    expect((await searchWikiForQuery("zebra"))[0]!.text).toBe("zebra crossings");
    expect(vectorReads()).toBe(2);
    // Another window deletes the document: the next search sees it.
    sql.db.run("DELETE FROM wiki_chunks");
    expect(await searchWikiForQuery("zebra")).toEqual([]);
  });

  it("a stored vector that is not JSON fails the search", async () => {
    await ingestWikiDocument({ title: "t", content: "text" });
    sql.db.run("UPDATE wiki_chunks SET embedding = 'nope'");
    await expect(searchWikiForQuery("text")).rejects.toThrow();
  });
});

describe("routing map", () => {
  it.each([
    ["_index.md before index.md and any other", [[1, "_index.md", "a", "2020"], [2, "index.md", "b", "2024"], [3, "n/INDEX.md", "c", "2025"]], 1],
    ["of two exact ones, the first stored", [[5, "_index.md", "a", "2024"], [3, "_index.md", "b", "2020"]], 3],
    ["index.md before a more recent one named like it", [[1, "index.md", "a", "2020"], [2, "a/_index.md", "b", "2025"]], 1],
    ["else the most recently updated named like one", [[1, "a/index.md", "a", "2020"], [2, "b\\INDEX.MD", "b", "2024"], [3, "my_index.md", "c", "2025"]], 2],
    ["updated together, the higher id", [[1, "a/index.md", "a", "2024"], [2, "b/index.md", "b", "2024"]], 2],
    ["the title counts only without a source name", [[1, "", "Index.md", "2020"], [2, "other.md", "index.md", "2024"]], 1],
    ["none", [[1, "notes.md", "index", "2024"], [2, "index.markdown", "x", "2024"]], null],
  ] as const)("the index document: %s", async (_what, docs, expected) => {
    sql.db.run("DELETE FROM wiki_documents");
    for (const [id, source, title, updated] of docs) {
      sql.db.run(
        "INSERT INTO wiki_documents (id, title, source_name, content, content_hash, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        [id, title, source, `content ${id}`, `h${id}`, updated],
      );
    }
    const found = await findWikiIndexDocument();
    expect(found?.id ?? null).toBe(expected);
    if (found) expect(found.content).toBe(`content ${expected}`);
  });

  it("is empty without an index, built from it, and rebuilt when its hash changes", async () => {
    expect(await getWikiIndexRoutingPrompt()).toBe("");
    await ingestWikiDocumentBySource("index", "wiki/index.md", "| [A](a.md) | x | alpha |");
    const first = await getWikiIndexRoutingPrompt();
    expect(first).toContain("- A → a.md (also: a, a, alpha)");
    const selects = sql.log.length;
    expect(await getWikiIndexRoutingPrompt()).toBe(first);
    // The cached text is reused: only the index lookup ran again.
    expect(sql.log.slice(selects).every((s) => s.query.startsWith("SELECT"))).toBe(true);

    // Another window changes the index: the hash differs, so the map follows.
    sql.db.run("UPDATE wiki_documents SET content = '| [B](b.md) | x | beta |', content_hash = 'hchanged'");
    expect(await getWikiIndexRoutingPrompt()).toContain("- B → b.md (also: b, b, beta)");
    vi.restoreAllMocks();
  });
});
