// Region selection on the real app and a real X display: a window with a
// known colour pattern is on the screen, a rectangle is dragged on the
// selection window, and the image that comes back is that part of the pattern.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { launchApp, waitInPage } from "../lib/app.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const artifacts = process.env.ARTIFACTS ? path.join(process.env.ARTIFACTS, "e2e") : path.join(root, "build/test-artifacts/e2e");

// Where the pattern window sits on the screen, in pixels.
const PATTERN = { x: 200, y: 150, width: 400, height: 300 };

function patternBinary() {
  const candidates = [
    process.env.QUORVEL_PATTERN_WINDOW_BIN,
    path.join(root, "build/tests/unit/capture/quorvel-pattern-window"),
  ].filter(Boolean);
  return candidates.find((p) => fs.existsSync(p));
}

// The colour of the pattern window's pixel (x, y): the same rule as the helper's.
function patternPixel(x, y) {
  return [(x * 3) & 255, (y * 5) & 255, 0x40 + ((Math.floor(x / 32) + Math.floor(y / 32)) % 2) * 0x80];
}

function startPatternWindow() {
  const child = spawn(
    patternBinary(),
    [String(PATTERN.x), String(PATTERN.y), String(PATTERN.width), String(PATTERN.height), "Pattern for the selection test"],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("ready")) resolve(child);
    });
    child.on("exit", (code) => reject(new Error(`pattern window exited with ${code}`)));
  });
}

function snapshotScreen(name) {
  try {
    fs.mkdirSync(artifacts, { recursive: true });
    execFileSync("import", ["-window", "root", path.join(artifacts, `capture-${name}.png`)], { timeout: 20_000 });
  } catch {
    // ImageMagick is optional for this test; the picture is only for looking at.
  }
}

const hasDisplay = Boolean(process.env.DISPLAY);

describe("region selection", { skip: (!hasDisplay && "needs an X display") || (!patternBinary() && "pattern window helper not built") }, () => {
  let app;
  let main;
  let pattern;

  before(async () => {
    pattern = await startPatternWindow();
    app = await launchApp();
    main = await app.page("main");
  });

  after(async () => {
    await app?.close();
    pattern?.stdin.end();
    pattern?.kill();
  });

  async function startSelection() {
    await main.evaluate(() => {
      window.__e2e.received.length = 0;
    });
    assert.deepEqual(await main.evaluate(() => window.__e2e.settle("start_screen_capture")), { ok: true, value: null });
    await waitInPage(main, () => window.__e2e.received.some((e) => e.event === "capture-selection-started"), undefined, 20_000);
    return app.page("capture-overlay-0");
  }

  // An encoded image (a data URL, or the bare base64 of a PNG) as pixels,
  // decoded in the main window's page.
  function decodeImage(text) {
    return main.evaluate(async (text) => {
      const img = new Image();
      img.src = text.startsWith("data:") ? text : `data:image/png;base64,${text}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(img, 0, 0);
      return { width: img.width, height: img.height, data: Array.from(ctx.getImageData(0, 0, img.width, img.height).data) };
    }, text);
  }

  // The picture of a page as pixels; kept as an artifact to look at.
  async function pagePixels(page, name) {
    const png = await page.screenshot({ encoding: "base64" });
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, `capture-${name}.png`), Buffer.from(png, "base64"));
    return decodeImage(png);
  }

  async function layerGone() {
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      let found = false;
      for (const target of app.browser.targets()) {
        if (target.type() !== "page") continue;
        const page = await target.page();
        const label = await page?.evaluate(() => window.__QUORVEL_WINDOW_LABEL__).catch(() => null);
        if (label === "capture-overlay-0") found = true;
      }
      if (!found) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  }

  it("a rectangle dragged on capture-overlay-0 comes back as that part of the screen", async () => {
    const layer = await startSelection();
    assert.equal(await layer.evaluate(() => document.querySelector("[data-testid='capture-selection-layer']") !== null), true);
    // The banner shows in the overlay while the selection runs.
    await waitInPage(main, () => document.querySelector("[data-testid='stealth-capture-banner']") !== null);
    snapshotScreen("selecting");
    const ratio = await layer.evaluate(() => window.devicePixelRatio || 1);
    const from = { x: 260, y: 190 };
    const to = { x: 380, y: 290 };
    await layer.mouse.move(from.x, from.y);
    await layer.mouse.down();
    await layer.mouse.move(320, 240, { steps: 4 });
    await layer.mouse.move(to.x, to.y, { steps: 4 });
    // Letting go ends the selection and closes its window, which may happen
    // before the input's own answer comes back.
    await layer.mouse.up().catch((error) => {
      if (!/Target closed/.test(String(error?.message))) throw error;
    });

    await waitInPage(main, () => window.__e2e.received.some((e) => e.event === "captured-selection"), undefined, 30_000);
    const pixels = await decodeImage(
      await main.evaluate(() => window.__e2e.received.find((e) => e.event === "captured-selection").payload),
    );
    const want = { width: Math.round((to.x - from.x) * ratio), height: Math.round((to.y - from.y) * ratio) };
    assert.equal(pixels.width, want.width);
    assert.equal(pixels.height, want.height);
    const left = Math.round(from.x * ratio);
    const top = Math.round(from.y * ratio);
    let wrong = 0;
    for (let y = 0; y < pixels.height; y += 9) {
      for (let x = 0; x < pixels.width; x += 13) {
        const i = (y * pixels.width + x) * 4;
        const got = pixels.data.slice(i, i + 3);
        const expected = patternPixel(left + x - PATTERN.x, top + y - PATTERN.y);
        if (got.some((v, c) => v !== expected[c])) wrong += 1;
      }
    }
    assert.equal(wrong, 0, "the cut-out shows the pattern at the dragged place");

    // The selection is over: its window is gone and the banner with it.
    assert.equal(await layerGone(), true);
    await waitInPage(main, () => document.querySelector("[data-testid='stealth-capture-banner']") === null);
    snapshotScreen("after");
  });

  it("without a compositor the selection window shows the frozen screen beneath the selection", async () => {
    const layer = await startSelection();
    // This display runs no compositing manager, so the layer paints its monitor's image.
    await waitInPage(
      layer,
      () => getComputedStyle(document.querySelector("[data-testid='capture-selection-layer']")).backgroundImage.startsWith('url("data:image/jpeg;base64,'),
      undefined,
      20_000,
    );
    await layer.evaluate(async () => {
      const url = getComputedStyle(document.querySelector("[data-testid='capture-selection-layer']")).backgroundImage.slice(5, -2);
      const img = new Image();
      img.src = url;
      await img.decode();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    const ratio = await layer.evaluate(() => window.devicePixelRatio || 1);
    const shot = await pagePixels(layer, "selection-window");
    snapshotScreen("selecting-painted");
    // Points well inside the pattern's checker cells, away from the JPEG's soft edges.
    let far = 0;
    let samples = 0;
    for (let py = 10; py < PATTERN.height - 10; py += 37) {
      for (let px = 10; px < PATTERN.width - 10; px += 41) {
        if (px % 32 < 4 || px % 32 > 27 || py % 32 < 4 || py % 32 > 27 || (px * 3) % 256 > 240) continue;
        const sx = Math.round((PATTERN.x + px) / ratio);
        const sy = Math.round((PATTERN.y + py) / ratio);
        const i = (sy * shot.width + sx) * 4;
        const got = shot.data.slice(i, i + 3);
        const expected = patternPixel(px, py);
        samples += 1;
        if (got.some((v, c) => Math.abs(v - expected[c]) > 24)) far += 1;
      }
    }
    assert.ok(samples > 20, `only ${samples} sample points`);
    assert.ok(far <= samples / 10, `${far} of ${samples} points of the selection window differ from the pattern`);
    // Only a selection window gets a monitor's image.
    assert.deepEqual(await main.evaluate(() => window.__e2e.settle("get_selection_background")), {
      ok: false,
      error: "Only a screen selection window can ask for its monitor's image",
    });
    assert.deepEqual(await main.evaluate(() => window.__e2e.settle("close_overlay_window")), { ok: true, value: null });
    assert.equal(await layerGone(), true);
  });

  it("Escape closes every selection window and clears the state", async () => {
    const layer = await startSelection();
    await layer.bringToFront();
    // A real key press on the X display goes to the focused selection window.
    let pressed = false;
    try {
      execFileSync("xdotool", ["key", "Escape"], { timeout: 10_000 });
      pressed = true;
    } catch {
      await layer.keyboard.press("Escape");
    }
    try {
      await waitInPage(main, () => window.__e2e.received.some((e) => e.event === "capture-closed"), undefined, pressed ? 5_000 : 20_000);
    } catch {
      // The window manager of this display may not have given the layer the keyboard.
      await layer.keyboard.press("Escape");
      await waitInPage(main, () => window.__e2e.received.some((e) => e.event === "capture-closed"), undefined, 20_000);
    }
    assert.equal(await layerGone(), true);
    const after = await main.evaluate(() =>
      window.__e2e.settle("capture_selected_area", { coords: { x: 1, y: 1, width: 50, height: 50 }, monitorIndex: 0 }),
    );
    assert.deepEqual(after, { ok: false, error: "No captured image found for monitor 0" });
  });
});
