import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { launchApp, waitInPage } from "../lib/app.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const artifacts = process.env.ARTIFACTS
  ? path.join(process.env.ARTIFACTS, "e2e")
  : path.join(root, "build/test-artifacts/e2e");

function count(text, pattern) {
  return text.match(pattern)?.length ?? 0;
}

/**
 * Waits until every command this page has already sent, and any command sent
 * in answer to those, has been run: a page's commands run in the order they
 * arrive, so a few round trips of our own come back only after them.
 */
async function drainCommands(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => window.__e2e.invoke("get_app_version"));
}

describe("dashboard navigation", () => {
  let app;
  let main;
  let dashboard;

  before(async () => {
    app = await launchApp();
    main = await app.page("main");
    dashboard = await app.page("dashboard");
    await waitInPage(main, () => document.querySelector("textarea, input"), undefined, 30_000);
    await waitInPage(dashboard, () => document.querySelector("nav[aria-label='Main navigation']"), undefined, 30_000);
    const shown = await main.evaluate(() => window.__e2e.settle("open_dashboard", { path: "/dashboard" }));
    assert.deepEqual(shown, { ok: true, value: null });
    await waitInPage(dashboard, () => document.visibilityState === "visible");
    // Both windows' start-up (shortcut and stealth sync) is over before counting.
    await drainCommands(main);
    await drainCommands(dashboard);
  });

  after(async () => {
    await app?.close();
  });

  it("switches pages in the same document: page state stays, no shortcut is registered, stealth is not synced again", async () => {
    const registered = await dashboard.evaluate(() => window.__e2e.invoke("get_registered_shortcuts"));
    assert.equal(Object.keys(registered).length, 10, JSON.stringify(registered));
    const before = app.output();
    await dashboard.evaluate(() => {
      window.__e2eMarker = "kept";
    });

    for (const [path, title] of [
      ["/wiki", "Wiki"],
      ["/settings", "App Settings"],
      ["/chats", "Chats"],
      ["/dashboard", "Dashboard"],
    ]) {
      // Menu entries are buttons whose id names their route (the tour anchors on it).
      const entry = `#tour-nav-${path.slice(1).replaceAll("/", "-")}`;
      await dashboard.click(`nav[aria-label='Main navigation'] ${entry}`);
      await waitInPage(
        dashboard,
        ({ p, id }) =>
          location.pathname === p &&
          document.querySelector(`nav[aria-label='Main navigation'] ${id}`)?.getAttribute("aria-current") === "page" &&
          document.querySelector("main h1, main h2") !== null,
        { p: path, id: entry },
      );
      assert.equal(await dashboard.evaluate(() => window.__e2eMarker), "kept", `after switching to ${title}`);
    }
    fs.mkdirSync(artifacts, { recursive: true });
    await dashboard.screenshot({ path: path.join(artifacts, "dashboard-after-page-switches.png") });

    await drainCommands(dashboard);
    await drainCommands(main);
    const added = app.output().slice(before.length);
    assert.equal(count(added, /^Registered shortcut:/gm), 0, added);
    assert.equal(count(added, /^Updating shortcuts/gm), 0, added);
    assert.equal(count(added, /Failed to sync stealth mode/g), 0, added);
    assert.deepEqual(await dashboard.evaluate(() => window.__e2e.invoke("get_registered_shortcuts")), registered);
  });

  it("a dashboard that starts while the shortcuts are registered leaves them alone", async () => {
    // Reloading the page starts the dashboard anew, as opening it does.
    const before = app.output();
    await dashboard.reload();
    dashboard = await app.page("dashboard");
    await waitInPage(dashboard, () => document.querySelector("nav[aria-label='Main navigation']"), undefined, 30_000);
    await drainCommands(dashboard);
    const added = app.output().slice(before.length);
    assert.equal(count(added, /^Registered shortcut:/gm), 0, added);
  });
});
