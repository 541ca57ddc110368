// Five spoken questions in five voices, with pauses, played into the
// PulseAudio null sink while the real app listens: each reaches the speech
// service as one utterance of its own, committed soon after it ends.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, pulseServer } from "../lib/app.js";
import { PRESETS, analyse, makeTrack, playThroughApp } from "../lib/speech.js";
import { launchStandin } from "../lib/standin.js";

function missingTools() {
  if (!pulseServer()) return "no PulseAudio server";
  for (const tool of ["paplay", "espeak-ng", "sox"]) {
    try {
      execFileSync(tool, ["--version"], { stdio: "ignore", timeout: 5000 });
    } catch {
      return `${tool} missing`;
    }
  }
  return null;
}

describe("speech heard on the system audio", () => {
  const missing = missingTools();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-speech-"));
  let standin;
  let app;

  before(async () => {
    if (missing) return;
    standin = await launchStandin();
    app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "test-key" } });
  });

  after(async () => {
    await app?.close();
    standin?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it("commits each of five clean questions once, within a second of its end", async (t) => {
    if (missing) {
      t.skip(missing);
      return;
    }
    const wav = path.join(work, "clean.wav");
    const track = makeTrack("clean", wav);
    const page = await app.page("main");
    const run = await playThroughApp({ page, standin, wav, track, preset: PRESETS.normal });
    const result = analyse(run, track);
    const summary = JSON.stringify(result);

    assert.ok(result.markerHeard, summary);
    assert.equal(result.detected, 5, summary);
    assert.equal(result.false, 0, summary);
    assert.equal(result.split, 0, summary);
    assert.equal(result.merged, 0, summary);
    assert.equal(result.uncommitted, 0, summary);
    assert.equal(result.doubleCommits, 0, summary);
    assert.equal(result.delays.length, 5, summary);
    // Both times are the stand-in's own receive times, so the bound does not
    // depend on how fast this machine starts the player or moves the audio:
    // from the question's last audio to its commit.
    for (const d of result.delays) assert.ok(d.serviceMs < 1000, `question ${d.question + 1}: ${d.serviceMs} ms (${summary})`);
  });
});
