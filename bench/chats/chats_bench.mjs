// "All conversations" with a large history, measured on the real app's
// dashboard page over its debugging port:
//   1. first render: from the start of loading "/chats" in the dashboard
//      window to the first conversation cards painted (p50 / p90 over RUNS,
//      after one cold run), beside the same figure for "/responses" (a page
//      that reads no database: the floor of loading any dashboard page);
//   2. search: from typing a title to the matching day's cards painted;
//   3. beside them, in the same run: one SQL round trip from the page (the
//      floor) and reading every conversation with all its messages (the cost
//      of a list that loads everything).
// Prints figures only. Needs tests/e2e/node_modules (npm ci there) and a built
// app (QUORVEL_BIN). BENCH_CONVERSATIONS and BENCH_MESSAGES change the size;
// QUORVEL_BENCH_SMALL=1 makes it 500 / 5,000 (a check that it works).
import { installHelpers, launchApp, waitInPage } from "../../tests/e2e/lib/app.js";
import { percentile, ratio } from "../common/bench.mjs";

const SMALL = process.env.QUORVEL_BENCH_SMALL === "1";
const CONVERSATIONS = Number(process.env.BENCH_CONVERSATIONS ?? (SMALL ? 500 : 5000));
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? (SMALL ? 5000 : 100_000));
const RUNS = Number(process.env.BENCH_RUNS ?? 15);
const DB = "sqlite:quorvel.db";
const HOUR = 3_600_000;

const sorted = (values) => [...values].sort((a, b) => a - b);
const p50 = (values) => percentile(sorted(values), 50);
const fmt = (values) => {
  const s = sorted(values);
  return `p50 ${percentile(s, 50).toFixed(1)} ms   p90 ${percentile(s, 90).toFixed(1)} ms   (n=${s.length})`;
};

/** Inserts the history in multi-row statements from the page, as the app's own SQL would run. */
async function seed(page) {
  const now = Date.now();
  return page.evaluate(
    async ({ db, conversations, messages, now, hour }) => {
      const sql = (query, values) => window.__e2e.invoke("plugin:sql|execute", { db, query, values });
      await window.__e2e.invoke("plugin:sql|load", { db });
      const started = performance.now();
      const perConversation = Math.ceil(messages / conversations);
      const ROWS = 400;
      for (let start = 0; start < conversations; start += ROWS) {
        const values = [];
        const rows = [];
        for (let i = start; i < Math.min(conversations, start + ROWS); i += 1) {
          const t = now - i * hour;
          rows.push("(?, ?, ?, ?)");
          values.push(`conv_${i}`, `Interview ${i} about topic ${i % 50}`, t - hour, t);
        }
        await sql(`INSERT INTO conversations (id, title, created_at, updated_at) VALUES ${rows.join(",")}`, values);
      }
      let written = 0;
      const body = "Tell me how you would design a rate limiter for a public API, with the trade-offs. ".repeat(2);
      let values = [];
      let rows = [];
      const flush = async () => {
        if (rows.length === 0) return;
        await sql(`INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ${rows.join(",")}`, values);
        values = [];
        rows = [];
      };
      await sql("BEGIN IMMEDIATE", []);
      for (let i = 0; i < conversations && written < messages; i += 1) {
        const t = now - i * hour;
        for (let m = 0; m < perConversation && written < messages; m += 1, written += 1) {
          rows.push("(?, ?, ?, ?, ?)");
          // Message times end at the conversation's time, so the triggers keep its order.
          values.push(`msg_${i}_${m}`, `conv_${i}`, m % 2 ? "assistant" : "user", body, t - (perConversation - m) * 1000);
          if (rows.length === 2000) await flush();
        }
      }
      await flush();
      await sql("COMMIT", []);
      return { written, ms: performance.now() - started };
    },
    { db: DB, conversations: CONVERSATIONS, messages: MESSAGES, now, hour: HOUR },
  );
}

/**
 * Loads `route` in the dashboard window and returns the time from the start of
 * the load to `selector` on screen and painted (the document's own clock).
 */
async function timeFreshLoad(page, route, selector) {
  await page.goto(`quorvel://localhost${route}`, { waitUntil: "domcontentloaded" });
  return page.evaluate(async (selector) => {
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelector(selector)) break;
    }
    // The frame after the one that holds the element has painted it.
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now();
  }, selector);
}

/** Types `text` into the search field (as React sees typing) and returns the time until `selector` is painted. */
async function timeSearch(page, text, selector) {
  return page.evaluate(
    async ({ text, selector }) => {
      const field = document.querySelector('input[placeholder="Search conversations..."]');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const t0 = performance.now();
      setValue.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (document.querySelector(selector)) break;
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    },
    { text, selector },
  );
}

async function inPageSql(page, query) {
  return page.evaluate(
    async ({ db, query }) => {
      const t0 = performance.now();
      const rows = await window.__e2e.invoke("plugin:sql|select", { db, query, values: [] });
      return { ms: performance.now() - t0, rows: rows.length };
    },
    { db: DB, query },
  );
}

const app = await launchApp();
try {
  const main = await app.page("main");
  await main.evaluate(() => {
    localStorage.setItem("quorvel_onboarded", "true");
    localStorage.setItem("quorvel_tour_completed", "1");
    localStorage.setItem("quorvel_overlay_tour_completed", "1");
  });
  const seeded = await seed(main);
  console.log(`history: ${CONVERSATIONS} conversations, ${seeded.written} messages (seeded in ${(seeded.ms / 1000).toFixed(1)} s)`);

  // Show the dashboard (a hidden window paints nothing); showing it loads its
  // page again, after which the home page must be up.
  const dashboard = await app.page("dashboard");
  const reloaded = new Promise((resolve) => dashboard.once("framenavigated", resolve));
  await main.evaluate(() => window.__e2e.invoke("open_dashboard", { path: "/dashboard" }));
  await Promise.race([reloaded, new Promise((r) => setTimeout(r, 10_000))]);
  await waitInPage(dashboard, () => document.readyState === "complete" && document.querySelector("nav button"), undefined, 30_000);
  await installHelpers(dashboard);

  const card = '[data-testid="conversation-card"]';
  const responsesReady = '[role="radio"][aria-label="Auto"]';
  const first = [];
  const floorPage = [];
  let cold = 0;
  for (let run = 0; run <= RUNS; run += 1) {
    const ms = await timeFreshLoad(dashboard, "/chats", card);
    if (run === 0) cold = ms;
    else first.push(ms);
    floorPage.push(await timeFreshLoad(dashboard, "/responses", responsesReady));
  }
  await timeFreshLoad(dashboard, "/chats", card);
  await installHelpers(dashboard);
  const shown = await dashboard.evaluate((card) => document.querySelectorAll(card).length, card);

  // A title far down the list: its day's cards appear only through the search.
  const search = [];
  for (let run = 0; run < RUNS; run += 1) {
    const n = Math.floor(CONVERSATIONS * 0.8) + ((run * 37) % Math.floor(CONVERSATIONS * 0.2));
    search.push(await timeSearch(dashboard, `interview ${n} `, `[aria-label="Interview ${n} about topic ${n % 50}"]`));
    await timeSearch(dashboard, "", `${card}[aria-label="Interview 0 about topic 0"]`);
  }

  const floor = [];
  for (let run = 0; run < RUNS; run += 1) floor.push((await inPageSql(dashboard, "SELECT 1 AS one")).ms);
  // The statements the page sends: its first page of rows, and the titles a search reads.
  const firstPageSql = [];
  const titlesSql = [];
  for (let run = 0; run < RUNS; run += 1) {
    firstPageSql.push(
      (
        await inPageSql(
          dashboard,
          "SELECT c.id, c.title, c.created_at, c.updated_at, (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count FROM conversations c ORDER BY c.updated_at DESC, c.id LIMIT 51 OFFSET 0",
        )
      ).ms,
    );
    titlesSql.push((await inPageSql(dashboard, "SELECT id, title, updated_at FROM conversations ORDER BY updated_at DESC, id")).ms);
  }
  const everything = [];
  let everythingRows = 0;
  for (let run = 0; run < 3; run += 1) {
    const conversations = await inPageSql(dashboard, "SELECT * FROM conversations ORDER BY updated_at DESC");
    const messages = await inPageSql(dashboard, "SELECT * FROM messages ORDER BY conversation_id, timestamp");
    everything.push(conversations.ms + messages.ms);
    everythingRows = conversations.rows + messages.rows;
  }

  console.log(`first render of "All conversations" from the start of the page load (${shown} cards on the first page):`);
  console.log(`  cold (first load)                    ${cold.toFixed(1)} ms`);
  console.log(`  warm                                 ${fmt(first)}   target < 300 ms`);
  console.log(`  "/responses" (no database, floor)    ${fmt(floorPage)}   warm / floor p50 ${ratio(p50(first), p50(floorPage))}`);
  console.log(`search to the matching day painted    ${fmt(search)}`);
  console.log("beside them, from the same page:");
  console.log(`  one SQL round trip (floor)           ${fmt(floor)}`);
  console.log(`  the list's first page of rows        ${fmt(firstPageSql)}   ${ratio(p50(firstPageSql), p50(floor))} the floor`);
  console.log(`  the titles a search reads            ${fmt(titlesSql)}   ${ratio(p50(titlesSql), p50(floor))} the floor`);
  console.log(`  reading everything (${everythingRows} rows, as a list without pages would)  ${fmt(everything)}`);
} finally {
  await app.close();
}
