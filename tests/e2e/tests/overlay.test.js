// The overlay bar in the real app on this desktop: what it says when it cannot
// hide itself from screen sharing, and the window it takes on the screen.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { clickWhenVisible, keepScreenshot, launchApp, waitInPage } from "../lib/app.js";
import { launchStandin } from "../lib/standin.js";

const REFUSAL = "This system cannot hide windows from screen sharing";
const CONFIRM = '[role="alertdialog"]';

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
  await main.evaluate(() => localStorage.setItem("quorvel_overlay_tour_completed", "true"));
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
    await main.waitForSelector('[title="Stop interview mode"]', { visible: true });
    const banner = await main.evaluate(() => document.querySelector('[data-slot="stealth-banner"]')?.textContent ?? "");
    assert.match(banner, /this system cannot hide it from screen sharing/);
    await keepScreenshot(main, "overlay-stealth-refused-listening");
    await clickWhenVisible(main, '[title="Stop interview mode"]');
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
    assert.equal(await main.$('[title="Stop interview mode"]'), null);
    assert.equal(await main.evaluate(() => window.__e2e.invoke("get_stealth_mode")), false);
    await keepScreenshot(main, "overlay-stealth-refused-on-hide");
    await clickWhenVisible(main, `${CONFIRM} ::-p-text(Cancel)`);
    await waitInPage(main, () => !document.querySelector('[role="alertdialog"]'));
  });
});
