import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, waitInPage } from "../lib/app.js";
import { startModelHub } from "../lib/modelHub.js";

describe("knowledge base from the pages", () => {
  let app;
  let main;
  let hub;
  let wiki;

  before(async () => {
    hub = await startModelHub();
    wiki = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-e2e-wiki-"));
    fs.mkdirSync(path.join(wiki, "notes"));
    fs.writeFileSync(path.join(wiki, "notes", "plan.md"), "# Plan\nTell me about a time.");
    fs.writeFileSync(path.join(wiki, "readme.txt"), "not a note");
    fs.writeFileSync(path.join(path.dirname(wiki), "quorvel-e2e-secret.md"), "SECRET");
    fs.symlinkSync(path.join(path.dirname(wiki), "quorvel-e2e-secret.md"), path.join(wiki, "out.md"));
    app = await launchApp({ env: hub ? { QUORVEL_EMBEDDING_MODEL_URL: hub.url } : {} });
    main = await app.page("main");
  });

  after(async () => {
    await app?.close();
    hub?.server.close();
    fs.rmSync(wiki, { recursive: true, force: true });
    fs.rmSync(path.join(path.dirname(wiki), "quorvel-e2e-secret.md"), { force: true });
  });

  it("ranks thousands of vectors sent through the bridge", async () => {
    const result = await main.evaluate(async () => {
      const query = Array.from({ length: 384 }, (_, i) => Math.sin(i));
      const candidates = Array.from({ length: 3000 }, (_, j) =>
        j === 2100 ? query.slice() : Array.from({ length: 384 }, (_, i) => Math.cos(i * (j + 1))),
      );
      const ranked = await window.__e2e.invoke("search_similar_embeddings", {
        request: { query_embedding: query, candidates, top_k: 3 },
      });
      const refused = await window.__e2e.settle("search_similar_embeddings", {
        request: { query_embedding: query, candidates, top_k: -1 },
      });
      return { ranked, refused };
    });
    assert.equal(result.ranked.indices.length, 3);
    assert.equal(result.ranked.indices[0], 2100);
    assert.ok(Math.abs(result.ranked.scores[0] - 1) < 1e-12);
    assert.equal(result.refused.ok, false);
    assert.equal(
      result.refused.error,
      "invalid args `request` for command `search_similar_embeddings`: invalid value: integer `-1`, expected u64",
    );
  });

  it("lists, reads and watches the wiki folder without leaving it", async () => {
    const listed = await main.evaluate((p) => window.__e2e.invoke("list_wiki_folder_paths", { path: p }), wiki);
    assert.deepEqual(listed, ["notes/plan.md"]);
    const read = await main.evaluate(
      (p) => window.__e2e.invoke("read_wiki_files", { path: p, relativePaths: ["notes/plan.md", "out.md", "../quorvel-e2e-secret.md"] }),
      wiki,
    );
    assert.deepEqual(read, [{ relative_path: "notes/plan.md", content: "# Plan\nTell me about a time." }]);

    await main.evaluate((p) => window.__e2e.invoke("start_wiki_folder_watch", { path: ` ${p} ` }), wiki);
    fs.writeFileSync(path.join(wiki, "notes", "new.md"), "new note");
    await waitInPage(
      main,
      () => window.__e2e.received.some((e) => e.event === "wiki-folder-changed" && e.payload.paths.includes("notes/new.md")),
      undefined,
      20_000,
    );
    await main.evaluate(() => window.__e2e.invoke("stop_wiki_folder_watch"));
  });

  it("embeds texts with the local model fetched from the hub at start-up", async (t) => {
    if (!hub) {
      t.skip("the test model is not built");
      return;
    }
    const vectors = await main.evaluate(() =>
      window.__e2e.invoke("create_local_embeddings", { request: { texts: ["hello world", "Tell me about a time"] } }),
    );
    assert.equal(vectors.length, 2);
    for (const v of vectors) {
      assert.equal(v.length, 384);
      const norm = Math.sqrt(v.reduce((s, x) => s + x * x, 0));
      assert.ok(Math.abs(norm - 1) < 1e-5, `norm ${norm}`);
    }
    // The warm-up downloaded each file once; the call waited for it.
    assert.equal(hub.requests.filter((u) => u === "/model/model.onnx").length, 1);
  });
});
