// Interview mode and the overlay's text chat on the real app, against the
// stand-in AI service: a spoken question played into the PulseAudio null sink
// comes back as a transcript, a streamed answer and a saved conversation; a
// typed question gets its streamed answer; a hostile answer runs nothing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  clickWhenVisible as click,
  hasProgram,
  keepScreenshot,
  launchApp,
  pulseServer,
  sqlInPage,
  waitInPage,
  withTooltip,
} from "../lib/app.js";
import { answerRequests, launchStandin } from "../lib/standin.js";

const QUESTION = "Tell me about a time you handled a difficult deadline?";
const SPOKEN_ANSWER = ["**Situation:** our release", " date moved up", " by two weeks.\n\n", "- I cut scope", "\n- I paired daily"];
const TYPED_QUESTION = "What is a binary heap?";
const TYPED_ANSWER = ["A *binary heap*", " is a complete tree", " where each parent", " beats its children."];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Why the spoken case cannot run here, or null when it can. */
function audioMissing() {
  if (!pulseServer()) return "no PulseAudio server";
  if (!hasProgram("paplay")) return "paplay missing";
  if (!hasProgram("espeak-ng")) return "espeak-ng missing";
  return null;
}

/** A sink to play into: the null sink "callsink" when it exists, else the default. */
function playbackSink() {
  try {
    const sinks = execFileSync("pactl", ["list", "short", "sinks"], { timeout: 5000 }).toString();
    return /\bcallsink\b/.test(sinks) ? "callsink" : null;
  } catch {
    return null;
  }
}

const shot = (page, name) => keepScreenshot(page, `interview-${name}`);

/** Polls a saved conversation until it holds `count` messages. */
async function savedMessages(page, idPattern, count, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  let rows = [];
  while (Date.now() < deadline) {
    rows = await sqlInPage(
      page,
      "select",
      `SELECT c.id AS id, c.title AS title, m.role AS role, m.content AS content, m.timestamp AS timestamp
         FROM conversations c JOIN messages m ON m.conversation_id = c.id
        WHERE c.id LIKE ? ORDER BY m.timestamp ASC`,
      [idPattern],
    );
    if (rows.length >= count) return rows;
    await sleep(200);
  }
  return rows;
}

describe("interview mode and the overlay chat", () => {
  let standin;
  let app;
  let main;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-interview-"));

  before(async () => {
    standin = await launchStandin();
    app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "test-key" } });
    main = await app.page("main");
    await waitInPage(main, () => document.querySelector('[data-slot="overlay-panel"]'), undefined, 20_000);
  });

  after(async () => {
    await app?.close();
    standin?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it("answers a spoken question heard on the system audio and saves the pair", async (t) => {
    const missing = audioMissing();
    if (missing) {
      t.skip(missing);
      return;
    }
    await standin.reset();
    await standin.sttScript({ on_commit: [{ final: QUESTION }] });
    await standin.script("POST", "/v1/chat/completions", { sse: SPOKEN_ANSWER, delay_ms: 60 });

    const wav = path.join(work, "question.wav");
    execFileSync("espeak-ng", ["-s", "150", "-w", wav, QUESTION], { timeout: 20_000 });

    await shot(main, "0-idle");
    await click(main, "::-p-text(Interview mode)");
    // Stealth is off on a fresh profile: the bar asks first.
    const stealthOff = await main
      .waitForSelector("::-p-text(Continue visible)", { visible: true, timeout: 3000 })
      .then((h) => h)
      .catch(() => null);
    if (stealthOff) {
      await shot(main, "1-stealth-confirm");
      await stealthOff.click();
      await stealthOff.dispose();
    }
    await main.waitForSelector(withTooltip("Stop interview mode"), { visible: true, timeout: 10_000 });
    // Capture runs once the speech stream got its configuration.
    const rate = await main.evaluate(() => window.__e2e.invoke("get_audio_sample_rate"));
    let session = null;
    for (let i = 0; i < 100 && !session; i += 1) {
      const sessions = await standin.sttSessions();
      session = sessions.find((s) => s.frames.some((f) => f.kind === "text" && f.data.includes('"config"'))) ?? null;
      if (!session) await sleep(100);
    }
    assert.ok(session, "the speech websocket was opened");
    const config = JSON.parse(session.frames.find((f) => f.kind === "text" && f.data.includes('"config"')).data);
    assert.equal(config.sample_rate, rate);
    assert.equal(config.api_token, "test-key");
    await sleep(500);
    await shot(main, "2-listening");

    const sink = playbackSink();
    execFileSync("paplay", [...(sink ? ["-d", sink] : []), wav], { timeout: 30_000 });

    // The transcript, then the rendered answer, in the interview panel.
    const panel = '[data-slot="overlay-listen-popover"]';
    await waitInPage(main, (q) => document.querySelector('[data-slot="overlay-listen-popover"]')?.innerText.includes(q), QUESTION, 20_000);
    await waitInPage(
      main,
      () => {
        const strong = [...document.querySelectorAll('[data-slot="overlay-listen-popover"] .overlay-answer strong')];
        const items = document.querySelectorAll('[data-slot="overlay-listen-popover"] .overlay-answer li');
        return strong.some((s) => s.textContent === "Situation:") && items.length === 2;
      },
      undefined,
      20_000,
    );
    const shown = await main.$eval(`${panel} .overlay-answer`, (el) => el.innerText);
    assert.match(shown, /our release date moved up by two weeks\./);
    assert.match(shown, /I paired daily/);
    await shot(main, "3-answered");

    // The audio reached the speech service as frames, followed by a commit.
    const sessions = await standin.sttSessions();
    const live = sessions.find((s) => s.frames.some((f) => f.kind === "text" && f.data.includes('"commit"')));
    assert.ok(live, "an utterance was committed");
    const binary = live.frames.filter((f) => f.kind === "binary");
    assert.ok(binary.length >= 10, `audio frames arrived (${binary.length})`);
    assert.ok(binary.every((f) => f.bytes > 0));

    // The answer request carried the question.
    const asked = answerRequests(await standin.requests());
    assert.ok(asked.length >= 1);
    assert.ok(asked.some((r) => JSON.parse(r.body).messages.some((m) => JSON.stringify(m.content).includes("difficult deadline"))));

    // The pair is saved in the conversation tables.
    const rows = await savedMessages(main, "sysaudio%", 2);
    assert.ok(rows.length >= 2, `saved messages: ${JSON.stringify(rows)}`);
    assert.equal(rows[0].title, QUESTION);
    assert.equal(rows[0].role, "user");
    assert.equal(rows[0].content, QUESTION);
    assert.equal(rows[1].role, "assistant");
    assert.equal(rows[1].content, SPOKEN_ANSWER.join(""));
    assert.equal(rows[1].timestamp, rows[0].timestamp + 1);

    // Stop: the bar returns to its text field.
    await click(main, withTooltip("Stop interview mode"));
    await main.waitForSelector('input[placeholder="Ask me anything..."], textarea[placeholder="Ask me anything..."]', {
      visible: true,
      timeout: 10_000,
    });
    await shot(main, "4-stopped");
  });

  it("answers a typed question with a streamed answer and saves it", async () => {
    await standin.reset();
    await standin.script("POST", "/v1/chat/completions", { sse: TYPED_ANSWER, delay_ms: 80 });
    const field = '[placeholder="Ask me anything..."]';
    await click(main, field);
    await main.type(field, TYPED_QUESTION);
    await shot(main, "5-typed");
    await main.keyboard.press("Enter");

    await waitInPage(
      main,
      () => document.querySelector('[data-testid="completion-answer"] em')?.textContent === "binary heap",
      undefined,
      20_000,
    );
    await waitInPage(
      main,
      (full) => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes(full),
      "beats its children.",
      20_000,
    );
    await shot(main, "6-typed-answer");

    const rows = await savedMessages(main, "conv_%", 2);
    assert.equal(rows.length, 2);
    assert.equal(rows[0].content, TYPED_QUESTION);
    assert.equal(rows[1].content, TYPED_ANSWER.join(""));
    // The field is cleared once the exchange is saved.
    await waitInPage(main, (sel) => document.querySelector(sel)?.value === "", field, 5000);
  });

  it("colours the code in an answer while it streams, in the highlighting worker", async () => {
    await standin.reset();
    const lines = ["const heap = [];\n", "heap.push(3);\n", "heap.push(1); // smallest first\n", "console.log(`top: ${heap[0]}`);\n"];
    await standin.script("POST", "/v1/chat/completions", {
      // Slow pieces: the block is still growing when its first colours can arrive.
      sse: ["Use a heap:\n\n```js\n", ...lines, ...lines, ...lines, "```\n\nThat is the heap."],
      delay_ms: 400,
    });
    const field = '[placeholder="Ask me anything..."]';
    await click(main, field);
    await main.type(field, "Show me a heap in JavaScript");
    await main.keyboard.press("Enter");
    // Only the worker colours a block that is still growing (the page's own
    // fallback waits for the block to end), so this shows the worker started.
    // Until the last piece the code block is the answer's growing last block.
    const grown = await waitInPage(
      main,
      () => {
        const answer = document.querySelector('[data-testid="completion-answer"]');
        const coloured = answer?.querySelector('[data-streaming="true"] pre[data-highlighted="true"] span[class*="qv-tl-"]');
        if (answer?.innerText.includes("That is the heap.")) return "too late";
        return coloured ? "coloured" : false;
      },
      undefined,
      20_000,
    );
    assert.equal(await grown.jsonValue(), "coloured");
    await shot(main, "6b-code-streaming");
    await waitInPage(
      main,
      () => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes("That is the heap."),
      undefined,
      20_000,
    );
    await waitInPage(
      main,
      () =>
        !document.querySelector('[data-testid="completion-answer"] [data-streaming="true"]') &&
        document.querySelector('[data-testid="completion-answer"] pre[data-highlighted="true"]') !== null,
      undefined,
      20_000,
    );
    const code = await main.evaluate(() => {
      const pre = document.querySelector('[data-testid="completion-answer"] pre[data-highlighted="true"]');
      const keyword = [...pre.querySelectorAll("span")].find((span) => span.textContent === "const");
      return { text: pre.textContent, colour: keyword && getComputedStyle(keyword).color };
    });
    assert.equal(code.text, [...lines, ...lines, ...lines].join("").replace(/\n$/, ""));
    // The keyword's theme colour, not the text colour.
    assert.ok(code.colour && !/^rgb\((0, 0, 0|250, 250, 250|255, 255, 255)\)$/.test(code.colour), code.colour);
    await shot(main, "6c-code-answer");
  });

  it("a hostile answer runs no script and its links do not navigate", async () => {
    await standin.reset();
    const hostile = [
      "Here you go:\n\n<scr",
      "ipt>window.__qvPwned = 'script'</script>\n\n",
      '<img src="x" onerror="window.__qvPwned = \'img\'">\n\n',
      "[open me](javascript:window.__qvPwned='link') and ",
      '<a href="javascript:window.__qvPwned=\'raw\'">raw link</a>\n\n',
      '<iframe srcdoc="<script>parent.__qvPwned=\'frame\'</script>"></iframe>',
      "\n\n![pic](javascript:window.__qvPwned='image')\n\nDone.",
    ];
    await standin.script("POST", "/v1/chat/completions", { sse: hostile, delay_ms: 40 });
    const before = await main.evaluate(() => location.href);
    const field = '[placeholder="Ask me anything..."]';
    await click(main, field);
    await main.type(field, "Show me something dangerous");
    await main.keyboard.press("Enter");
    await waitInPage(
      main,
      () => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes("Done."),
      undefined,
      20_000,
    );
    // Give any injected handler (image error, frame load) time to fire.
    await sleep(1000);
    await shot(main, "7-hostile-answer");

    const seen = await main.evaluate(() => {
      const answer = document.querySelector('[data-testid="completion-answer"]');
      const link = [...answer.querySelectorAll("a")].find((a) => a.textContent === "open me");
      return {
        pwned: window.__qvPwned ?? null,
        scripts: answer.querySelectorAll("script").length,
        iframes: answer.querySelectorAll("iframe").length,
        handlers: [...answer.querySelectorAll("*")].filter((el) => [...el.attributes].some((a) => a.name.startsWith("on"))).length,
        jsUrls: [...answer.querySelectorAll("[href],[src]")].filter((el) =>
          /^\s*javascript:/i.test(el.getAttribute("href") ?? el.getAttribute("src") ?? ""),
        ).length,
        linkShown: Boolean(link),
      };
    });
    assert.deepEqual(seen, { pwned: null, scripts: 0, iframes: 0, handlers: 0, jsUrls: 0, linkShown: true });

    // Clicking the rendered javascript: link neither runs it nor navigates.
    const link = await main.evaluateHandle(() =>
      [...document.querySelectorAll('[data-testid="completion-answer"] a')].find((a) => a.textContent === "open me"),
    );
    await link.asElement().click();
    await link.dispose();
    await sleep(500);
    assert.equal(await main.evaluate(() => window.__qvPwned ?? null), null);
    assert.equal(await main.evaluate(() => location.href), before);
    assert.equal(await main.evaluate(() => Boolean(document.querySelector('[data-slot="overlay-panel"]'))), true);
  });

  it("spaces a long answer's blocks alike within its runs and across their edges", async () => {
    await standin.reset();
    // Code blocks and tables take turns, so that each run of blocks ends on a
    // code block and the next starts with a table: their margins must collapse
    // into one at a run's edge as they do between any two blocks.
    const blocks = [];
    for (let i = 0; i < 100; i += 1) {
      blocks.push(i % 2 === 1 ? `\`\`\`ts\nconst x${i} = heap([3, 1, 2]);\n\`\`\`\n\n` : `| case | cost |\n|---|---|\n| row ${i} | O(1) |\n\n`);
    }
    const text = `${blocks.join("")}That is all.`;
    const pieces = [];
    for (let i = 0; i < text.length; i += 80) pieces.push(text.slice(i, i + 80));
    await standin.script("POST", "/v1/chat/completions", { sse: pieces, delay_ms: 10 });
    const field = '[placeholder="Ask me anything..."]';
    await click(main, field);
    await main.type(field, "Show me a long answer");
    await main.keyboard.press("Enter");
    await waitInPage(
      main,
      () => {
        const answer = document.querySelector('[data-testid="completion-answer"]');
        return answer?.innerText.includes("That is all.") && !answer.querySelector("[data-streaming]");
      },
      undefined,
      30_000,
    );
    const layout = await main.evaluate(() => {
      const answer = document.querySelector('[data-testid="completion-answer"] .qv-markdown');
      const root = answer.querySelector(":scope > .overlay-answer") ?? answer;
      const runs = [...root.querySelectorAll(":scope > .qv-markdown-run")];
      const shown = [...root.children].flatMap((el) => (el.classList.contains("qv-markdown-run") ? [...el.children] : [el]));
      const rects = shown.map((el) => el.getBoundingClientRect());
      return {
        runs: runs.map((run) => shown.indexOf(run.firstElementChild)),
        kinds: shown.map((el) => (el.querySelector("table") ? "table" : el.querySelector("pre") ? "code" : "text")),
        gaps: rects.slice(1).map((r, i) => r.top - rects[i].bottom),
      };
    });
    assert.equal(layout.kinds.length, 101);
    assert.deepEqual(layout.runs, [32, 64, 96]);
    for (const first of layout.runs) assert.deepEqual(layout.kinds.slice(first - 1, first + 1), ["code", "table"]);
    // One collapsed margin between every two of the 100 blocks, the last
    // paragraph (no margin of its own) after the table's.
    const margin = layout.gaps[0];
    assert.ok(margin > 0, `gap ${margin}`);
    assert.deepEqual(
      layout.gaps.map((gap, i) => [i + 1, Math.round(gap * 100) / 100]).filter(([, gap]) => gap !== Math.round(margin * 100) / 100),
      [],
    );
  });

  it("an interview answer shows a signal-blue cursor after its text while it streams, and none after", async () => {
    await standin.reset();
    await standin.script("POST", "/v1/chat/completions", {
      sse: ["Start with ", "the constraints,", " then", " measure", " before changing anything."],
      delay_ms: 500,
    });
    await click(main, "::-p-text(Interview mode)");
    const stealthOff = await main
      .waitForSelector("::-p-text(Continue visible)", { visible: true, timeout: 3000 })
      .catch(() => null);
    if (stealthOff) {
      await stealthOff.click();
      await stealthOff.dispose();
    }
    await main.waitForSelector(withTooltip("Stop interview mode"), { visible: true, timeout: 10_000 });
    await main.evaluate(() => window.__e2e.emit("cloud-transcription-final", "How do you speed up a slow service?"));

    // Looked at in the page as soon as the first piece shows, while the rest is on its way.
    const answer = '[data-slot="overlay-listen-popover"] .qv-overlay__answer';
    const seen = await waitInPage(
      main,
      (sel) => {
        const box = document.querySelector(sel);
        if (!box?.innerText.includes("Start with")) return false;
        if (!box.querySelector('[data-streaming="true"]')) return { late: true };
        const cursor = box.querySelector(":scope > .streaming-cursor");
        if (!cursor) return { cursor: null };
        const style = getComputedStyle(cursor);
        const at = cursor.getBoundingClientRect();
        const text = box.querySelector(".qv-markdown").getBoundingClientRect();
        return {
          display: style.display,
          width: at.width,
          tall: at.height > 0,
          colour: style.backgroundColor,
          afterText: at.top >= text.bottom - 1,
        };
      },
      answer,
      20_000,
    );
    assert.deepEqual(await seen.jsonValue(), {
      display: "inline-block",
      width: 2,
      tall: true,
      colour: "rgb(3, 88, 247)",
      afterText: true,
    });
    await shot(main, "8-interview-streaming");

    await waitInPage(
      main,
      (sel) => document.querySelector(sel)?.innerText.includes("before changing anything.") && !document.querySelector(`${sel} [data-streaming]`),
      answer,
      20_000,
    );
    assert.equal(await main.evaluate((sel) => document.querySelectorAll(`${sel} .streaming-cursor`).length, answer), 0);

    await click(main, withTooltip("Stop interview mode"));
    await main.waitForSelector('[placeholder="Ask me anything..."]', { visible: true, timeout: 10_000 });
  });
});
