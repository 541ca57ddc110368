// The overlay bar in the real app on this desktop: what it says when it cannot
// hide itself from screen sharing, and the window it takes on the screen in
// each of its states at each width it takes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { clickWhenVisible, installHelpers, keepScreenshot, launchApp, waitInPage, withTooltip } from "../lib/app.js";
import { launchStandin } from "../lib/standin.js";

const REFUSAL = "This system cannot hide windows from screen sharing";
const CONFIRM = '[role="alertdialog"]';
const STOP = withTooltip("Stop interview mode");

/** The text of the confirmation's refusal line, or null when it shows none. */
function refusalShown(page) {
  return page.evaluate(() => document.querySelector('[role="alertdialog"] [role="alert"]')?.textContent ?? null);
}

function buttonLabels(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(`${sel} button`)].map((b) => b.textContent.trim()), selector);
}

async function openBar(env) {
  const app = await launchApp({ env });
  const main = await app.page("main");
  await waitInPage(main, () => document.querySelector('[data-slot="overlay-panel"]'), undefined, 20_000);
  // No product tour over the bar in these pictures.
  await main.evaluate(() => localStorage.setItem("quorvel_overlay_tour_completed", "1"));
  return { app, main };
}

describe("hiding the overlay from screen sharing on a desktop that cannot", () => {
  let standin;
  const apps = [];

  before(async () => {
    standin = await launchStandin();
  });

  after(async () => {
    for (const app of apps) await app.close();
    standin?.close();
  });

  it("the interview confirmation says so at once and offers no hiding", async () => {
    const { app, main } = await openBar({ APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "k" });
    apps.push(app);
    // The start-up sync asked for stealth and was refused; the idle banner says what that means.
    await waitInPage(main, () => document.querySelector('[data-slot="stealth-banner"]')?.textContent.includes("cannot hide it"));
    await clickWhenVisible(main, "::-p-text(Interview mode)");
    await main.waitForSelector(CONFIRM, { visible: true });
    await waitInPage(main, () => document.querySelector('[role="alertdialog"] [role="alert"]') !== null);
    assert.match(await refusalShown(main), new RegExp(REFUSAL));
    assert.deepEqual(await buttonLabels(main, CONFIRM), ["Continue visible", "Cancel"]);
    await keepScreenshot(main, "overlay-stealth-refused-at-start");

    // Listening visibly keeps the notice up the whole time.
    await clickWhenVisible(main, `${CONFIRM} ::-p-text(Continue visible)`);
    await main.waitForSelector(STOP, { visible: true });
    const banner = await main.evaluate(() => document.querySelector('[data-slot="stealth-banner"]')?.textContent ?? "");
    assert.match(banner, /this system cannot hide it from screen sharing/);
    await keepScreenshot(main, "overlay-stealth-refused-listening");
    await clickWhenVisible(main, STOP);
  });

  it("a refused 'Hide overlay' shows the refusal and does not start listening", async () => {
    // With the flag from the environment nothing asks for stealth at start-up.
    const { app, main } = await openBar({ APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "k", QUORVEL_STEALTH: "0" });
    apps.push(app);
    await clickWhenVisible(main, "::-p-text(Interview mode)");
    await main.waitForSelector(CONFIRM, { visible: true });
    assert.equal(await refusalShown(main), null);
    await clickWhenVisible(main, `${CONFIRM} ::-p-text(Hide overlay)`);
    await waitInPage(main, () => document.querySelector('[role="alertdialog"] [role="alert"]') !== null);
    assert.match(await refusalShown(main), new RegExp(REFUSAL));
    assert.deepEqual(await buttonLabels(main, CONFIRM), ["Continue visible", "Cancel"]);
    // Nothing listens, and the core still reports the windows as unprotected.
    assert.equal(await main.$(STOP), null);
    assert.equal(await main.evaluate(() => window.__e2e.invoke("get_stealth_mode")), false);
    await keepScreenshot(main, "overlay-stealth-refused-on-hide");
    await clickWhenVisible(main, `${CONFIRM} ::-p-text(Cancel)`);
    await waitInPage(main, () => !document.querySelector('[role="alertdialog"]'));
  });
});

/**
 * What does not fit in the window, found in the page: a control past the
 * window's edge or cut by a box around it, a control whose text runs onto a
 * second line, text cut short without its full form as a tooltip (the
 * overlay keeps a tooltip's text in "data-original-title").
 */
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const frame = document.querySelector('[data-slot="overlay-panel"]');
    if (!frame) return ["no overlay frame"];
    const width = window.innerWidth;
    const height = window.innerHeight;
    const name = (el) => `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 40)}"`;
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return false;
      for (let e = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.visibility === "hidden" || style.display === "none" || Number(style.opacity) === 0) return false;
      }
      return true;
    };
    const scroller = (el) => el.closest("[data-overlay-scroll-viewport], .overflow-y-auto");
    const controls = [...frame.querySelectorAll('button, label, kbd, [role="status"], [role="alert"], input')].filter(
      (el) => shown(el) && !el.classList.contains("qv-overlay-resize-handle") && !el.closest(".overlay-answer, .qv-markdown"),
    );
    for (const el of controls) {
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.right > width + 0.5) faults.push(`${name(el)} runs past the window's side (${Math.round(r.left)}..${Math.round(r.right)} of ${width})`);
      if (!scroller(el) && r.bottom > height + 0.5) faults.push(`${name(el)} runs past the window's bottom`);
      // Cut by a box that hides what overflows it.
      for (let box = el.parentElement; box && box !== frame.parentElement; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const b = box.getBoundingClientRect();
        if (r.left < b.left - 0.5 || r.right > b.right + 0.5) faults.push(`${name(el)} is cut at the side by its box`);
        break;
      }
      if (el.matches("button, label, kbd, [role='status']")) {
        const tops = new Set();
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.textContent.trim() === "") continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
        }
        if (tops.size > 1) faults.push(`${name(el)} wraps onto ${tops.size} lines`);
      }
    }
    for (const el of frame.querySelectorAll("*")) {
      if (!shown(el) || el.scrollWidth <= el.clientWidth + 1) continue;
      const style = getComputedStyle(el);
      if (style.textOverflow !== "ellipsis") continue;
      const full = (el.textContent || "").trim();
      const tooltip = el.getAttribute("title") ?? el.getAttribute("data-original-title");
      if (tooltip !== full) faults.push(`${name(el)} is cut short`);
    }
    return faults;
  });
}

/** The window against its screen's available area, as the page sees it. */
function windowOnScreen(page) {
  return page.evaluate(() => ({
    top: window.screenY,
    height: window.innerHeight,
    width: window.innerWidth,
    bottomLimit: (screen.availTop ?? 0) + screen.availHeight,
    availHeight: screen.availHeight,
  }));
}

async function assertOnScreen(page, what) {
  const w = await windowOnScreen(page);
  assert.ok(w.top + w.height <= w.bottomLimit, `${what}: the window (top ${w.top}, ${w.height} high) ends past the screen's ${w.bottomLimit}`);
  return w;
}

async function assertFits(page, what) {
  assert.deepEqual(await layoutFaults(page), [], what);
}

/**
 * Compares two PNG pictures of the same size, decoded in the page: how many
 * pixels are drawn at all, the largest channel difference, and how many
 * pixels differ by more than 4 levels in a channel (more than rounding in
 * how layers are put together), in all and away from the edges
 * of `selector`'s elements (more than `band` CSS pixels from any edge).
 */
function comparePictures(page, a, b, selector = null, band = 0) {
  return page.evaluate(
    async (a, b, selector, band) => {
      const pixels = async (png) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height);
      };
      const [x, y] = [await pixels(a), await pixels(b)];
      if (x.width !== y.width || x.height !== y.height) return { size: [x.width, x.height, y.width, y.height] };
      const scale = window.devicePixelRatio;
      const rects = selector ? [...document.querySelectorAll(selector)].map((el) => el.getBoundingClientRect()) : [];
      const inside = (r, px, py, by) => px >= r.left + by && px < r.right - by && py >= r.top + by && py < r.bottom - by;
      const nearEdge = (px, py) => rects.some((r) => inside(r, px, py, -band) && !inside(r, px, py, band));
      let opaque = 0;
      let max = 0;
      let overRounding = 0;
      let awayFromEdges = 0;
      const where = [];
      for (let i = 0; i < x.data.length; i += 4) {
        let d = 0;
        for (let k = 0; k < 4; k += 1) d = Math.max(d, Math.abs(x.data[i + k] - y.data[i + k]));
        if (x.data[i + 3] > 0) opaque += 1;
        max = Math.max(max, d);
        if (d <= 4) continue;
        overRounding += 1;
        const p = i / 4;
        const [px, py] = [(p % x.width) / scale, Math.floor(p / x.width) / scale];
        if (nearEdge(px, py)) continue;
        awayFromEdges += 1;
        if (where.length < 8) where.push(`${px},${py}:${d}`);
      }
      return { opaque, max, overRounding, awayFromEdges, where: where.join(" ") };
    },
    a,
    b,
    selector,
    band,
  );
}

/** How soon after a question the bar takes the next one (CHAT_SUBMIT_DEBOUNCE_MS). */
const SUBMIT_DEBOUNCE_MS = 600;

const ANSWER = [
  "**Situation:** the release date moved up by two weeks, and the team had already planned the quarter.\n\n",
  ...Array.from({ length: 14 }, (_, i) => `- Step ${i + 1}: I cut the scope, paired with the newest engineer daily and kept the stakeholders informed.\n`),
];

describe("errors that say what to do", () => {
  let standin;
  let app;
  let main;

  before(async () => {
    // A service that wants a key, and an app that has none.
    standin = await launchStandin({ key: "the-right-key" });
    ({ app, main } = await openBar({ APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "" }));
  });

  after(async () => {
    await app?.close();
    standin?.close();
  });

  it("without an access key a question says no AI service is set up and what to set", async () => {
    const field = '[placeholder="Ask me anything..."]';
    await clickWhenVisible(main, field);
    await main.type(field, "What is a binary heap?");
    await main.keyboard.press("Enter");
    await waitInPage(main, () => document.querySelector('[data-slot="overlay-completion-panel"] [role="alert"]'), undefined, 20_000);
    const text = await main.$eval('[data-slot="overlay-completion-panel"] [role="alert"]', (el) => el.textContent);
    assert.match(text, /No AI service is set up/);
    for (const name of ["APP_ENDPOINT", "API_ACCESS_KEY", "README"]) assert.ok(text.includes(name), `${name} in ${text}`);
    assert.doesNotMatch(text, /connection/i);
    await assertFits(main, "no service error");
    await keepScreenshot(main, "overlay-no-service");
  });
});

describe("the overlay window on the screen", () => {
  let standin;
  let app;
  let main;

  before(async () => {
    standin = await launchStandin();
    await standin.script("POST", "/v1/chat/completions", { sse: ANSWER, delay_ms: 5 });
    ({ app, main } = await openBar({ APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "k" }));
  });

  after(async () => {
    await app?.close();
    standin?.close();
  });

  async function showAtWidth(width) {
    await main.evaluate((w) => {
      localStorage.setItem("overlay_customization", JSON.stringify({ dimensions: { width: w, collapsedHeight: 100, expandedHeight: 600 } }));
    }, width);
    await main.reload();
    await installHelpers(main);
    await waitInPage(main, () => document.querySelector('[data-slot="overlay-panel"]'), undefined, 20_000);
    // The start-up sync has run once the visible-overlay notice is up.
    await waitInPage(main, () => document.querySelector('[data-slot="stealth-banner"]') !== null);
  }

  // The page's clock once the last question's answer was shown (the
  // question was taken before that).
  let answeredAt = null;

  async function ask(question) {
    const field = '[placeholder="Ask me anything..."]';
    await clickWhenVisible(main, field);
    await main.type(field, question);
    // The bar takes a question only CHAT_SUBMIT_DEBOUNCE_MS after the one
    // before (a second Enter is not a second question); the test types
    // faster than that on a quick machine.
    if (answeredAt !== null) {
      await waitInPage(main, ([since, wait]) => Date.now() - since > wait, [answeredAt, SUBMIT_DEBOUNCE_MS], 10_000);
    }
    await main.keyboard.press("Enter");
    await waitInPage(main, () => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes("Step 14"), undefined, 20_000);
    answeredAt = await main.evaluate(() => Date.now());
    // Saved once the field is empty again.
    await waitInPage(main, () => document.querySelector('[placeholder="Ask me anything..."]')?.value === "", undefined, 10_000);
  }

  /** Waits until the window has taken the size the page asked for. */
  async function settled() {
    let last = null;
    for (let i = 0; i < 40; i += 1) {
      const now = await main.evaluate(() => `${window.innerWidth}x${window.innerHeight}`);
      if (now === last) return;
      last = now;
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  for (const width of [600, 480, 400]) {
    it(`every state fits at ${width} px and the window stays on the screen`, async () => {
      await showAtWidth(width);

      await ask("How did you handle a deadline?");
      await settled();
      await assertOnScreen(main, "answer shown");
      assert.equal((await windowOnScreen(main)).width, width);
      await assertFits(main, `answer at ${width}`);
      await keepScreenshot(main, `overlay-${width}-answer`);

      await ask("And what did you learn?");
      await clickWhenVisible(main, '[aria-label="View Current Conversation"]');
      await main.waitForSelector('[data-slot="overlay-message-history-panel"]', { visible: true });
      await settled();
      const w = await assertOnScreen(main, "history opened with an answer shown");
      assert.ok(w.height <= w.availHeight);
      await assertFits(main, `history at ${width}`);
      // Both panels keep room and scroll inside.
      const panels = await main.evaluate(() =>
        ["overlay-message-history-panel", "overlay-completion-panel"].map((slot) => {
          const panel = document.querySelector(`[data-slot="${slot}"]`);
          const body = panel.querySelector("[data-overlay-scroll-viewport], .overflow-y-auto");
          return { height: panel.getBoundingClientRect().height, scrolls: body.scrollHeight > body.clientHeight, bottom: panel.getBoundingClientRect().bottom };
        }),
      );
      for (const p of panels) {
        assert.ok(p.height >= 150, `a panel keeps room: ${JSON.stringify(panels)}`);
        assert.ok(p.bottom <= w.height + 0.5, `a panel ends inside the window: ${JSON.stringify(panels)}`);
      }
      assert.ok(panels.some((p) => p.scrolls), "the long contents scroll inside their panels");
      await keepScreenshot(main, `overlay-${width}-history`);

      await clickWhenVisible(main, '[aria-label="View Current Conversation"]');
      await clickWhenVisible(main, '[aria-label="Clear conversation"]');
      await clickWhenVisible(main, "::-p-text(Interview mode)");
      await main.waitForSelector(CONFIRM, { visible: true });
      await settled();
      await assertFits(main, `confirmation at ${width}`);
      await keepScreenshot(main, `overlay-${width}-confirm`);
      await clickWhenVisible(main, `${CONFIRM} ::-p-text(Continue visible)`);
      await main.waitForSelector(STOP, { visible: true });
      await settled();
      await assertOnScreen(main, "listening");
      await assertFits(main, `listening at ${width}`);
      await keepScreenshot(main, `overlay-${width}-listening`);

      // A speech failure is shown in full in the panel, and the header stops saying "Listening".
      const failure = "Speech service refused the audio stream: the connection was closed by the server after 30 seconds without audio";
      await main.evaluate((text) => window.__e2e.emit("cloud-stt-error", text), failure);
      await waitInPage(main, (text) => document.querySelector('[data-slot="listen-error"]')?.textContent.includes(text), failure);
      assert.match(await main.$eval('[data-slot="listen-error"]', (el) => el.textContent), /^Speech is not being transcribed/);
      const header = await main.$eval(".qv-overlay__header", (el) => el.textContent);
      assert.match(header, /Not transcribing/);
      assert.doesNotMatch(header, /Listening/);
      await settled();
      await assertFits(main, `speech failure at ${width}`);
      await keepScreenshot(main, `overlay-${width}-error`);

      await clickWhenVisible(main, STOP);
      await main.waitForSelector('[placeholder="Ask me anything..."]', { visible: true });

      // The idle bar keeps the width it was last given.
      await settled();
      const idle = await assertOnScreen(main, "idle");
      assert.equal(idle.width, width);
      assert.ok(idle.height < 200, `the idle bar is collapsed (${idle.height})`);
      await assertFits(main, `idle at ${width}`);
      await keepScreenshot(main, `overlay-${width}-idle`);
    });
  }

  it("the bar and its panels look the same as with the blur they once drew", async () => {
    await showAtWidth(480);
    await ask("How did you plan the release?");
    await settled();
    await main.addStyleTag({ content: "*,*::before,*::after{animation:none!important;transition:none!important;caret-color:transparent!important}" });
    // The bar and its panels as a backdrop blur drew them.
    const blurred = `.qv-overlay { backdrop-filter: var(--qv-overlay-blur, blur(6px)) !important; }
      .qv-overlay__inline-panel, .qv-overlay__listen-panel {
        background: var(--qv-overlay-panel-bg) !important;
        backdrop-filter: var(--qv-overlay-blur, blur(6px)) !important;
      }`;
    for (const transparency of [20, 60, 100]) {
      await main.evaluate((t) => {
        localStorage.setItem("transparency", String(t));
        window.dispatchEvent(new StorageEvent("storage", { key: "transparency", newValue: String(t) }));
      }, transparency);
      await waitInPage(main, (t) => document.documentElement.style.getPropertyValue("--opacity") === String((100 - t) / 100), transparency);
      const shot = () => main.screenshot({ omitBackground: true, encoding: "base64" });
      // Once the page draws the same picture twice, it has settled.
      let now = await shot();
      for (let i = 0; i < 20; i += 1) {
        const again = await shot();
        const same = (await comparePictures(main, now, again)).max === 0;
        now = again;
        if (same) break;
      }
      const reference = await main.addStyleTag({ content: blurred });
      const then = await shot();
      await reference.evaluate((el) => el.remove());
      const panels = ".qv-overlay, .qv-overlay__inline-panel, .qv-overlay__listen-panel";
      const diff = await comparePictures(main, now, then, panels, 8);
      assert.ok(diff.opaque > 100_000, `the bar was drawn (${JSON.stringify(diff)})`);
      // Within its radius of a panel's edge the blur also took in what lies
      // beyond it and shaded that band a little; everywhere else the
      // pictures agree but for rounding.
      assert.equal(diff.awayFromEdges, 0, `at transparency ${transparency}: ${JSON.stringify(diff)}`);
      assert.ok(diff.max <= 32, `at transparency ${transparency}: ${JSON.stringify(diff)}`);
    }
    await keepScreenshot(main, "overlay-480-surfaces");
  });

  it("a window moved low on the screen takes only the room left below it", async () => {
    await showAtWidth(480);
    const before = await windowOnScreen(main);
    await main.evaluate(() => window.__e2e.invoke("move_window", { direction: "down", step: 560 }));
    await waitInPage(main, (top) => window.screenY > top + 500, before.top);
    await ask("Tell me about a conflict");
    await settled();
    const w = await assertOnScreen(main, "answer shown low on the screen");
    assert.ok(w.height < 708, `the window shrank below its usual expanded height (${w.height})`);
    await assertFits(main, "answer low on the screen");
    await keepScreenshot(main, "overlay-480-answer-low-on-screen");
  });
});
