// Speech benchmark on the real app: five interview questions in five
// espeak-ng voices, with pauses, played into the PulseAudio null sink in four
// conditions (clean; pink noise 15 dB below the speech; music 10 dB below;
// the clean track 24 dB quieter) while the app listens with each sensitivity
// preset of the interview panel and streams to the stand-in's speech
// websocket. Per condition and preset it prints the questions detected, the
// utterances that held no question (false), the questions cut into several
// utterances (split), the utterances that held several questions (merged),
// the questions partly lost in utterances too short to commit, and the delay
// to the commit: from the utterance's last audio at the service, and from
// the question's end in the played file (placed by the track's opening beep,
// so the audio server's start-up delay is left out). The floor beside them
// is the silence the detector waits for before it ends an utterance.
//
// Needs a PulseAudio server with the null sink, espeak-ng, sox,
// tests/e2e/node_modules, a built app (QUORVEL_BIN) and the stand-in process
// (QUORVEL_STANDIN_BIN). Run it under `flock /tmp/quorvel-audio.lock` with a
// display. BENCH_CONDITIONS and BENCH_PRESETS (comma lists) choose the runs.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchApp } from "../../tests/e2e/lib/app.js";
import { PRESETS, analyse, makeTrack, playThroughApp } from "../../tests/e2e/lib/speech.js";
import { launchStandin } from "../../tests/e2e/lib/standin.js";
import { median } from "../common/bench.mjs";

const CONDITIONS = (process.env.BENCH_CONDITIONS ?? "clean,noise,music,quiet").split(",");
const PRESET_NAMES = (process.env.BENCH_PRESETS ?? "low,normal,high").split(",");

const ms = (x) => (Number.isFinite(x) ? String(Math.round(x)) : "-");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-speech-bench-"));
const standin = await launchStandin();
const app = await launchApp({ env: { APP_ENDPOINT: standin.baseUrl, API_ACCESS_KEY: "bench-key" } });
const rows = [];
let floor = "";
try {
  const page = await app.page("main");
  for (const condition of CONDITIONS) {
    const wav = path.join(work, `${condition}.wav`);
    const track = makeTrack(condition, wav);
    for (const preset of PRESET_NAMES) {
      const run = await playThroughApp({ page, standin, wav, track, preset: PRESETS[preset] });
      const r = analyse(run, track);
      const service = r.delays.map((d) => d.serviceMs);
      const played = r.delays.map((d) => d.trackMs);
      const floorMs = ((run.vad.silence_chunks * run.vad.hop_size) / run.rate) * 1000;
      floor = `${run.vad.silence_chunks} chunks of ${run.vad.hop_size} samples at ${run.rate} Hz`;
      rows.push([
        condition,
        preset,
        `${r.detected}/${track.questions.length}`,
        r.false,
        r.split,
        r.merged,
        r.partial,
        r.committed,
        r.uncommitted,
        `${ms(median(service))} / ${ms(Math.max(...service))}`,
        `${ms(median(played))} / ${ms(Math.max(...played))}`,
        ms(floorMs),
      ]);
      process.stderr.write(`${condition} ${preset}: ${JSON.stringify(r)}\n`);
    }
  }
} finally {
  await app.close();
  standin.close();
  fs.rmSync(work, { recursive: true, force: true });
}

const header = [
  "condition",
  "preset",
  "detected",
  "false",
  "split",
  "merged",
  "partial",
  "commits",
  "dropped",
  "last audio→commit ms (median / max)",
  "question end→commit ms (median / max)",
  "floor ms",
];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => cells.map((c, i) => String(c).padEnd(widths[i])).join("  ");
console.log(line(header));
for (const r of rows) console.log(line(r));
console.log(
  [
    "",
    "detected: questions heard by a committed utterance; false: committed utterances without a question;",
    "split: questions heard by several committed utterances; merged: committed utterances holding several",
    "questions; partial: questions with speech in an utterance too short to commit (dropped).",
    "Delays are given for questions heard whole by one utterance of their own, on the stand-in's clock; the",
    `question's end is placed by the track's opening beep. Floor: the silence (${floor}) the detector waits for.`,
  ].join("\n"),
);
