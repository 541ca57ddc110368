// Shell figures, measured on the real app over its debugging port, each beside
// a peer measured in the same run (QUORVEL_PEER_BIN, bench/shell/blank_window.cpp):
//   cold start to first paint and resident memory of the whole process tree,
//   beside a blank Qt WebEngine window;
//   invoke round trip (sync command, 10,000 calls) and event fan-out to two
//   windows, beside a bare web channel object of the bridge's shape.
// Needs tests/e2e/node_modules (npm ci there) and a built app (QUORVEL_BIN).
import fs from "node:fs";
import { launchApp } from "../../tests/e2e/lib/app.js";
import { percentile, ratio } from "../common/bench.mjs";

const CALLS = Number(process.env.BENCH_CALLS ?? 10_000);
const EVENTS = Number(process.env.BENCH_EVENTS ?? 10_000);
const PEER = process.env.QUORVEL_PEER_BIN;
if (!PEER || !fs.existsSync(PEER)) throw new Error("set QUORVEL_PEER_BIN to the built shell_bench_peer");

function rssKiB(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function childPids(pid) {
  try {
    const out = [];
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const kids = fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (kids) out.push(...kids.split(/\s+/).map(Number));
    }
    return out;
  } catch {
    return [];
  }
}

// Every descendant of `pid` (children, their children, ...): the web engine's
// renderers are children of its zygote, not of the app.
function descendantPids(pid) {
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const kids = childPids(queue.shift());
    out.push(...kids);
    queue.push(...kids);
  }
  return out;
}

// Resident memory of a process and all its descendants, once the pages settled.
async function treeMemory(pid) {
  await new Promise((r) => setTimeout(r, 1500));
  const main = rssKiB(pid) / 1024;
  const helpers = descendantPids(pid);
  const helperMiB = helpers.reduce((sum, p) => sum + rssKiB(p), 0) / 1024;
  return { main, helpers: helpers.length, helperMiB, total: main + helperMiB };
}

/** Wall-clock time of the page's first (contentful) paint. */
function firstPaint(page) {
  return page.evaluate(async () => {
    const deadline = performance.now() + 10_000;
    for (;;) {
      const paints = performance.getEntriesByType("paint");
      const p = paints.find((e) => e.name === "first-contentful-paint") ?? paints.find((e) => e.name === "first-paint");
      if (p) return performance.timeOrigin + p.startTime;
      if (performance.now() > deadline) return performance.timeOrigin + performance.now();
      await new Promise((r) => setTimeout(r, 20));
    }
  });
}

async function anyPage(app) {
  for (;;) {
    for (const target of app.browser.targets()) {
      if (target.type() !== "page") continue;
      const page = await target.page();
      if (page) return page;
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

const pageCount = (app) => app.browser.targets().filter((t) => t.type() === "page").length;

/** Sorted round-trip times of `n` calls after 200 to warm up. */
async function roundTrips(page, n) {
  const times = await page.evaluate(async (n) => {
    const out = new Float64Array(n);
    for (let i = 0; i < 200; i++) await window.__e2e.invoke("get_app_version");
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.__e2e.invoke("get_app_version");
      out[i] = performance.now() - t0;
    }
    return Array.from(out);
  }, n);
  return times.sort((a, b) => a - b);
}

/** `n` "bench-fanout" events sent from the first page, counted on every page. */
async function fanOut(pages, n) {
  for (const page of pages)
    await page.evaluate(async () => {
      window.__bench = { count: 0, inOrder: true, last: -1 };
      const native = await window.__QUORVEL_NATIVE__;
      const onEvent = (event, payload) => {
        if (event !== "bench-fanout") return;
        const seq = payload.seq;
        if (seq !== window.__bench.last + 1) window.__bench.inOrder = false;
        window.__bench.last = seq;
        window.__bench.count++;
        window.__bench.lastAt = performance.timeOrigin + performance.now();
      };
      // The app sends events in batches ([name, payload, ...]); the bare
      // channel one signal per event.
      if (native.eventsFired)
        native.eventsFired.connect((batchJson) => {
          const batch = JSON.parse(batchJson);
          for (let i = 0; i < batch.length; i += 2) onEvent(batch[i], batch[i + 1]);
        });
      else native.eventFired.connect((event, json) => onEvent(event, JSON.parse(json)));
    });
  const startedAt = await pages[0].evaluate((n) => {
    const t = performance.timeOrigin + performance.now();
    for (let i = 0; i < n; i++) window.__e2e.emit("bench-fanout", { seq: i, text: "x".repeat(64) });
    return t;
  }, n);
  const results = [];
  for (const page of pages) {
    await page.waitForFunction((n) => window.__bench.count >= n, { timeout: 120_000, polling: 50 }, n).catch(() => {});
    results.push(await page.evaluate(() => window.__bench));
  }
  const seconds = (Math.max(...results.map((r) => r.lastAt ?? 0)) - startedAt) / 1000;
  return {
    deliveries: (n * pages.length) / seconds,
    events: n / seconds,
    lost: results.map((r) => n - r.count).join("/"),
    inOrder: results.every((r) => r.inOrder),
  };
}

const mib = (m) => `${m.total.toFixed(1)} MiB (main ${m.main.toFixed(1)}, ${m.helpers} helpers ${m.helperMiB.toFixed(1)})`;
const ms = (x) => `${x.toFixed(3)} ms`;

// The app: start-up, memory, round trip, fan-out.
const app = await launchApp({ extraWindows: [] });
let appStart, appInteractive, appMemory, appWindows, appTrips, appFan;
try {
  const main = await app.page("main");
  appStart = (await firstPaint(main)) - app.spawnedAt;
  // Interactive: the question field is there and the database answers the page.
  appInteractive =
    (await main.evaluate(async () => {
      const deadline = performance.now() + 10_000;
      while (!document.querySelector("textarea, input[type='text'], input:not([type])")) {
        if (performance.now() > deadline) break;
        await new Promise((r) => setTimeout(r, 10));
      }
      await window.__e2e.invoke("plugin:sql|load", { db: "sqlite:quorvel.db" });
      await window.__e2e.invoke("plugin:sql|select", {
        db: "sqlite:quorvel.db",
        query: "SELECT COUNT(*) AS n FROM system_prompts",
        values: [],
      });
      return performance.timeOrigin + performance.now();
    })) - app.spawnedAt;
  // The front end may route the dashboard once at start: let the pages settle.
  appMemory = await treeMemory(app.child.pid);
  appWindows = pageCount(app);
  appTrips = await roundTrips(main, CALLS);
  appFan = await fanOut([main, await app.page("dashboard")], EVENTS);
} finally {
  await app.close();
}

// The blank window: start-up and memory.
const blank = await launchApp({ binary: PEER, firstRun: true });
let blankStart, blankMemory;
try {
  blankStart = (await firstPaint(await anyPage(blank))) - blank.spawnedAt;
  blankMemory = await treeMemory(blank.child.pid);
} finally {
  await blank.close();
}

// The bare channel in two windows: round trip and fan-out.
const bare = await launchApp({ binary: PEER, args: ["--channel", "main", "dashboard"], firstRun: true });
let bareTrips, bareFan;
try {
  const main = await bare.page("main");
  bareTrips = await roundTrips(main, CALLS);
  bareFan = await fanOut([main, await bare.page("dashboard")], EVENTS);
} finally {
  await bare.close();
}

console.log(
  `cold start to first paint: app ${appStart.toFixed(0)} ms, blank Qt WebEngine window ${blankStart.toFixed(0)} ms (${ratio(appStart, blankStart)})`,
);
console.log(
  `cold start to interactive overlay (field shown, database answering): app ${appInteractive.toFixed(0)} ms (${ratio(appInteractive, blankStart)} the blank window's first paint)`,
);
console.log(
  `resident memory, whole process tree: app with ${appWindows} windows ${mib(appMemory)}; blank window ${mib(blankMemory)} (${ratio(appMemory.total, blankMemory.total)})`,
);
const trip = (t) => `p50 ${ms(percentile(t, 50))}, p99 ${ms(percentile(t, 99))}, max ${ms(t[t.length - 1])}`;
console.log(
  `invoke round trip (get_app_version, ${CALLS} calls): app ${trip(appTrips)}; bare web channel ${trip(bareTrips)} (p50 ${ratio(percentile(appTrips, 50), percentile(bareTrips, 50))}, p99 ${ratio(percentile(appTrips, 99), percentile(bareTrips, 99))})`,
);
const fan = (f) => `${f.deliveries.toFixed(0)} deliveries/s, ${f.events.toFixed(0)} events/s, lost ${f.lost}, in order ${f.inOrder}`;
console.log(
  `event fan-out (${EVENTS} events to 2 windows): app ${fan(appFan)}; bare web channel ${fan(bareFan)} (app / bare ${ratio(appFan.deliveries, bareFan.deliveries)} of the rate)`,
);
