// The dashboard pages on the real app, against the stand-in AI service: a
// saved conversation continued from its page, an edited system prompt that the
// overlay's next answer request carries, and a shortcut recorded on the
// shortcuts page and pressed on the X server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { clickWhenVisible, hasProgram, keepScreenshot, launchApp, sqlInPage as sql, waitInPage } from "../lib/app.js";
import { answerRequests, launchStandin } from "../lib/standin.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shot = (page, name) => keepScreenshot(page, `pages-${name}`);
const click = clickWhenVisible;

async function until(read, done, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let value = await read();
  while (!done(value) && Date.now() < deadline) {
    await sleep(200);
    value = await read();
  }
  return value;
}

/** Shows a dashboard route the way the app does: the core navigates the dashboard window. */
async function openRoute(app, main, route, readySelector) {
  const dashboard = await app.page("dashboard");
  // A navigation sent while the dashboard's page is still starting finds no listener yet: send it again.
  const deadline = Date.now() + 30_000;
  for (;;) {
    const r = await main.evaluate((path) => window.__e2e.settle("open_dashboard", { path }), route);
    assert.equal(r.ok, true, JSON.stringify(r));
    const arrived = await waitInPage(dashboard, (p) => location.pathname === p, route, 3000).then(
      () => true,
      () => false,
    );
    if (arrived) break;
    if (Date.now() > deadline) throw new Error(`the dashboard did not show ${route}`);
  }
  if (readySelector) await dashboard.waitForSelector(readySelector, { visible: true, timeout: 20_000 });
  return dashboard;
}

describe("dashboard pages", () => {
  let standin;
  let app;
  let main;

  before(async () => {
    standin = await launchStandin();
    app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "test-key" } });
    main = await app.page("main");
    // A user past the first-run wizard and the product tours: the dashboard shows the asked page.
    await main.evaluate(() => {
      localStorage.setItem("quorvel_onboarded", "true");
      localStorage.setItem("quorvel_tour_completed", "1");
      localStorage.setItem("quorvel_overlay_tour_completed", "1");
    });
    await waitInPage(main, () => document.querySelector('[placeholder="Ask me anything..."]'), undefined, 20_000);
  });

  after(async () => {
    await app?.close();
    standin?.close();
  });

  it("continues a saved conversation from its page and stores the new pair", async () => {
    const now = Date.now();
    await sql(main, "execute", "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", [
      "conv_e2e_saved",
      "System design <round> & notes",
      now - 60_000,
      now - 60_000,
    ]);
    for (const [id, role, content, t] of [
      ["m1", "user", "How would you shard a chat store?", now - 60_000],
      ["m2", "assistant", "By **conversation id**:\n\n```sql\nSELECT * FROM messages WHERE conversation_id = ?;\n```", now - 59_000],
    ]) {
      await sql(main, "execute", "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)", [
        id,
        "conv_e2e_saved",
        role,
        content,
        t,
      ]);
    }
    const list = await openRoute(app, main, "/chats", '[data-testid="conversation-card"]');
    await shot(list, "1-all-conversations");
    await click(list, '[aria-label="System design <round> & notes"]');
    await waitInPage(list, () => location.pathname === "/chats/view/conv_e2e_saved", undefined, 10_000);
    await list.waitForSelector("::-p-text(2 messages in this conversation)", { visible: true, timeout: 10_000 });
    await list.waitForSelector('[data-role="assistant"] pre', { visible: true, timeout: 10_000 });
    await shot(list, "2-conversation");

    await standin.reset();
    await standin.script("POST", "/v1/chat/completions", { sse: ["Use ", "consistent ", "hashing."], delay_ms: 30 });
    const field = '[placeholder="Type a message..."]';
    await click(list, field);
    await list.type(field, "And how would you rebalance?");
    await list.keyboard.press("Enter");

    const rows = await until(
      () => sql(main, "select", "SELECT role, content FROM messages WHERE conversation_id = ? ORDER BY timestamp", ["conv_e2e_saved"]),
      (r) => r.length >= 4,
    );
    assert.deepEqual(
      rows.slice(2),
      [
        { role: "user", content: "And how would you rebalance?" },
        { role: "assistant", content: "Use consistent hashing." },
      ],
    );
    const sent = JSON.parse(answerRequests(await standin.requests()).at(-1).body);
    const history = sent.messages.filter((m) => m.role !== "system").map((m) => m.role);
    assert.deepEqual(history, ["user", "assistant", "user"]);
    await list.waitForSelector("::-p-text(4 messages in this conversation)", { visible: true, timeout: 10_000 });
    await shot(list, "3-continued");
  });

  it("sends the overlay's next answer with the edited text of the selected system prompt", async () => {
    const page = await openRoute(app, main, "/system-prompts", '[data-testid="prompt-card"]');
    await click(page, "::-p-text(Create New)");
    await page.waitForSelector('[role="dialog"]', { visible: true });
    await page.type("#system-prompt-name", "E2E interviewer");
    await page.type("#system-prompt-text", "Answer as E2E-ALPHA.");
    await click(page, '[role="dialog"] button::-p-text(Create)');
    await page.waitForSelector('[aria-label="E2E interviewer"][aria-pressed="true"]', { visible: true, timeout: 10_000 });

    await click(page, '[aria-label="Actions for E2E interviewer"]');
    await click(page, '[role="menuitem"]::-p-text(Edit)');
    await page.waitForSelector("::-p-text(Edit System Prompt)", { visible: true });
    await page.evaluate(() => {
      const field = document.querySelector("#system-prompt-text");
      field.focus();
      field.select();
    });
    await page.keyboard.press("Backspace");
    await page.type("#system-prompt-text", "Answer as E2E-BRAVO.");
    await shot(page, "4-edit-prompt");
    await click(page, '[role="dialog"] button::-p-text(Update)');
    await page.waitForSelector('[role="dialog"]', { hidden: true, timeout: 10_000 });
    await shot(page, "5-system-prompts");

    // The overlay window picks the stored text up.
    await waitInPage(main, () => localStorage.getItem("system_prompt") === "Answer as E2E-BRAVO.", undefined, 10_000);
    await standin.reset();
    await standin.script("POST", "/v1/chat/completions", { sse: ["Bravo ", "answer."], delay_ms: 20 });
    const field = '[placeholder="Ask me anything..."]';
    await click(main, field);
    await main.type(field, "What is a bloom filter?");
    await main.keyboard.press("Enter");
    const requests = await until(
      async () => answerRequests(await standin.requests()),
      (r) => r.length >= 1,
    );
    assert.equal(requests.length, 1);
    // The system prompt travels in the request's system part, whatever shape the core gives it.
    const body = requests[0].body;
    assert.ok(body.includes("Answer as E2E-BRAVO."), body.slice(0, 2000));
    assert.ok(!body.includes("E2E-ALPHA"));
    assert.ok(JSON.parse(body).messages.some((m) => JSON.stringify(m.content).includes("What is a bloom filter?")));
  });

  it("shows the settings, response and screenshot pages with their stored values", async () => {
    await main.evaluate(() =>
      localStorage.setItem("response_settings", JSON.stringify({ responseLength: "short", language: "german", autoScroll: false })),
    );
    const settings = await openRoute(app, main, "/settings", '[aria-label="Live overlay"]');
    await settings.waitForSelector('[role="slider"][aria-label="Width"]', { visible: true });
    await shot(settings, "9-settings");
    const responses = await openRoute(app, main, "/responses", '[aria-label="Response Length"]');
    await responses.waitForSelector('[role="radio"][aria-label="Short"][aria-checked="true"]', { visible: true, timeout: 10_000 });
    await responses.waitForSelector("::-p-text(Auto-Scroll Disabled)", { visible: true });
    await responses.waitForSelector("::-p-text(German)", { visible: true });
    await shot(responses, "10-responses");
    const screenshot = await openRoute(app, main, "/screenshot", "::-p-text(Capture Method)");
    await shot(screenshot, "11-screenshot");
  });

  it("records a shortcut on the shortcuts page and runs it when pressed on the X server", async (t) => {
    if (!process.env.DISPLAY || !hasProgram("xdotool", ["version"])) {
      t.skip("needs an X display and xdotool");
      return;
    }
    const page = await openRoute(app, main, "/shortcuts", '[data-testid="shortcut-card"]');
    await shot(page, "6-shortcuts");
    await click(page, '[aria-label="Screenshot"] ::-p-text(Change)');
    await page.waitForSelector('[data-testid="shortcut-recorder"]', { visible: true });
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await page.keyboard.down("Shift");
    await page.keyboard.press("F9");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    await page.waitForSelector("::-p-text(⌨️ Ctrl + Alt + Shift + F9)", { visible: true, timeout: 5000 });
    await shot(page, "7-recorder");
    await click(page, '[aria-label="Screenshot"] ::-p-text(Save)');
    await page.waitForSelector('[aria-label="Screenshot"] ::-p-text(Ctrl + Alt + Shift + F9)', { visible: true, timeout: 10_000 });

    const registered = await until(
      () => main.evaluate(() => window.__e2e.invoke("get_registered_shortcuts")),
      (r) => r.screenshot === "ctrl+alt+shift+f9",
    );
    assert.equal(registered.screenshot, "ctrl+alt+shift+f9");
    assert.equal(registered.toggle_dashboard, "ctrl+shift+d");
    await shot(page, "8-shortcut-saved");

    const before = await main.evaluate(() => window.__e2e.received.filter((e) => e.event === "trigger-screenshot").length);
    execFileSync("xdotool", ["key", "ctrl+alt+shift+F9"]);
    await waitInPage(
      main,
      (n) => window.__e2e.received.filter((e) => e.event === "trigger-screenshot").length > n,
      before,
      5000,
    );
  });
});
