// Interview-mode figures, measured on the real app over its debugging port
// against the stand-in AI service:
//   1. from a final transcript to the first answer piece painted in the
//      interview panel, the service answering at once (p50 / p90 over RUNS,
//      with the p50 of each leg; BENCH_FIRST_REST_MS holds the rest of the
//      answer back, so that the first piece is painted alone);
//   2. a 20 KB Markdown answer streamed in 2,000 pieces, at each pacing of
//      BENCH_PIECE_DELAYS_MS: main-thread time, the longest main-thread tasks
//      (from a trace), frame intervals and long tasks while it renders; once
//      as the panel shows it (its top, the answer growing below the panel's
//      edge) and once with the panel kept scrolled to its end;
//   3. a code-heavy answer in a language no answer had before (its grammar
//      is compiled while the answer streams), 8 ms apart, the same figures;
//   4. the same pieces as events only, before any page listens to them: the
//      main-thread time that carrying them into the page costs.
// Prints figures only. Needs tests/e2e/node_modules (npm ci there), a built
// app (QUORVEL_BIN) and the stand-in process (QUORVEL_STANDIN_BIN).
// BENCH_PROFILE=<prefix> also records a CPU profile of each streamed answer
// (<prefix>-<answer>-<delay>ms.cpuprofile, for the browser's performance panel) and
// prints the functions with the most self time; the sampling slows the page,
// so the figures of such a run are not comparable with plain runs.
// BENCH_TRACE=<prefix> keeps each streamed answer's trace
// (<prefix>-<delay>ms.json, for the browser's performance panel), and one of
// the first-piece runs (<prefix>-first-piece.json).
import fs from "node:fs";
import { launchApp, waitInPage, withTooltip } from "../../tests/e2e/lib/app.js";
import { launchStandin } from "../../tests/e2e/lib/standin.js";
import { percentile as pct } from "../common/bench.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 20);
const PIECES = Number(process.env.BENCH_PIECES ?? 2000);
const ANSWER_BYTES = Number(process.env.BENCH_ANSWER_BYTES ?? 20_000);
// Pacing of the streamed pieces: as fast as the service can send, and about
// the pace of a fast real answer.
const CODE_ANSWER_BYTES = Number(process.env.BENCH_CODE_ANSWER_BYTES ?? 6_000);
// The code answer comes in pieces of the same size as the long answer's.
const CODE_PIECES = Math.round((PIECES * CODE_ANSWER_BYTES) / ANSWER_BYTES);
const PIECE_DELAYS_MS = (process.env.BENCH_PIECE_DELAYS_MS ?? "1,8").split(",").map(Number);
// The time from an answer's first piece to the rest of it in the first-piece
// runs: 0 sends the whole answer at once (its first frame also ends it);
// more paints the first piece alone, as a service that is still writing does.
const FIRST_REST_MS = Number(process.env.BENCH_FIRST_REST_MS ?? 0);
const PROFILE = process.env.BENCH_PROFILE ?? "";
const TRACE = process.env.BENCH_TRACE ?? "";
// BENCH_WITHOUT_FRAME_LOOP=1 streams the long answer a second time at each
// pacing without recording frame intervals: the recording's own callback on
// every frame makes the page draw every frame, which the app alone does not
// do while an answer waits for its next step, so that pass shows the page's
// own main-thread share (its frame figures come from the first pass).
const WITHOUT_FRAME_LOOP = process.env.BENCH_WITHOUT_FRAME_LOOP === "1";
// BENCH_POINTER=<x>,<y> rests the pointer there (page pixels) before the
// answers stream; by default it stays where the last click left it.
const POINTER = process.env.BENCH_POINTER ?? "";
// BENCH_TRACE_CATEGORIES=<a,b,...> traces the streamed answers with these
// categories instead of the default ones (the other phases keep those: more
// categories slow the page enough that the first-piece runs time out).
const STREAM_TRACE_CATEGORIES = process.env.BENCH_TRACE_CATEGORIES || "toplevel,devtools.timeline";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** What the main-thread tasks longer than `limitMs` spent their time on. */
function longTaskParts(events, tid, limitMs) {
  const kinds = {
    FunctionCall: "script",
    EvaluateScript: "script",
    TimerFire: "script",
    FireAnimationFrame: "script",
    EventDispatch: "script",
    RunMicrotasks: "script",
    "v8.run": "script",
    Layout: "layout",
    UpdateLayoutTree: "style",
    Paint: "paint",
    PrePaint: "paint",
    UpdateLayer: "paint",
    UpdateLayerTree: "paint",
    Layerize: "paint",
    ParseHTML: "parse",
    ParseAuthorStyleSheet: "parse",
    MajorGC: "gc",
    MinorGC: "gc",
  };
  const onThread = events.filter((e) => e.ph === "X" && e.tid === tid).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const long = onThread.filter((e) => e.name === "ThreadControllerImpl::RunTask" && e.dur / 1000 > limitMs);
  const parts = {};
  let total = 0;
  for (const task of long) {
    total += task.dur / 1000;
    // Outermost known events inside the task: nested ones are part of them.
    let coveredUntil = -1;
    for (const e of onThread) {
      if (e.ts < task.ts || e.ts + e.dur > task.ts + task.dur || e === task) continue;
      const kind = kinds[e.name];
      if (!kind || e.ts < coveredUntil) continue;
      parts[kind] = (parts[kind] ?? 0) + e.dur / 1000;
      coveredUntil = e.ts + e.dur;
    }
  }
  const known = Object.values(parts).reduce((a, b) => a + b, 0);
  parts.other = Math.max(0, total - known);
  return { count: long.length, total, parts };
}

/**
 * The display compositor thread's busy time in a trace, in ms. Without a GPU
 * the browser's display compositor draws every frame in software; when it is
 * busy, frames come late whatever the page does.
 */
function compositorBusy(traced) {
  const tid = traced.find((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "VizCompositorThread")?.tid;
  return traced
    .filter((e) => e.ph === "X" && e.tid === tid && e.name === "ThreadControllerImpl::RunTask")
    .reduce((sum, e) => sum + e.dur / 1000, 0);
}

/** The functions with the most self time in a CPU profile, as printable lines. */
function topSelfTime(profile, count = 25) {
  const self = new Map();
  const total = profile.timeDeltas.reduce((a, b) => a + b, 0) / 1000;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const hits = new Map();
  profile.samples.forEach((id, i) => hits.set(id, (hits.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000));
  for (const [id, ms] of hits) {
    const { callFrame: f } = byId.get(id);
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + ms);
  }
  return [...self.entries()]
    .filter(([key]) => !key.startsWith("(idle)"))
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, ms]) => `    ${ms.toFixed(0).padStart(6)} ms  ${((100 * ms) / total).toFixed(1).padStart(5)}%  ${key}`);
}

/** Blocks `blockAt(0)`, `blockAt(1)`, … until they make about `bytes`. */
function answerOf(bytes, blockAt) {
  const blocks = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const block = blockAt(i);
    blocks.push(block);
    size += block.length;
  }
  return blocks.join("");
}

/** About `bytes` of answer-like Markdown: headings, lists, code, a table. */
function markdownAnswer(bytes) {
  return answerOf(bytes, (i) =>
    i % 4 === 0
      ? `### Step ${i}\n\nI would **start** with the *constraints* of part ${i}, then \`measure\` before changing anything.\n\n`
      : i % 4 === 1
        ? `- keep the interface small (${i})\n- cache the hot path\n- write the test first\n\n`
        : i % 4 === 2
          ? "```ts\nfunction heap(a: number[]) {\n  for (let i = a.length >> 1; i >= 0; i--) sift(a, i);\n}\n```\n\n"
          : `| case | cost |\n|---|---|\n| best ${i} | O(1) |\n| worst | O(log n) |\n\n`,
  );
}

/**
 * About `bytes` of an answer that is mostly JavaScript code blocks (a large
 * grammar; the long answer's blocks are TypeScript, a grammar of its own).
 */
function codeAnswer(bytes) {
  return answerOf(bytes, (i) =>
    i % 2 === 0
      ? `Step ${i}: keep the heap in an array and sift after each change.\n\n`
      : "```javascript\n" +
        `class Heap${i} {\n  /** A binary min-heap. */\n  constructor(items = []) {\n    this.a = [...items];\n` +
        `    for (let i = this.a.length >> 1; i >= 0; i--) this.sift(i); // last parent first\n  }\n\n` +
        `  push(x) {\n    const a = this.a;\n    let i = a.push(x) - 1;\n    while (i > 0 && a[(i - 1) >> 1] > a[i]) {\n` +
        `      const p = (i - 1) >> 1;\n      [a[p], a[i]] = [a[i], a[p]];\n      i = p;\n    }\n` +
        `    console.log(\`pushed \${x} at \${i}\`, /\\d+/.test(String(x)));\n  }\n}\n` +
        "```\n\n",
  );
}

function split(text, count) {
  const pieces = [];
  for (let i = 0; i < count; i += 1) {
    pieces.push(text.slice(Math.floor((i * text.length) / count), Math.floor(((i + 1) * text.length) / count)));
  }
  return pieces.filter((p) => p !== "");
}

async function startInterview(main) {
  await main.evaluate(() => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Interview mode");
    button?.click();
  });
  const confirm = await main
    .waitForSelector("::-p-text(Continue visible)", { visible: true, timeout: 3000 })
    .catch(() => null);
  if (confirm) await confirm.click();
  await main.waitForSelector(withTooltip("Stop interview mode"), { visible: true, timeout: 10_000 });
  // Let the start sequence (stream, warm-up, capture) finish.
  await sleep(1500);
}

/**
 * Emits a final transcript through the core and resolves with the times until
 * the page got it back, until the first answer piece arrived and until the
 * answer element shows `marker`, taken after the next frame was produced.
 */
async function finalToPaint(main, question, marker) {
  return main.evaluate(
    async (question, marker) => {
      const native = await window.__QUORVEL_NATIVE__;
      return new Promise((resolve, reject) => {
        const at = {};
        // Events arrive in batches: [name, payload, name, payload, ...].
        const onEvent = (batchJson) => {
          const batch = JSON.parse(batchJson);
          for (let i = 0; i < batch.length; i += 2) {
            const event = batch[i];
            if (event === "cloud-transcription-final" && at.final === undefined) at.final = performance.now();
            if (event === "chat_stream_chunk" && at.chunk === undefined) at.chunk = performance.now();
          }
        };
        native.eventsFired.connect(onEvent);
        const found = () =>
          [...document.querySelectorAll('[data-slot="overlay-listen-popover"] .overlay-answer')].some((el) =>
            el.textContent.includes(marker),
          );
        const finish = (value, error) => {
          observer.disconnect();
          native.eventsFired.disconnect(onEvent);
          clearTimeout(timer);
          if (error) reject(error);
          else resolve(value);
        };
        const timer = setTimeout(() => finish(null, new Error("no answer painted")), 10_000);
        let t0 = 0;
        // Whether the page is inside a frame's update (animation-frame
        // callbacks): a change made there is painted in that same frame.
        let inFrame = false;
        let watching = true;
        const frameLoop = () => {
          inFrame = true;
          const after = new MessageChannel();
          after.port1.onmessage = () => (inFrame = false);
          after.port2.postMessage(null);
          if (watching) requestAnimationFrame(frameLoop);
        };
        requestAnimationFrame(frameLoop);
        const afterPaint = () => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            const painted = performance.now();
            watching = false;
            finish({
              total: painted - t0,
              toFinal: (at.final ?? t0) - t0,
              toChunk: (at.chunk ?? painted) - (at.final ?? t0),
              toPaint: painted - (at.chunk ?? painted),
            });
          };
          channel.port2.postMessage(null);
        };
        const observer = new MutationObserver(() => {
          if (!found()) return;
          observer.disconnect();
          // A message posted now runs once this frame was painted; outside a
          // frame update the text is painted in the next frame.
          if (inFrame) afterPaint();
          else requestAnimationFrame(afterPaint);
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        t0 = performance.now();
        window.__e2e.emit("cloud-transcription-final", question);
      });
    },
    question,
    marker,
  );
}

/** The answer of a first-piece run: `marker` at once, the rest of it FIRST_REST_MS later. */
function firstPieceAnswer(marker) {
  return { sse: [marker, { content: " and the rest of it.", delay_ms: Math.max(0, FIRST_REST_MS) }] };
}

/**
 * Starts recording the page's long tasks and, with `loop`, its frame
 * intervals (an animation-frame callback on every frame: the page draws every
 * frame while it records them). With `follow`, the answer panel is also
 * kept scrolled to its end, as by a reader following a streaming answer.
 */
async function recordFrames(main, loop = true, follow = false) {
  await main.evaluate(async (loop, follow) => {
    const rec = { frames: [], longTasks: [], running: true, messages: 0, pieceMessages: 0 };
    window.__benchRec = rec;
    // The event messages that reach the page, and those with an answer's pieces.
    const native = await window.__QUORVEL_NATIVE__;
    rec.onEvents = (text) => {
      rec.messages += 1;
      if (text.includes('"chat_stream_chunk"')) rec.pieceMessages += 1;
    };
    native.eventsFired.connect(rec.onEvents);
    try {
      new PerformanceObserver((list) => rec.longTasks.push(...list.getEntries().map((e) => e.duration))).observe({
        entryTypes: ["longtask"],
      });
    } catch {
      // long-task entries unavailable
    }
    // The answer's updates: the panel's changes come in one batch per update.
    rec.updates = [];
    const viewport = document.querySelector('[data-slot="overlay-listen-popover"] [data-overlay-scroll-viewport]');
    if (viewport) {
      rec.updateWatcher = new MutationObserver(() => rec.updates.push(performance.now()));
      rec.updateWatcher.observe(viewport, { childList: true, subtree: true, characterData: true });
    }
    if (!loop) return;
    if (follow) {
      // Scrolled in the frame in which the answer grows, as a panel that
      // sticks to its end would: after layout, before paint.
      const column = viewport?.firstElementChild;
      if (!viewport || !column) throw new Error("no answer panel to follow");
      rec.follower = new ResizeObserver(() => {
        viewport.scrollTop = viewport.scrollHeight;
      });
      rec.follower.observe(column);
    }
    let last = performance.now();
    const tick = (now) => {
      rec.frames.push(now - last);
      last = now;
      if (rec.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, loop, follow);
}

/** Stops the recording and returns it: { frames, longTasks, messages, pieceMessages, updates }. */
function stopFrames(main) {
  return main.evaluate(async () => {
    const rec = window.__benchRec;
    rec.running = false;
    rec.follower?.disconnect();
    delete rec.follower;
    rec.updateWatcher?.disconnect();
    delete rec.updateWatcher;
    (await window.__QUORVEL_NATIVE__).eventsFired.disconnect(rec.onEvents);
    delete rec.onEvents;
    return rec;
  });
}

/** Starts a trace; the returned function ends it and resolves with its events. */
async function startTrace(cdp, categories = "toplevel,devtools.timeline") {
  const traced = [];
  const collect = (d) => traced.push(...d.value);
  cdp.on("Tracing.dataCollected", collect);
  const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", { categories, transferMode: "ReportEvents" });
  return async () => {
    await cdp.send("Tracing.end");
    await done;
    cdp.off("Tracing.dataCollected", collect);
    return traced;
  };
}

const outputNames = new Map();
/** The file name part of a streamed answer's profile or trace; a pacing streamed again gets "-2", "-3", ... */
function outputName(label, delay) {
  const name = `${label.replace(/\W+/g, "-")}-${delay}ms`;
  const seen = (outputNames.get(name) ?? 0) + 1;
  outputNames.set(name, seen);
  return seen > 1 ? `${name}-${seen}` : name;
}

async function streamLongAnswer(main, cdp, delay, answer, tail, label = "streamed answer", pieceCount = PIECES, frameLoop = true, follow = false) {
  const pieces = split(answer, pieceCount);
  const outName = outputName(label, delay);
  await standin.script("POST", "/v1/chat/completions", { sse: pieces, delay_ms: delay });
  const metric = (m, name) => m.metrics.find((x) => x.name === name)?.value ?? 0;
  await recordFrames(main, frameLoop, follow);
  // Main-thread tasks from a trace: under a virtual display without a GPU the
  // compositor paces frames on its own, so the page's share of each frame is
  // the figure that rendering code controls.
  const endTrace = await startTrace(cdp, STREAM_TRACE_CATEGORIES);
  if (PROFILE) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
    // Starting the profiler stalls the page for a while; let that pass first.
    await sleep(1000);
  }
  const before = await cdp.send("Performance.getMetrics");
  const started = Date.now();
  await main.evaluate(() => window.__e2e.emit("cloud-transcription-final", "How would you build a priority queue?"));
  // Polled rarely: the check reads the whole answer's text in the page.
  await main.waitForFunction(
    (tail) =>
      [...document.querySelectorAll('[data-slot="overlay-listen-popover"] .overlay-answer')].some((el) =>
        el.textContent.includes(tail),
      ) && !document.querySelector('[data-slot="overlay-listen-popover"] [data-streaming="true"]'),
    { timeout: 180_000, polling: 250 },
    tail,
  );
  const wall = Date.now() - started;
  await sleep(200);
  const after = await cdp.send("Performance.getMetrics");
  const rec = await stopFrames(main);
  const traced = await endTrace();
  let profileLines = [];
  if (PROFILE) {
    const { profile } = await cdp.send("Profiler.stop");
    const file = `${PROFILE}-${outName}.cpuprofile`;
    fs.writeFileSync(file, JSON.stringify(profile));
    profileLines = [`  CPU profile in ${file}; most self time:`, ...topSelfTime(profile)];
  }
  if (TRACE) fs.writeFileSync(`${TRACE}-${outName}.json`, JSON.stringify({ traceEvents: traced }));
  const rendererMain = traced.find((e) => e.name === "FireAnimationFrame" || e.name === "Layout")?.tid;
  const tasks = traced
    .filter((e) => e.ph === "X" && e.tid === rendererMain && e.name === "ThreadControllerImpl::RunTask")
    .map((e) => e.dur / 1000)
    .sort((a, b) => a - b);
  const frames = rec.frames.slice(1).sort((a, b) => a - b);
  const displayBusy = compositorBusy(traced);
  const slow = longTaskParts(traced, rendererMain, 16);
  const ms = (name) => ((metric(after, name) - metric(before, name)) * 1000).toFixed(0);
  console.log(
    `${label} (${answer.length} bytes in ${pieces.length} pieces, ${delay} ms apart): ` +
      `wall ${wall} ms, main-thread ${ms("TaskDuration")} ms (${((100 * Number(ms("TaskDuration"))) / wall).toFixed(0)}% busy) ` +
      `(script ${ms("ScriptDuration")}, layout ${ms("LayoutDuration")}, style ${ms("RecalcStyleDuration")})`,
  );
  console.log(
    `  main-thread tasks: ${tasks.length}, longest ${tasks[tasks.length - 1]?.toFixed(1)} ms, ` +
      `p99 ${pct(tasks, 99)?.toFixed(1)} ms, over 16 ms: ${tasks.filter((t) => t > 16).length}`,
  );
  if (slow.count > 0) {
    const parts = Object.entries(slow.parts)
      .sort((a, b) => b[1] - a[1])
      .map(([kind, ms]) => `${kind} ${ms.toFixed(0)}`)
      .join(", ");
    console.log(`  in the tasks over 16 ms (${slow.total.toFixed(0)} ms): ${parts}`);
  }
  if (frameLoop) console.log(
    `  frames: ${frames.length}, longest ${frames[frames.length - 1]?.toFixed(1)} ms, ` +
      `p99 ${pct(frames, 99)?.toFixed(1)} ms, p50 ${pct(frames, 50)?.toFixed(1)} ms, ` +
      `over 16.7 ms: ${frames.filter((f) => f > 16.7).length}, at 33.3 ms or more: ${frames.filter((f) => f > 30).length}, ` +
      `over 33.4 ms: ${frames.filter((f) => f > 33.4).length}; long tasks: ${rec.longTasks.length}` +
      (rec.longTasks.length ? `, longest ${Math.max(...rec.longTasks).toFixed(1)} ms` : ""),
  );
  console.log(`  event messages: ${rec.messages}, ${rec.pieceMessages} with answer pieces (${(pieces.length / Math.max(1, rec.pieceMessages)).toFixed(1)} pieces each)`);
  const steps = rec.updates
    .slice(1)
    .map((t, i) => t - rec.updates[i])
    .sort((a, b) => a - b);
  console.log(
    `  answer updates: ${rec.updates.length}` +
      (steps.length ? `, apart p50 ${pct(steps, 50).toFixed(1)} ms, p90 ${pct(steps, 90).toFixed(1)} ms` : ""),
  );
  console.log(`  display compositor thread busy ${displayBusy.toFixed(0)} ms (${((100 * displayBusy) / wall).toFixed(0)}% of the wall time)`);
  for (const line of profileLines) console.log(line);
}

/**
 * Streams the answer's pieces through "chat_stream_via_backend" while no page
 * renders them, and prints what receiving the events cost the page.
 */
async function carryPieces(main, cdp, delay) {
  const pieces = split(markdownAnswer(ANSWER_BYTES), PIECES);
  await standin.script("POST", "/v1/chat/completions", { sse: pieces, delay_ms: delay });
  const metric = (m, name) => m.metrics.find((x) => x.name === name)?.value ?? 0;
  // The page's own work while idle (timers, animations), to take out.
  const idleBefore = await cdp.send("Performance.getMetrics");
  const idleStarted = Date.now();
  await sleep(2000);
  const idleAfter = await cdp.send("Performance.getMetrics");
  const idleShare =
    (metric(idleAfter, "TaskDuration") - metric(idleBefore, "TaskDuration")) / ((Date.now() - idleStarted) / 1000);
  const before = await cdp.send("Performance.getMetrics");
  const started = Date.now();
  await main.evaluate(() =>
    window.__e2e.invoke("chat_stream_via_backend", {
      requestBody: { stream: true, messages: [{ role: "user", content: [{ type: "text", text: "carry" }] }] },
      requestId: "bench-transport",
    }),
  );
  // The answer comes after every piece was emitted; let the last ones land.
  await sleep(200);
  const after = await cdp.send("Performance.getMetrics");
  const wall = Date.now() - started;
  const taskMs = (metric(after, "TaskDuration") - metric(before, "TaskDuration")) * 1000;
  const netMs = Math.max(0, taskMs - idleShare * wall);
  console.log(
    `events only (${pieces.length} pieces, ${delay} ms apart, no page listening): wall ${wall} ms, ` +
      `main-thread ${taskMs.toFixed(0)} ms, idle page ${(100 * idleShare).toFixed(1)}% busy; ` +
      `beyond idle ${netMs.toFixed(0)} ms (${((1000 * netMs) / pieces.length).toFixed(0)} us a piece, ` +
      `${((100 * netMs) / wall).toFixed(1)}% busy)`,
  );
}

const standin = await launchStandin();
// BENCH_CHROMIUM_FLAGS=<flags> starts the web engine with these flags instead of the tests' own.
const engineFlags = process.env.BENCH_CHROMIUM_FLAGS ? { QTWEBENGINE_CHROMIUM_FLAGS: process.env.BENCH_CHROMIUM_FLAGS } : {};
const app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "test-key", ...engineFlags } });
try {
  const main = await app.page("main");
  await waitInPage(main, () => document.querySelector('[data-slot="overlay-panel"]'), undefined, 20_000);

  // 4. (first, while nothing listens) The pieces as events only.
  const carryCdp = await main.createCDPSession();
  await carryCdp.send("Performance.enable");
  await sleep(1500);
  for (const delay of PIECE_DELAYS_MS) await carryPieces(main, carryCdp, delay);
  await carryCdp.detach();

  await startInterview(main);

  // 1. Final transcript to first painted answer piece.
  const runs = [];
  const firstCdp = TRACE ? await main.createCDPSession() : null;
  const endFirstTrace = firstCdp ? await startTrace(firstCdp) : null;
  for (let i = -2; i < RUNS; i += 1) {
    const marker = `Answer${i + 10}x`;
    await standin.script("POST", "/v1/chat/completions", firstPieceAnswer(marker));
    const times = await finalToPaint(main, `What is question number ${i + 10}?`, marker);
    if (i >= 0) runs.push(times); // the first runs load the renderer
    await sleep(300 + FIRST_REST_MS);
  }
  if (endFirstTrace) {
    fs.writeFileSync(`${TRACE}-first-piece.json`, JSON.stringify({ traceEvents: await endFirstTrace() }));
    await firstCdp.detach();
  }
  const p50 = (key) => pct(runs.map((r) => r[key]).sort((a, b) => a - b), 50).toFixed(1);
  const totals = runs.map((r) => r.total).sort((a, b) => a - b);
  console.log(
    `final transcript to first answer piece painted${FIRST_REST_MS > 0 ? ` (the rest ${FIRST_REST_MS} ms later)` : ""}: p50 ${p50("total")} ms, ` +
      `p90 ${pct(totals, 90).toFixed(1)} ms, max ${totals[totals.length - 1].toFixed(1)} ms (${runs.length} runs)`,
  );
  console.log(
    `  p50 parts: transcript event back in the page ${p50("toFinal")} ms, answer request to first piece ` +
      `${p50("toChunk")} ms, first piece to painted ${p50("toPaint")} ms`,
  );

  // 2. A long Markdown answer streamed in many pieces, at each pacing.
  if (POINTER) {
    const [x, y] = POINTER.split(",").map(Number);
    await main.mouse.move(x, y);
  }
  const cdp = await main.createCDPSession();
  await cdp.send("Performance.enable");
  // The floor: the main thread's share while interview mode runs with no
  // answer on its way (level meter, indicators); its frames and the display
  // compositor's time show what those cost a compositor drawing in software.
  {
    const taskMs = async () =>
      ((await cdp.send("Performance.getMetrics")).metrics.find((x) => x.name === "TaskDuration")?.value ?? 0) * 1000;
    await recordFrames(main);
    const endTrace = await startTrace(cdp);
    const before = await taskMs();
    const started = Date.now();
    await sleep(3000);
    const busy = (await taskMs()) - before;
    const wall = Date.now() - started;
    const rec = await stopFrames(main);
    const traced = await endTrace();
    if (TRACE) fs.writeFileSync(`${TRACE}-idle.json`, JSON.stringify({ traceEvents: traced }));
    const frames = rec.frames.slice(1).sort((a, b) => a - b);
    console.log(
      `interview mode without an answer: main-thread ${((100 * busy) / wall).toFixed(0)}% busy; ` +
        `frames: ${frames.length}, p50 ${pct(frames, 50)?.toFixed(1)} ms, over 16.7 ms: ${frames.filter((f) => f > 16.7).length}; ` +
        `display compositor thread busy ${compositorBusy(traced).toFixed(0)} ms (${((100 * compositorBusy(traced)) / wall).toFixed(0)}%)`,
    );
  }
  for (const [index, delay] of PIECE_DELAYS_MS.entries()) {
    const tail = `That is all for run ${index + 1}.`;
    await streamLongAnswer(main, cdp, delay, markdownAnswer(ANSWER_BYTES) + tail, tail);
    await sleep(500);
    // The same with the panel kept at the answer's end: every update is on screen.
    const followed = `That is all for run ${index + 1}, followed.`;
    const followLabel = "streamed answer, panel kept at its end";
    await streamLongAnswer(main, cdp, delay, markdownAnswer(ANSWER_BYTES) + followed, followed, followLabel, PIECES, true, true);
    await sleep(500);
    if (WITHOUT_FRAME_LOOP) {
      const again = `That is all for run ${index + 1}, again.`;
      const label = "streamed answer without the frame loop";
      await streamLongAnswer(main, cdp, delay, markdownAnswer(ANSWER_BYTES) + again, again, label, PIECES, false);
      await sleep(500);
    }
  }
  // 3. Code in a language not highlighted before: its grammar loads and compiles mid-answer.
  const tail = "That is all for the code.";
  await streamLongAnswer(main, cdp, 8, codeAnswer(CODE_ANSWER_BYTES) + tail, tail, "code answer, new language", CODE_PIECES);
  await sleep(500);
  await cdp.detach();
} finally {
  await app.close();
  standin.close();
}
