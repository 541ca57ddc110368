// Shell figures, measured on the real app over its debugging port:
//   cold start to first paint, resident memory, invoke round trip (sync
//   command, 10,000 calls), event fan-out to two windows.
// Needs tests/e2e/node_modules (npm ci there) and a built app (QUORVEL_BIN).
import fs from "node:fs";
import { launchApp } from "../../tests/e2e/lib/app.js";

const CALLS = Number(process.env.BENCH_CALLS ?? 10_000);
const EVENTS = Number(process.env.BENCH_EVENTS ?? 10_000);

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

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const spawnedAt = Date.now();
const app = await launchApp({ extraWindows: [] });
try {
  const main = await app.page("main");
  const firstPaint = await main.evaluate(async () => {
    const deadline = performance.now() + 10_000;
    for (;;) {
      const paints = performance.getEntriesByType("paint");
      const p = paints.find((e) => e.name === "first-contentful-paint") ?? paints.find((e) => e.name === "first-paint");
      if (p) return performance.timeOrigin + p.startTime;
      if (performance.now() > deadline) return performance.timeOrigin + performance.now();
      await new Promise((r) => setTimeout(r, 20));
    }
  });
  console.log(`cold start to first paint: ${(firstPaint - spawnedAt).toFixed(0)} ms`);

  // Interactive: the question field is there and the database answers the page.
  const interactive = await main.evaluate(async () => {
    const deadline = performance.now() + 10_000;
    while (!document.querySelector("textarea, input[type='text'], input:not([type])")) {
      if (performance.now() > deadline) break;
      await new Promise((r) => setTimeout(r, 10));
    }
    await window.__e2e.invoke("plugin:sql|load", { db: "sqlite:quorvel.db" });
    await window.__e2e.invoke("plugin:sql|select", { db: "sqlite:quorvel.db", query: "SELECT COUNT(*) AS n FROM system_prompts", values: [] });
    return performance.timeOrigin + performance.now();
  });
  console.log(`cold start to interactive overlay (field shown, database answering): ${(interactive - spawnedAt).toFixed(0)} ms`);

  // Let the pages settle (the front end may route the dashboard once at start).
  await new Promise((r) => setTimeout(r, 1500));
  const mainRss = rssKiB(app.child.pid);
  const helpers = descendantPids(app.child.pid);
  const helperRss = helpers.reduce((sum, pid) => sum + rssKiB(pid), 0);
  console.log(
    `resident memory: main process ${(mainRss / 1024).toFixed(1)} MiB, ${helpers.length} web helper processes ${(helperRss / 1024).toFixed(1)} MiB, whole tree ${((mainRss + helperRss) / 1024).toFixed(1)} MiB`,
  );

  const times = await main.evaluate(async (n) => {
    const out = new Float64Array(n);
    for (let i = 0; i < 200; i++) await window.__e2e.invoke("get_app_version");
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.__e2e.invoke("get_app_version");
      out[i] = performance.now() - t0;
    }
    return Array.from(out);
  }, CALLS);
  times.sort((a, b) => a - b);
  console.log(
    `invoke round trip (get_app_version, ${CALLS} calls): p50 ${pct(times, 50).toFixed(3)} ms, p99 ${pct(times, 99).toFixed(3)} ms, max ${times[times.length - 1].toFixed(3)} ms`,
  );

  const dashboard = await app.page("dashboard");
  const receivers = [main, dashboard];
  // Count "bench-fanout" events as they arrive, checking their order.
  for (const page of receivers)
    await page.evaluate(async () => {
      window.__bench = { count: 0, inOrder: true, last: -1 };
      const native = await window.__QUORVEL_NATIVE__;
      native.eventFired.connect((event, json) => {
        if (event !== "bench-fanout") return;
        const seq = JSON.parse(json).seq;
        if (seq !== window.__bench.last + 1) window.__bench.inOrder = false;
        window.__bench.last = seq;
        window.__bench.count++;
        if (window.__bench.count === 1) window.__bench.first = performance.timeOrigin + performance.now();
        window.__bench.lastAt = performance.timeOrigin + performance.now();
      });
    });
  const startedAt = await main.evaluate((n) => {
    const t = performance.timeOrigin + performance.now();
    for (let i = 0; i < n; i++) window.__e2e.emit("bench-fanout", { seq: i, text: "x".repeat(64) });
    return t;
  }, EVENTS);
  const results = [];
  for (const page of receivers) {
    await page.waitForFunction((n) => window.__bench.count >= n, { timeout: 120_000, polling: 50 }, EVENTS).catch(() => {});
    results.push(await page.evaluate(() => window.__bench));
  }
  const done = Math.max(...results.map((r) => r.lastAt ?? 0));
  const seconds = (done - startedAt) / 1000;
  const lost = results.map((r) => EVENTS - r.count);
  console.log(
    `event fan-out (${EVENTS} events to 2 windows): ${((EVENTS * 2) / seconds).toFixed(0)} deliveries/s, ${(EVENTS / seconds).toFixed(0)} events/s, lost ${lost.join("/")}, in order ${results.every((r) => r.inOrder)}`,
  );
} finally {
  await app.close();
}
