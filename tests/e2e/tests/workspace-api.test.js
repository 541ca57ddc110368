// The provider-configured chat stream on the real app, against the stand-in:
// a page calls chat_stream_response and receives the provider's pieces as
// events tagged with its request id, and a typed answer that the overlay
// renders at the same time shows only its own pieces.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { launchApp, waitInPage } from "../lib/app.js";
import { launchStandin } from "../lib/standin.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const artifacts = process.env.ARTIFACTS
  ? path.join(process.env.ARTIFACTS, "e2e")
  : path.join(root, "build/test-artifacts/e2e");

const KEY = "e2e-access-key-4821";
const PROVIDER_PATH = "/provider/v1/chat/completions";
const PROVIDER_TOKEN = "provider-chat-token-5b1e";

/** A provider stream in the common format: role chunk, pieces, finish, usage, [DONE]. */
function providerPieces(pieces, delayMs) {
  const chunk = (delta, finish = null) =>
    `data: ${JSON.stringify({
      id: "chatcmpl-e2e",
      object: "chat.completion.chunk",
      created: 1767225600,
      model: "standin-provider-model",
      choices: [{ index: 0, delta, finish_reason: finish }],
    })}\n\n`;
  return [
    { data: chunk({ role: "assistant", content: "" }), delay_ms: delayMs },
    ...pieces.map((p) => ({ data: chunk({ content: p }), delay_ms: delayMs })),
    { data: chunk({}, "stop"), delay_ms: delayMs },
    { data: `data: ${JSON.stringify({ choices: [], usage: { total_tokens: 21 } })}\n\n`, delay_ms: delayMs },
    { data: "data: [DONE]\n\n", delay_ms: delayMs },
  ];
}

async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `workspace-api-${name}.png`) });
}

describe("provider-configured chat streaming", () => {
  let standin;
  let app;
  let main;

  before(async () => {
    standin = await launchStandin({ key: KEY });
    app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: KEY } });
    main = await app.page("main");
    await waitInPage(main, () => document.querySelector('[data-slot="overlay-panel"]'), undefined, 20_000);
  });

  after(async () => {
    await app?.close();
    standin?.close();
  });

  it("a page receives the provider's pieces under its request id and the full answer", async () => {
    await standin.reset();
    const pieces = ["Situation: ", "a launch ", "slipped — ", "so I ", "re-planned ✓."];
    await standin.script("POST", PROVIDER_PATH, { pieces: providerPieces(pieces, 5) });
    const requestId = `e2e-provider-${Date.now()}`;
    const result = await main.evaluate(async (requestId) => {
      const start = window.__e2e.received.length;
      const answer = await window.__e2e.settle("chat_stream_response", {
        userMessage: "Tell me about a deadline",
        systemPrompt: "Be brief",
        history: JSON.stringify([{ role: "user", content: "earlier" }]),
        imageBase64: ["iVBORw0KGgo", "data:image/jpeg;base64,/9j/4AAQ"],
        requestId,
      });
      return { answer, start };
    }, requestId);
    assert.equal(result.answer.ok, true, JSON.stringify(result.answer));
    assert.equal(result.answer.value, pieces.join(""));

    await waitInPage(
      main,
      (id) => window.__e2e.received.some((e) => e.event === "chat_stream_complete" && e.payload?.requestId === id),
      requestId,
    );
    const events = await main.evaluate(
      (start, id) =>
        window.__e2e.received.slice(start).filter((e) => e.event.startsWith("chat_stream_") && e.payload?.requestId === id),
      result.start,
      requestId,
    );
    const chunks = events.filter((e) => e.event === "chat_stream_chunk").map((e) => e.payload.chunk);
    assert.deepEqual(chunks, ["", ...pieces]);
    assert.equal(events.at(-1).event, "chat_stream_complete");
    assert.equal(events.at(-1).payload.content, pieces.join(""));

    const requests = await standin.requests();
    const config = requests.find((r) => r.path === "/api/response");
    const header = (r, name) => r.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
    assert.equal(header(config, "Authorization"), `Bearer ${KEY}`);
    const chat = requests.find((r) => r.path === PROVIDER_PATH);
    assert.equal(header(chat, "Authorization"), `Bearer ${PROVIDER_TOKEN}`);
    const body = JSON.parse(chat.body);
    assert.equal(body.stream, true);
    assert.deepEqual(
      body.messages.at(-1).content.slice(1).map((p) => p.image_url.url),
      ["data:image/png;base64,iVBORw0KGgo", "data:image/jpeg;base64,/9j/4AAQ"],
    );
    // The answer's activity reaches the service in the background.
    const deadline = Date.now() + 10_000;
    let activity;
    while (!activity && Date.now() < deadline) {
      activity = (await standin.requests()).find((r) => r.method === "POST" && r.path === "/api/activity");
      if (!activity) await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(activity, "no activity report");
    assert.deepEqual(JSON.parse(activity.body), {
      ai_model: "standin-provider-model",
      app_version: "0.1.30",
      usage: { total_tokens: 21 },
    });
  });

  it("an answer the overlay renders shows none of a provider stream running beside it", async () => {
    await standin.reset();
    const typed = ["A *binary heap*", " is a complete tree", " where each parent", " beats its children."];
    // The typed answer's pieces come far apart; the provider stream runs from
    // its first piece to its end, so the two overlap without a race on speed.
    await standin.script("POST", "/v1/chat/completions", { sse: typed, delay_ms: 1500 });
    const foreign = ["PROVIDER-ONE ", "PROVIDER-TWO ", "PROVIDER-THREE ", "PROVIDER-FOUR"];
    await standin.script("POST", PROVIDER_PATH, { pieces: providerPieces(foreign, 20) });

    const field = '[placeholder="Ask me anything..."]';
    const input = await main.waitForSelector(field, { visible: true });
    await input.click();
    await main.type(field, "What is a binary heap?");
    await main.keyboard.press("Enter");
    await waitInPage(
      main,
      (first) => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes(first),
      "binary heap",
      20_000,
    );

    // The provider stream runs while the overlay is still answering.
    await main.evaluate(() => {
      window.__providerRun = window.__e2e.settle("chat_stream_response", {
        userMessage: "side stream",
        requestId: "e2e-side-stream",
      });
    });
    await main.evaluate(() => window.__providerRun);

    await waitInPage(
      main,
      (full) => document.querySelector('[data-testid="completion-answer"]')?.innerText.includes(full),
      "beats its children.",
      20_000,
    );
    const side = await main.evaluate(() => window.__providerRun);
    assert.equal(side.ok, true, JSON.stringify(side));
    assert.equal(side.value, foreign.join(""));
    await shot(main, "overlay-answer");
    const rendered = await main.evaluate(() => document.querySelector('[data-testid="completion-answer"]').innerText);
    assert.ok(rendered.includes("binary heap"), rendered);
    assert.ok(!rendered.includes("PROVIDER"), rendered);
    const chunks = await main.evaluate(() =>
      window.__e2e.received
        .filter((e) => e.event === "chat_stream_chunk")
        .map((e, index) => ({ index, id: e.payload?.requestId, chunk: e.payload?.chunk })),
    );
    const sideChunks = chunks.filter((c) => c.id === "e2e-side-stream");
    const typedChunks = chunks.filter((c) => c.id !== "e2e-side-stream" && typed.includes(c.chunk));
    assert.deepEqual(
      sideChunks.map((c) => c.chunk),
      ["", ...foreign],
    );
    assert.equal(typedChunks.length, typed.length);
    // The pieces of the two streams arrived interleaved in this window.
    const inside = sideChunks.filter((c) => c.index > typedChunks[0].index && c.index < typedChunks.at(-1).index);
    assert.ok(inside.length > 0 || sideChunks.at(-1).index > typedChunks[0].index, JSON.stringify(chunks));
  });
});
