// The knowledge base through the real pages: a wiki folder imported on the
// Wiki page with the generated local model, a file changed on disk and
// re-embedded by the folder watch, an active interview profile, and a typed
// question in the overlay whose answer request at the stand-in AI service
// carries the changed file's excerpt and the profile's block. Last, a résumé
// PDF read on the Interview prep page, in a worker.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { launchApp, sqlInPage as sql, waitInPage } from "../lib/app.js";
import { startModelHub } from "../lib/modelHub.js";
import { launchStandin } from "../lib/standin.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const artifacts = process.env.ARTIFACTS ? path.join(process.env.ARTIFACTS, "e2e") : path.join(root, "build/test-artifacts/e2e");

const LOCAL_MODEL = "sentence-transformers/all-MiniLM-L6-v2";
const PROFILE = "Acme — Staff Engineer";
const CHANGED_FACT = "I rebuilt the Zephyr ledger service so settlement ran in four minutes instead of two hours.";
const QUESTION = "Tell me about the Zephyr ledger at Acme";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `wiki-${name}.png`) });
}

/** Clicks the first element matching `selector` whose text contains `text`. */
async function clickText(page, selector, text, timeout = 15_000) {
  const handle = await page.waitForFunction(
    (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text) && !e.disabled),
    { timeout, polling: 50 },
    selector,
    text,
  );
  await handle.asElement().click();
  await handle.dispose();
}

function waitForText(page, text, timeout = 60_000) {
  return waitInPage(page, (text) => document.body.innerText.includes(text), text, timeout);
}

describe("knowledge base from the Wiki page to the answer", () => {
  let hub;
  let standin;
  let app;
  let main;
  let dashboard;
  let wiki;

  /** Shows the dashboard at `route` (the navigation may reload its page). */
  async function openDashboard(route) {
    await main.evaluate((route) => window.__e2e.invoke("open_dashboard", { path: route }), route);
    const deadline = Date.now() + 20_000;
    for (;;) {
      dashboard = await app.page("dashboard");
      const at = await dashboard.evaluate(() => location.pathname).catch(() => "");
      if (at === `/${route}`) return;
      if (Date.now() > deadline) throw new Error(`dashboard stayed at ${at}`);
      await sleep(100);
    }
  }

  before(async (t) => {
    hub = await startModelHub();
    if (!hub) return;
    wiki = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-e2e-wikipage-"));
    const write = (rel, text) => {
      fs.mkdirSync(path.dirname(path.join(wiki, rel)), { recursive: true });
      fs.writeFileSync(path.join(wiki, rel), text);
    };
    write("_index.md", "# Wiki\n\n| Page | Kind | Aliases |\n|---|---|---|\n| [Acme](jobs/acme.md) | job | acme corp, zephyr |\n");
    write("jobs/acme.md", "# Acme\n\nStaff engineer on payments. I owned the settlement batch.\n");
    write("projects/kafka.md", "# Kafka\n\nMoved the event bus to Kafka with exactly-once sinks.\n");
    write("notes/misc.md", "# Misc\n\nNot part of the prep set.\n");

    standin = await launchStandin({ key: "e2e-key" });
    app = await launchApp({
      env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "e2e-key", QUORVEL_EMBEDDING_MODEL_URL: hub.url },
    });
    main = await app.page("main");
    // Past the first-run wizard and the product tours; the dashboard starts again with that.
    await main.evaluate(() => {
      localStorage.setItem("quorvel_onboarded", "true");
      localStorage.setItem("quorvel_tour_completed", "1");
      localStorage.setItem("quorvel_overlay_tour_completed", "1");
    });
    await (await app.page("dashboard")).reload();
    await main.reload();
    main = await app.page("main");
  });

  after(async () => {
    await app?.close();
    standin?.close();
    hub?.server.close();
    if (wiki) fs.rmSync(wiki, { recursive: true, force: true });
  });

  it("imports the recommended files of a folder with the local model", async (t) => {
    if (!hub) return t.skip("the test model is not built");
    await openDashboard("wiki");

    // The schema starts on the cloud engine: choose the local one.
    await dashboard.waitForSelector('[data-slot="wiki-add-document"] [role="combobox"]', { visible: true });
    await dashboard.click('[data-slot="wiki-add-document"] [role="combobox"]');
    await clickText(dashboard, '[role="option"]', "Local MiniLM-L6-v2");
    await waitInPage(dashboard, () => document.body.innerText.includes("Embedding model"));

    await dashboard.type('input[aria-label="Wiki folder"]', wiki);
    await waitForText(dashboard, "3 of 4 file(s) selected", 20_000);
    await shot(dashboard, "1-tree");
    await clickText(dashboard, "button", "Import selected (3)");
    await waitForText(dashboard, "Wiki import finished", 120_000);
    await waitForText(dashboard, "Imported 3, skipped 0, failed 0, 3 chunks embedded.");
    await waitForText(dashboard, "_index.md loaded");
    await shot(dashboard, "2-imported");

    const [settings] = await sql(dashboard, "select", "SELECT embedding_model, wiki_sync_path FROM interview_settings WHERE id = 1");
    assert.deepEqual(settings, { embedding_model: LOCAL_MODEL, wiki_sync_path: wiki });
    const docs = await sql(dashboard, "select", "SELECT source_name FROM wiki_documents ORDER BY source_name");
    assert.deepEqual(docs.map((d) => d.source_name), ["_index.md", "jobs/acme.md", "projects/kafka.md"]);
    const chunks = await sql(dashboard, "select", "SELECT embedding FROM wiki_chunks");
    for (const c of chunks) assert.equal(JSON.parse(c.embedding).length, 384);
    // The model was fetched once from the hub.
    assert.equal(hub.requests.filter((u) => u === "/model/model.onnx").length, 1);
  });

  it("re-embeds a file changed on disk while the folder is watched", async (t) => {
    if (!hub) return t.skip("the test model is not built");
    await clickText(dashboard, "label", "Watch folder");
    await waitInPage(dashboard, () => document.querySelector('[role="switch"][aria-checked="true"]') !== null);
    // The watch starts as the switch is saved; a change made before it is up is written again.
    let synced = false;
    for (let attempt = 0; attempt < 4 && !synced; attempt++) {
      fs.writeFileSync(path.join(wiki, "jobs", "acme.md"), `# Acme\n\nStaff engineer on payments. ${CHANGED_FACT}\n`);
      synced = await waitForText(dashboard, "Wiki sync: 1 updated, 0 unchanged, 0 failed", 8_000).then(
        () => true,
        () => false,
      );
    }
    assert.ok(synced, "the watch re-imported the changed file");
    const rows = await sql(
      dashboard,
      "select",
      "SELECT c.text FROM wiki_chunks c JOIN wiki_documents d ON d.id = c.document_id WHERE d.source_name = 'jobs/acme.md'",
    );
    assert.equal(rows.length, 1);
    assert.ok(rows[0].text.includes(CHANGED_FACT));
    await shot(dashboard, "3-synced");
  });

  it("a typed question's answer request carries the changed excerpt and the active profile", async (t) => {
    if (!hub) return t.skip("the test model is not built");
    await openDashboard("context-profiles");
    await dashboard.waitForSelector('input[aria-label="Profile name"]', { visible: true });
    await dashboard.type('input[aria-label="Profile name"]', PROFILE);
    await clickText(dashboard, "button", "Create & Activate");
    await waitForText(dashboard, `${PROFILE} is active`);
    await shot(dashboard, "4-profile");
    // A small profile would go into the prompt whole, without retrieval; this one is delivered by retrieval.
    await sql(dashboard, "execute", "UPDATE context_profiles SET context_strategy = 'rag' WHERE name = ?", [PROFILE]);

    await standin.reset();
    await standin.script("POST", "/v1/chat/completions", { sse: ["I rebuilt ", "the ledger."], delay_ms: 5 });
    const field = '[placeholder="Ask me anything..."]';
    await main.waitForSelector(field, { visible: true, timeout: 20_000 });
    await main.click(field);
    await main.type(field, QUESTION);
    await main.keyboard.press("Enter");
    await waitInPage(main, () => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes("the ledger."), undefined, 60_000);
    await shot(main, "5-answer");

    const asked = (await standin.requests()).filter((r) => r.method === "POST" && r.path === "/v1/chat/completions");
    assert.equal(asked.length, 1);
    const body = JSON.parse(asked[0].body);
    assert.match(body.cacheable_system, /Personal wiki routing map/);
    assert.match(body.cacheable_system, new RegExp(`Active interview: ${PROFILE}`));
    assert.match(body.cacheable_system, /A large prep document is linked to this profile/);
    assert.match(body.dynamic_system, /^Relevant prep document excerpts \(use silently as factual grounding\):/);
    const excerpt = /\[Prep 1\] acme \(score 0\.0\d\)\n([^]*?)(\n\n\[Prep|$)/.exec(body.dynamic_system);
    assert.ok(excerpt, body.dynamic_system);
    assert.ok(excerpt[1].includes(CHANGED_FACT));
    assert.equal(body.messages.at(-1).content[0].text, QUESTION);
  });

  it("reads a résumé PDF on the Interview prep page in a worker", async (t) => {
    if (!hub) return t.skip("the test model is not built");
    await openDashboard("dashboard/interview-prep");
    const input = await dashboard.waitForSelector('input[type=file][accept=".md,.markdown,.txt,.pdf"]', { timeout: 20_000 });
    await input.uploadFile(path.join(here, "../fixtures/resume.pdf"));
    await waitInPage(
      dashboard,
      () => [...document.querySelectorAll("textarea")].some((t) => t.value === "Jane Doe\n\nKafka migration lead"),
      undefined,
      30_000,
    );
    // pdf.js parsed it in its own worker, started from a blob (the app's scheme refuses worker URLs).
    assert.ok(dashboard.workers().some((w) => w.url().startsWith("blob:")));
    await shot(dashboard, "6-resume");
  });
});
