// Wiki figures, measured in the real app's pages:
//   retrieval for one typed question over 2,000 and 10,000 stored chunks, step
//   by step as the page times them (candidates: the first question reads and
//   parses every vector, later ones check that the kept ones are current;
//   query embedding; ranking in the core; keywords and fusion), beside a plain
//   read of the same rows without vectors; import throughput of a 500-file folder through the
//   Wiki page with the generated local model, beside the model's own rate over
//   the same chunks, and the longest task the page ran meanwhile.
// Needs tests/e2e/node_modules, a built app (QUORVEL_BIN), the stand-in
// (QUORVEL_STANDIN_BIN) and the generated test model (built with the tests).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchApp, sqlInPage as sql, waitInPage } from "../../tests/e2e/lib/app.js";
import { startModelHub } from "../../tests/e2e/lib/modelHub.js";
import { launchStandin } from "../../tests/e2e/lib/standin.js";
import { median } from "../common/bench.mjs";

// QUORVEL_BENCH_SMALL=1: a run of seconds that only shows the benchmark still works.
const SMALL = process.env.QUORVEL_BENCH_SMALL === "1";
const QUESTIONS = Number(process.env.BENCH_QUESTIONS ?? (SMALL ? 2 : 9));
const FILES = Number(process.env.BENCH_FILES ?? (SMALL ? 20 : 500));
const SIZES = SMALL ? [200] : [2_000, 10_000];
const STEPS = ["load", "embed", "vector", "keywords-and-fusion", "total"];
const WORDS = "ledger kafka settlement migration payments latency rollout incident design review mentoring budget hiring platform queue replica shard cache index schema".split(" ");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (x) => `${x.toFixed(1)} ms`;

function prose(seed, length) {
  let out = "";
  let x = seed;
  while (out.length < length) {
    x = (x * 1103515245 + 12345) % 2147483648;
    out += WORDS[x % WORDS.length] + (x % 7 === 0 ? ". " : " ");
  }
  return out.slice(0, length);
}

function unitVector(seed) {
  const v = new Array(384);
  let x = seed + 1;
  let norm = 0;
  for (let i = 0; i < 384; i++) {
    x = (x * 16807) % 2147483647;
    v[i] = Math.fround(x / 2147483647 - 0.5);
    norm += v[i] * v[i];
  }
  norm = Math.sqrt(norm);
  return v.map((c) => Math.fround(c / norm));
}

/** Adds documents of 20 chunks each until the wiki holds `total` chunks. */
async function fillChunks(page, total) {
  const [{ n }] = await sql(page, "select", "SELECT COUNT(*) AS n FROM wiki_chunks");
  for (let made = n; made < total; ) {
    const doc = Math.floor(made / 20);
    const inserted = await sql(page, "execute", "INSERT INTO wiki_documents (title, source_name, content, content_hash) VALUES (?, ?, ?, ?)", [
      `Note ${doc}`,
      `notes/note-${doc}.md`,
      prose(doc, 400),
      `h${doc.toString(16)}`,
    ]);
    const docId = Array.isArray(inserted) ? inserted[1] : inserted.lastInsertId;
    const rows = [];
    const values = [];
    for (let i = 0; i < 20 && made < total; i++, made++) {
      rows.push("(?, ?, ?, ?)");
      values.push(docId, i, prose(made, 2000), JSON.stringify(unitVector(made)));
    }
    await sql(page, "execute", `INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES ${rows.join(", ")}`, values);
  }
}

// The overlay takes one question per 600 ms (a guard against double sends):
// a question typed sooner after the last one is dropped.
const SUBMIT_GAP_MS = 650;
let lastAsked = 0;

async function askAndTime(main, question) {
  const field = '[placeholder="Ask me anything..."]';
  await sleep(Math.max(0, lastAsked + SUBMIT_GAP_MS - Date.now()));
  await main.evaluate(() => performance.clearMeasures());
  await main.click(field, { clickCount: 3 });
  await main.type(field, question);
  await main.keyboard.press("Enter");
  lastAsked = Date.now();
  await waitInPage(main, () => performance.getEntriesByName("wiki-search:total").length > 0, undefined, 60_000);
  await waitInPage(main, () => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes("Noted."), undefined, 60_000);
  return main.evaluate((steps) => Object.fromEntries(steps.map((s) => [s, performance.getEntriesByName(`wiki-search:${s}`)[0]?.duration ?? NaN])), STEPS);
}

/** One ranking call with `size` random vectors made in the page: what the bridge alone costs. */
async function bridgeFloor(main, size) {
  return main.evaluate(async (size) => {
    const vec = (s) => {
      const v = [];
      let x = s + 1;
      for (let i = 0; i < 384; i++) {
        x = (x * 16807) % 2147483647;
        v.push(Number(Math.fround(x / 2147483647 - 0.5).toPrecision(9)));
      }
      return v;
    };
    const candidates = Array.from({ length: size }, (_, j) => vec(j));
    const args = { request: { query_embedding: vec(-1), candidates, top_k: 20 } };
    const times = [];
    const stringify = [];
    for (let k = 0; k < 3; k++) {
      let t = performance.now();
      const text = JSON.stringify(args);
      stringify.push(performance.now() - t);
      t = performance.now();
      await window.__e2e.invoke("search_similar_embeddings", args);
      times.push(performance.now() - t);
      if (k === 0) window.__benchArgsMb = text.length / 1e6;
    }
    const mid = (xs) => xs.sort((a, b) => a - b)[1];
    return { call: mid(times), stringify: mid(stringify), mb: window.__benchArgsMb };
  }, size);
}

async function plainRead(main) {
  return main.evaluate(async (db) => {
    const t0 = performance.now();
    await window.__e2e.invoke("plugin:sql|select", {
      db,
      query: "SELECT c.id, c.document_id, c.chunk_index, c.text, d.title AS document_title, d.source_name FROM wiki_chunks c JOIN wiki_documents d ON d.id = c.document_id ORDER BY c.id",
      values: [],
    });
    return performance.now() - t0;
  }, "sqlite:quorvel.db");
}

const hub = await startModelHub();
if (!hub) {
  console.error("The generated test model is missing: build the tests first (tests/unit/rag/model-fixture).");
  process.exit(1);
}
const standin = await launchStandin({ key: "bench-key" });
const app = await launchApp({
  env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "bench-key", QUORVEL_EMBEDDING_MODEL_URL: hub.url },
});
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-wiki-bench-"));
try {
  let main = await app.page("main");
  await main.evaluate(() => {
    localStorage.setItem("quorvel_onboarded", "true");
    localStorage.setItem("quorvel_tour_completed", "1");
    localStorage.setItem("quorvel_overlay_tour_completed", "1");
  });
  await sql(main, "execute", "UPDATE interview_settings SET embedding_model = ?, rag_enabled = 1 WHERE id = 1", ["sentence-transformers/all-MiniLM-L6-v2"]);
  await (await app.page("dashboard")).reload();
  await main.reload();
  main = await app.page("main");
  await standin.script("POST", "/v1/chat/completions", { sse: ["Noted."] });
  await main.waitForSelector('[placeholder="Ask me anything..."]', { visible: true, timeout: 30_000 });
  await askAndTime(main, "warm up the model"); // the first local embedding loads the model

  console.log("Retrieval for one typed question (median of %d, as the page times it):", QUESTIONS);
  for (const size of SIZES) {
    await fillChunks(main, size);
    const cold = await askAndTime(main, "What changed in the ledger rollout?");
    const runs = [];
    for (let i = 0; i < QUESTIONS; i++) runs.push(await askAndTime(main, `Tell me about the ${WORDS[i % WORDS.length]} ${WORDS[(i * 3 + 1) % WORDS.length]} work`));
    const m = Object.fromEntries(STEPS.map((s) => [s, median(runs.map((r) => r[s]))]));
    const plain = [];
    for (let i = 0; i < 5; i++) plain.push(await plainRead(main));
    console.log(`  ${size.toLocaleString("en-US")} chunks:`);
    console.log(`    candidates, first question ${ms(cold.load)}   (read and parse every vector; peer: the same rows without vectors ${ms(median(plain))})`);
    console.log(`    candidates, later ones     ${ms(m.load)}   (the kept vectors are still current)`);
    console.log(`    embed the question         ${ms(m.embed)}`);
    console.log(`    rank in the core           ${ms(m.vector)}`);
    console.log(`    keywords and fusion        ${ms(m["keywords-and-fusion"])}`);
    console.log(`    total                      ${ms(m.total)}   without the question's embedding ${ms(m.total - m.embed)}   (aim at 2,000: under 100 ms; first question ${ms(cold.total)})`);
    const floor = await bridgeFloor(main, size);
    console.log(
      `    floor: the same vectors through the bridge to the core, already in the page ${ms(floor.call)} ` +
        `(${floor.mb.toFixed(1)} MB of argument text; turning it into text in the page alone ${ms(floor.stringify)})`,
    );
  }

  // Import: FILES notes of two chunks each under projects/ (the recommended set).
  await sql(main, "execute", "DELETE FROM wiki_chunks");
  await sql(main, "execute", "DELETE FROM wiki_documents");
  const folder = path.join(work, "wiki");
  fs.mkdirSync(path.join(folder, "projects"), { recursive: true });
  for (let i = 0; i < FILES; i++) fs.writeFileSync(path.join(folder, "projects", `p${i}.md`), `# Project ${i}\n\n${prose(i + 7, 3600)}\n`);

  await main.evaluate(() => window.__e2e.invoke("open_dashboard", { path: "wiki" }));
  let dash;
  for (let i = 0; i < 300; i++) {
    dash = await app.page("dashboard");
    if ((await dash.evaluate(() => location.pathname).catch(() => "")) === "/wiki") break;
    await sleep(100);
  }
  await dash.waitForSelector('input[aria-label="Wiki folder"]', { visible: true, timeout: 30_000 });
  await dash.type('input[aria-label="Wiki folder"]', folder);
  await waitInPage(dash, (n) => document.body.innerText.includes(`${n} of ${n} file(s) selected`), FILES, 30_000);
  await dash.evaluate(() => {
    window.__longest = 0;
    window.__longTasks = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        window.__longest = Math.max(window.__longest, e.duration);
        if (e.duration > 100) window.__longTasks += 1;
      }
    }).observe({ entryTypes: ["longtask"] });
    window.__frameGap = 0;
    let last = performance.now();
    const frame = (t) => {
      window.__frameGap = Math.max(window.__frameGap, t - last);
      last = t;
      if (!window.__stopFrames) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const t0 = Date.now();
  await dash.evaluate((n) => [...document.querySelectorAll("button")].find((b) => b.textContent.includes(`Import selected (${n})`)).click(), FILES);
  await waitInPage(dash, () => document.body.innerText.includes("Wiki import finished"), undefined, 600_000);
  const seconds = (Date.now() - t0) / 1000;
  const page = await dash.evaluate(() => {
    window.__stopFrames = true;
    return { longest: window.__longest, over100: window.__longTasks, frameGap: window.__frameGap };
  });
  const [{ n: chunks }] = await sql(main, "select", "SELECT COUNT(*) AS n FROM wiki_chunks");

  // Peer: the same chunk texts through the local model alone, 16 per call.
  const texts = (await sql(main, "select", "SELECT text FROM wiki_chunks ORDER BY id")).map((r) => r.text);
  const modelSeconds = await main.evaluate(async (texts) => {
    const t = performance.now();
    for (let i = 0; i < texts.length; i += 16) await window.__e2e.invoke("create_local_embeddings", { request: { texts: texts.slice(i, i + 16) } });
    return (performance.now() - t) / 1000;
  }, texts);

  console.log(`Import of ${FILES} files (${chunks} chunks) through the Wiki page with the local engine (generated model):`);
  console.log(`  ${seconds.toFixed(1)} s, ${(chunks / seconds).toFixed(0)} chunks/s   (peer: the model alone over the same chunks ${(chunks / modelSeconds).toFixed(0)} chunks/s)`);
  console.log(`  page during the import: longest task ${page.longest.toFixed(0)} ms, tasks over 100 ms: ${page.over100}, longest frame gap ${page.frameGap.toFixed(0)} ms`);
} finally {
  await app.close();
  standin.close();
  hub.server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
