import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { hasProgram, launchApp, waitInPage } from "../lib/app.js";

describe("shell services from the pages", () => {
  let app;
  let main;
  let layer;

  before(async () => {
    app = await launchApp({ extraWindows: ["capture-overlay-0"] });
    main = await app.page("main");
    layer = await app.page("capture-overlay-0");
  });

  after(async () => {
    await app?.close();
  });

  it("stores SQL parameters verbatim and reports bad statements", async () => {
    const db = "sqlite:quorvel.db";
    const tricky = `Robert'); DROP TABLE conversations;-- "quoted" \\ SELECT * FROM x`;
    const result = await main.evaluate(
      async (db, tricky) => {
        const e2e = window.__e2e;
        await e2e.invoke("plugin:sql|load", { db });
        const inserted = await e2e.invoke("plugin:sql|execute", {
          db,
          query: "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
          values: ["e2e-1", tricky, 1, 1],
        });
        const rows = await e2e.invoke("plugin:sql|select", {
          db,
          query: "SELECT title FROM conversations WHERE id = ?",
          values: ["e2e-1"],
        });
        const tables = await e2e.invoke("plugin:sql|select", {
          db,
          query: "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?",
          values: ["conversations"],
        });
        const bad = await e2e.settle("plugin:sql|select", { db, query: "SELEC nothing" });
        return { inserted, rows, tables, bad };
      },
      db,
      tricky,
    );
    assert.equal(result.inserted.rowsAffected, 1);
    assert.deepEqual(result.rows, [{ title: tricky }]);
    assert.equal(result.tables.length, 1);
    assert.equal(result.bad.ok, false);
    assert.match(result.bad.error, /syntax error/);

    const refused = await layer.evaluate(() =>
      window.__e2e.settle("plugin:sql|select", { db: "sqlite:quorvel.db", query: "SELECT 1" }),
    );
    assert.equal(refused.ok, false);
  });

  it("a global shortcut pressed on the desktop reaches the page as its event", async (t) => {
    if (!process.env.DISPLAY || !hasProgram("xdotool", ["version"])) {
      t.skip("needs an X display and xdotool");
      return;
    }
    // Let the windows' own start-up shortcut configuration land first; ours replaces it.
    await new Promise((r) => setTimeout(r, 1500));
    const update = await main.evaluate(() =>
      window.__e2e.settle("update_shortcuts", {
        config: { bindings: { screenshot: { action: "screenshot", key: "ctrl+alt+shift+f8", enabled: true } } },
      }),
    );
    assert.deepEqual(update, { ok: true, value: null });
    const registered = await main.evaluate(() => window.__e2e.invoke("get_registered_shortcuts"));
    assert.deepEqual(registered, { screenshot: "ctrl+alt+shift+f8" });

    execFileSync("xdotool", ["key", "ctrl+alt+shift+F8"]);
    await waitInPage(main, () => window.__e2e.received.some((e) => e.event === "trigger-screenshot"), undefined, 5000);
  });
});
