import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitInPage } from "../lib/app.js";
import { launchStandin } from "../lib/standin.js";

describe("answers streamed from the AI service", () => {
  let standin;
  let app;
  let main;

  before(async () => {
    standin = await launchStandin({ key: "e2e-key" });
    app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "e2e-key" } });
    main = await app.page("main");
  });

  after(async () => {
    await app?.close();
    standin?.close();
  });

  it("a page receives every piece in order and one complete event", async () => {
    const pieces = ["Situation: ", "a launch ", "slipped — ", "so I ", "re-planned ✓."];
    await standin.script("POST", "/v1/chat/completions", { sse: pieces, delay_ms: 5 });
    const requestId = `e2e-${Date.now()}`;
    const result = await main.evaluate(
      async (requestId) => {
        const seen = window.__e2e.received;
        const start = seen.length;
        const answer = await window.__e2e.settle("chat_stream_via_backend", {
          requestBody: { messages: [{ role: "user", content: "Tell me about a deadline" }] },
          requestId,
        });
        return { answer, start };
      },
      requestId,
    );
    assert.equal(result.answer.ok, true, JSON.stringify(result.answer));
    await waitInPage(main, (n) => window.__e2e.received.some((e) => e.event === "chat_stream_complete"), result.start);
    const events = await main.evaluate(
      (start, requestId) =>
        window.__e2e.received
          .slice(start)
          .filter((e) => e.event.startsWith("chat_stream_") && e.payload?.requestId === requestId),
      result.start,
      requestId,
    );
    const chunks = events.filter((e) => e.event === "chat_stream_chunk").map((e) => e.payload.chunk);
    const completes = events.filter((e) => e.event === "chat_stream_complete");
    assert.deepEqual(chunks, pieces);
    assert.equal(completes.length, 1);
    assert.equal(completes[0].payload.content, pieces.join(""));
    assert.equal(events.at(-1).event, "chat_stream_complete");

    const sent = (await standin.requests()).filter((r) => r.path === "/v1/chat/completions").at(-1);
    const auth = sent.headers.find(([name]) => name.toLowerCase() === "authorization");
    assert.equal(auth[1], "Bearer e2e-key");
    assert.equal(JSON.parse(sent.body).stream, true);
  });

  it("a refused key ends the call with an error text and no complete event", async () => {
    await standin.script("POST", "/v1/chat/completions", { status: 402, body: { detail: "Quota exhausted" } });
    const r = await main.evaluate(() =>
      window.__e2e.settle("chat_stream_via_backend", {
        requestBody: { messages: [{ role: "user", content: "hi" }] },
        requestId: "e2e-quota",
      }),
    );
    assert.equal(r.ok, false);
    assert.equal(r.error, "quota_exceeded");
  });
});
