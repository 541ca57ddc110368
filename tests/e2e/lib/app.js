// Starts the real app with its remote-debugging port open and attaches to
// every window's page with puppeteer-core.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");

export function appBinary() {
  const candidates = [
    process.env.QUORVEL_BIN,
    path.join(root, "build/src/shell/quorvel"),
    path.join(root, "build-shell/src/shell/quorvel"),
  ].filter(Boolean);
  const found = candidates.find((p) => fs.existsSync(p));
  if (!found) throw new Error(`quorvel binary not found (tried ${candidates.join(", ")}); set QUORVEL_BIN`);
  return found;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Whether `command` is installed and runs (with `args`, which must not change anything). */
export function hasProgram(command, args = ["--version"]) {
  try {
    execFileSync(command, args, { stdio: "ignore", timeout: 5000 });
    return true;
  } catch {
    return false;
  }
}

/**
 * The running PulseAudio server as a PULSE_SERVER value, or null. The app gets
 * a fresh runtime folder, where the client library would not find it.
 */
export function pulseServer() {
  try {
    const info = execFileSync("pactl", ["info"], { stdio: ["ignore", "pipe", "ignore"], timeout: 5000 }).toString();
    if (process.env.PULSE_SERVER) return process.env.PULSE_SERVER;
    const server = /^Server String: (.+)$/m.exec(info)?.[1]?.trim();
    if (!server) return null;
    return server.startsWith("/") ? `unix:${server}` : server;
  } catch {
    return null;
  }
}

async function waitForDebugger(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`app exited early with code ${child.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (res.ok) return;
    } catch {
      // not up yet
    }
    await sleep(100);
  }
  throw new Error("the app's debugging port did not open in time");
}

/** Web storage of a user past the first-run wizard and both product tours. */
const ONBOARDED_STORAGE = {
  quorvel_onboarded: "true",
  quorvel_tour_completed: "1",
  quorvel_overlay_tour_completed: "1",
};

let onboardedTemplate = null;

/** Folders named "webview" (the web views' persistent storage) below `dir`, relative to it. */
function webviewFolders(dir, base = dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const full = path.join(dir, entry.name);
    if (entry.name === "webview") found.push(path.relative(base, full));
    else found.push(...webviewFolders(full, base));
  }
  return found;
}

/**
 * A home folder whose web storage says the user finished the first-run
 * wizard, made once per test process: the app runs once, the flags are
 * set, and the app quits cleanly so its storage is written out.
 */
async function onboardedHome() {
  if (onboardedTemplate && fs.existsSync(onboardedTemplate)) return onboardedTemplate;
  const app = await launchApp({ firstRun: true, keepHome: true });
  try {
    const main = await app.page("main");
    await main.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, ONBOARDED_STORAGE);
    const exited = new Promise((resolve) => app.child.once("exit", resolve));
    // exit_app never answers: the process ends, and it may end before the
    // evaluation's own answer comes back ("Target closed"), which is fine.
    await main.evaluate(() => void window.__e2e.invoke("exit_app").catch(() => {})).catch(() => {});
    await Promise.race([exited, sleep(20_000)]);
  } finally {
    await app.close();
  }
  if (webviewFolders(app.home).length === 0) throw new Error("the app wrote no web storage to copy");
  onboardedTemplate = app.home;
  process.once("exit", () => fs.rmSync(app.home, { recursive: true, force: true }));
  return onboardedTemplate;
}

/**
 * Launches the app in a fresh home folder. Options: extraWindows (labels of
 * extra hidden windows to open, for tests only), env (more variables),
 * firstRun (true: a brand-new user who gets the first-run wizard; by
 * default the user has finished it, so the wizard stays out of the way),
 * binary and args (another web-view program started the same way, for a
 * benchmark's peer).
 */
export async function launchApp({
  extraWindows = [],
  env = {},
  timeoutMs = 60_000,
  firstRun = false,
  keepHome = false,
  binary = appBinary(),
  args = [],
} = {}) {
  const template = firstRun ? null : await onboardedHome();
  const port = await freePort();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-e2e-"));
  if (template) {
    for (const folder of webviewFolders(template)) {
      fs.cpSync(path.join(template, folder), path.join(home, folder), { recursive: true });
    }
  }
  const runtimeDir = path.join(home, "runtime");
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: runtimeDir,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    // Test runs only: Chromium refuses its sandbox as root.
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --no-sandbox",
    ...env,
  };
  if (!childEnv.PULSE_SERVER) {
    const server = pulseServer();
    if (server) childEnv.PULSE_SERVER = server;
  }
  if (!childEnv.DISPLAY) childEnv.QT_QPA_PLATFORM = childEnv.QT_QPA_PLATFORM || "offscreen";
  if (extraWindows.length) childEnv.QUORVEL_E2E_EXTRA_WINDOWS = extraWindows.join(",");

  const started = process.hrtime.bigint();
  const spawnedAt = Date.now();
  const child = spawn(binary, args, { cwd: home, env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));

  try {
    await waitForDebugger(port, child, timeoutMs);
  } catch (err) {
    child.kill("SIGKILL");
    throw new Error(`${err.message}\n--- app output ---\n${output}`);
  }
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });

  const app = {
    child,
    browser,
    home,
    port,
    startedAt: started,
    /** Wall-clock milliseconds at the spawn, comparable with a page's performance.timeOrigin. */
    spawnedAt,
    output: () => output,
    /** The page of the window with this label, once its bridge is up. */
    async page(label, waitMs = 30_000) {
      const deadline = Date.now() + waitMs;
      while (Date.now() < deadline) {
        for (const target of browser.targets()) {
          if (target.type() !== "page") continue;
          const page = await target.page();
          if (!page) continue;
          try {
            const l = await page.evaluate(() => window.__QUORVEL_WINDOW_LABEL__);
            if (l === label) {
              await installHelpers(page);
              return page;
            }
          } catch {
            // page still loading
          }
        }
        await sleep(100);
      }
      throw new Error(`no page for window ${label}`);
    },
    async close() {
      try {
        browser.disconnect();
      } catch {
        // already gone
      }
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        const exited = await Promise.race([
          new Promise((r) => child.once("exit", () => r(true))),
          sleep(5000).then(() => false),
        ]);
        if (!exited) child.kill("SIGKILL");
      }
      if (!keepHome) fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return app;
}

/**
 * Puts `window.__e2e` into a page: invoke / listen / emit over the page's
 * shared channel, with call ids far from the page's own.
 */
export async function installHelpers(page) {
  await page.evaluate(async () => {
    if (window.__e2e) return;
    const native = await window.__QUORVEL_NATIVE__;
    if (!native) throw new Error("no bridge in this page");
    let nextId = 1_000_000_000;
    const pending = new Map();
    const received = [];
    native.answered.connect((id, ok, json) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      const value = JSON.parse(json);
      if (ok) p.resolve(value);
      else p.reject(value);
    });
    // The app sends events in batches ([name, payload, name, payload, ...]);
    // the shell benchmark's bare channel sends one signal per event.
    if (native.eventsFired)
      native.eventsFired.connect((batchJson) => {
        const batch = JSON.parse(batchJson);
        for (let i = 0; i < batch.length; i += 2) received.push({ event: batch[i], payload: batch[i + 1] });
      });
    else native.eventFired.connect((event, payloadJson) => received.push({ event, payload: JSON.parse(payloadJson) }));
    window.__e2e = {
      invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          native.invoke(id, command, JSON.stringify(args));
        });
      },
      async settle(command, args) {
        try {
          return { ok: true, value: await this.invoke(command, args) };
        } catch (error) {
          return { ok: false, error };
        }
      },
      emit(event, payload = null) {
        native.emitEvent(event, JSON.stringify(payload));
      },
      received,
    };
  });
}

/** Waits until `fn` (run in the page) returns a truthy value. */
export async function waitInPage(page, fn, arg, timeoutMs = 10_000) {
  return page.waitForFunction(fn, { timeout: timeoutMs, polling: 20 }, arg);
}

/** Where the suite keeps its screenshots: $ARTIFACTS/e2e, else build/test-artifacts/e2e. */
export function artifactsDir() {
  return process.env.ARTIFACTS ? path.join(process.env.ARTIFACTS, "e2e") : path.join(root, "build/test-artifacts/e2e");
}

/** Keeps a screenshot of the page as a test artefact. */
export async function keepScreenshot(page, name) {
  const dir = artifactsDir();
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

/** Clicks the element that matches once it is visible, the way a pointer would. */
export async function clickWhenVisible(page, selector, timeout = 10_000) {
  const handle = await page.waitForSelector(selector, { visible: true, timeout });
  await handle.click();
  await handle.dispose();
}

/**
 * A selector for the element whose tooltip is `text`. The overlay turns
 * native tooltips off by moving each title to "data-original-title".
 */
export function withTooltip(text) {
  return `[title="${text}"], [data-original-title="${text}"]`;
}

/** Runs one statement of the app's database from `page` ("select" or "execute"). */
export async function sqlInPage(page, kind, query, values = []) {
  return page.evaluate(
    async (kind, query, values) => {
      const db = "sqlite:quorvel.db";
      await window.__e2e.invoke("plugin:sql|load", { db });
      return window.__e2e.invoke(`plugin:sql|${kind}`, { db, query, values });
    },
    kind,
    query,
    values,
  );
}
