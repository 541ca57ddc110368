// A brand-new user on the real app, against the stand-in AI service: the
// first-run wizard opens in the dashboard, researches a job description and
// saves the prep as the active profile; the home page shows it active, and
// the overlay's next answer request carries it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { clickWhenVisible as click, launchApp, waitInPage } from "../lib/app.js";
import { answerRequests, launchStandin } from "../lib/standin.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const artifacts = process.env.ARTIFACTS
  ? path.join(process.env.ARTIFACTS, "e2e")
  : path.join(root, "build/test-artifacts/e2e");

const JOB_DESCRIPTION =
  "Site Reliability Engineer at Lumenfold. You will run our payment clusters on Kubernetes, " +
  "own incident response and build the observability stack with Prometheus.";

const RESEARCH = {
  company: "Lumenfold",
  role: "Site Reliability Engineer",
  company_overview: "Lumenfold runs payment rails for European marketplaces.",
  culture_signals: ["Blameless post-mortems", "Small autonomous teams"],
  behavioral_questions: ["Tell me about an outage you handled.", "How do you prioritise toil?"],
  interview_questions: [
    {
      question: "Tell me about an outage you handled.",
      suggested_answer: "Walk through the checkout outage of 2023 and the rollback you drove.",
      technique: "STAR",
    },
  ],
  prep_markdown: "",
  model: "standin-model",
  web_search_used: true,
};

const PROFILE_NAME = "Lumenfold — Site Reliability Engineer";
const PARSE_ANSWER = JSON.stringify({
  profile_name: PROFILE_NAME,
  company: "Lumenfold",
  role: "Site Reliability Engineer",
  interviewer: "",
  job_description: "Payment clusters on Kubernetes; incident response; Prometheus.",
  resume: "",
  interview_brief: "HR round focused on incidents.",
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  // Let animations and fonts settle so the picture shows the step as a person sees it.
  await sleep(400);
  await page.screenshot({ path: path.join(artifacts, `onboarding-${name}.png`) });
}

/** Waits for the wizard to show `step` (its data-step attribute). */
async function atStep(page, step, timeout = 15_000) {
  await page.waitForSelector(`[data-slot="onboarding"] [data-step="${step}"]`, { visible: true, timeout });
}

const answerBodies = (requests) => answerRequests(requests).map((r) => JSON.parse(r.body));

describe("a new user's first run", () => {
  let standin;
  let app;
  let main;
  let dashboard;

  before(async () => {
    standin = await launchStandin();
    await standin.script("POST", "/v1/prep/research", { body: RESEARCH, head_delay_ms: 2500 });
    app = await launchApp({ firstRun: true, env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "test-key" } });
    main = await app.page("main");
    dashboard = await app.page("dashboard");
  });

  after(async () => {
    await app?.close();
    standin?.close();
  });

  it("sees the wizard, researches a prep profile and lands on the home page with it active", async () => {
    // The overlay sends the dashboard to the wizard and shows it.
    await atStep(dashboard, "welcome", 30_000);
    assert.equal(new URL(dashboard.url()).pathname, "/onboarding");
    assert.equal(await dashboard.evaluate(() => document.visibilityState), "visible");
    await shot(dashboard, "1-welcome");

    await click(dashboard, 'button[aria-label="Next"]');
    await atStep(dashboard, "useCase");
    await click(dashboard, "::-p-text(Interview prep)");
    await shot(dashboard, "2-use-case");
    await click(dashboard, "::-p-text(Next)");

    await atStep(dashboard, "interviewType");
    await click(dashboard, "::-p-text(HR interview)");
    await shot(dashboard, "3-interview-type");
    await click(dashboard, "::-p-text(Next)");

    await atStep(dashboard, "interviewPrep");
    assert.match(await dashboard.evaluate(() => document.body.innerText), /Step 4 of 8/);
    const jd = await dashboard.waitForSelector('textarea[placeholder="Paste the full job posting…"]');
    await jd.type(JOB_DESCRIPTION);
    await jd.dispose();
    await shot(dashboard, "4-prep-form");

    // Research answers after a moment: the progress list shows meanwhile.
    await click(dashboard, "::-p-text(Research & prep)");
    await dashboard.waitForSelector('[data-slot="prep-research-progress"]', { visible: true });
    await shot(dashboard, "5-researching");
    await dashboard.waitForSelector("::-p-text(Review your prep)", { visible: true, timeout: 20_000 });
    await waitInPage(dashboard, () => document.body.innerText.includes("Likely HR Interview Questions"));
    await shot(dashboard, "6-review");

    const research = (await standin.requests()).filter((r) => r.path === "/v1/prep/research");
    assert.equal(research.length, 1);
    assert.equal(JSON.parse(research[0].body).job_description, JOB_DESCRIPTION);

    // The import reads the document with the model once; the overlay's answer comes later.
    await standin.script("POST", "/v1/chat/completions", { sse: [PARSE_ANSWER] }, true);
    await click(dashboard, "::-p-text(Save & continue)");
    await atStep(dashboard, "profile", 30_000);
    await shot(dashboard, "7-profile");
    await click(dashboard, "::-p-text(Next)");

    await atStep(dashboard, "microphone");
    await click(dashboard, "::-p-text(Grant microphone access)");
    await dashboard.waitForSelector("::-p-text(Granted)", { visible: true });
    await shot(dashboard, "8-microphone");
    await click(dashboard, "::-p-text(Next)");

    await atStep(dashboard, "stt");
    await shot(dashboard, "9-speech");
    await click(dashboard, "::-p-text(Next)");

    await atStep(dashboard, "done");
    assert.match(await dashboard.evaluate(() => document.body.innerText), /Step 8 of 8/);
    await shot(dashboard, "10-done");
    // The dashboard tour would start on the home page; this run looks at the page itself.
    await dashboard.evaluate(() => localStorage.setItem("quorvel_tour_completed", "1"));
    await click(dashboard, "button::-p-text(Open Dashboard)");

    await dashboard.waitForSelector('[data-slot="setup-checklist"]', { visible: true, timeout: 20_000 });
    assert.equal(new URL(dashboard.url()).pathname, "/dashboard");
    assert.equal(await dashboard.evaluate(() => localStorage.getItem("quorvel_onboarded")), "true");
    const prepRow = await dashboard.$eval('[data-item="prep"]', (el) => ({
      ready: el.getAttribute("data-ready"),
      text: el.innerText,
    }));
    assert.equal(prepRow.ready, "true");
    assert.match(prepRow.text, new RegExp(PROFILE_NAME));
    await shot(dashboard, "11-home");
    await dashboard.$eval('[data-slot="setup-checklist"]', (el) => el.scrollIntoView({ block: "end" }));
    await shot(dashboard, "12-home-checklist");
  });

  it("the overlay's next answer request carries the active profile", async () => {
    const before = answerBodies(await standin.requests()).length;
    const field = '[placeholder="Ask me anything..."]';
    await click(main, field);
    // The researched document is kept as a retrieval index: a question about
    // its content brings the matching passage into the request.
    await main.type(field, "Tell me about the checkout outage you handled.");
    await main.keyboard.press("Enter");
    await waitInPage(
      main,
      () => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes("stand-in answer"),
      undefined,
      20_000,
    );
    const sent = answerBodies(await standin.requests()).slice(before);
    assert.equal(sent.length, 1);
    const stable = sent[0].cacheable_system ?? "";
    assert.match(stable, new RegExp(`Active interview: ${PROFILE_NAME}`));
    assert.match(stable, /Interview brief: HR round focused on incidents\./);
    // The prep document reaches the answer: whole in the prompt, or as retrieved excerpts once the wiki indexes it.
    assert.match(`${stable}\n${sent[0].dynamic_system ?? ""}`, /Walk through the checkout outage of 2023/);
    await main.screenshot({ path: path.join(artifacts, "onboarding-13-overlay-answer.png") });
  });

  it("the interview prep page offers both ways to prepare and the material form", async () => {
    await click(dashboard, "#tour-nav-dashboard-interview-prep");
    await dashboard.waitForSelector('[data-slot="prep-landing"]', { visible: true, timeout: 15_000 });
    await shot(dashboard, "14-prep-page");
    await click(dashboard, "button::-p-text(Recommended)");
    await dashboard.waitForSelector('[data-slot="materials-panel"]', { visible: true });
    await shot(dashboard, "15-prep-materials");
    const active = await dashboard.$$eval('nav[aria-label="Main navigation"] [aria-current="page"]', (els) =>
      els.map((el) => el.textContent),
    );
    assert.deepEqual(active, ["Dashboard", "Interview prep"]);
  });
});
