import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { appBinary, launchApp, waitInPage } from "../lib/app.js";

// The generated test model (built with the unit tests), served by a small
// model hub on 127.0.0.1.
const fixture = path.resolve(path.dirname(appBinary()), "../../tests/unit/rag/model-fixture");

function serveFolder(folder) {
  return new Promise((resolve) => {
    const requests = [];
    const server = http.createServer((req, res) => {
      requests.push(req.url);
      const name = path.basename(decodeURIComponent(req.url));
      const file = path.join(folder, name);
      if (!req.url.startsWith("/model/") || !fs.existsSync(file)) {
        res.writeHead(404).end("not found");
        return;
      }
      const body = fs.readFileSync(file);
      res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" }).end(body);
    });
    server.listen(0, "127.0.0.1", () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}/model` }));
  });
}

describe("knowledge base from the pages", () => {
  let app;
  let main;
  let hub;
  let wiki;

  before(async () => {
    hub = fs.existsSync(path.join(fixture, "model.onnx")) ? await serveFolder(fixture) : null;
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
