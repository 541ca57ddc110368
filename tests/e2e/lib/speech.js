// The five-question speech track played into the PulseAudio null sink while
// the real app listens and streams to the stand-in's speech websocket; what
// reached the service, matched against the track's questions.
import { execFile, execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installHelpers } from "./app.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const trackScript = path.resolve(here, "../../support/speech_track.sh");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * The interview panel's sensitivity presets: what each changes in the core's
 * voice-activity settings.
 */
export const PRESETS = {
  low: { sensitivity_rms: 0.015, noise_gate_threshold: 0.005 },
  normal: { sensitivity_rms: 0.012, noise_gate_threshold: 0.003 },
  high: { sensitivity_rms: 0.008, noise_gate_threshold: 0.002 },
};

/** Writes the track of `condition` to `file`; returns its layout (seconds). */
export function makeTrack(condition, file) {
  const out = execFileSync(trackScript, [condition, file], { timeout: 120_000, stdio: ["ignore", "pipe", "inherit"] });
  return JSON.parse(out.toString());
}

/** The null sink "callsink" when it exists, else the default sink (null). */
export function playbackSink() {
  try {
    const sinks = execFileSync("pactl", ["list", "short", "sinks"], { timeout: 5000 }).toString();
    return /\bcallsink\b/.test(sinks) ? "callsink" : null;
  } catch {
    return null;
  }
}

const nowNs = () => process.hrtime.bigint();

/**
 * Plays the track at `wav` (layout `track`) through the app whose main page
 * is `page`, with the core's default voice-activity settings changed by
 * `preset`, streaming to `standin`. Starts the cloud stream and the capture
 * with the core's own commands, plays the file, waits until the service has
 * heard nothing new for `settleMs`, and stops both. Returns the session's
 * frames with the playback's start on the same monotonic clock as the
 * stand-in's receive times, the sample rate and the settings used.
 */
export async function playThroughApp({ page, standin, wav, track, preset, settleMs = 2500, maxWaitMs = 30_000 }) {
  await installHelpers(page);
  const before = (await standin.sttSessions()).length;
  const vad = { ...(await page.evaluate(() => window.__e2e.invoke("get_vad_config"))), ...preset };
  const rate = await page.evaluate(() => window.__e2e.invoke("get_audio_sample_rate"));
  await page.evaluate((sampleRate) => window.__e2e.invoke("start_cloud_stt_stream", { sampleRate, sttMode: "groq_only" }), rate);
  await page.evaluate((vadConfig) => window.__e2e.invoke("start_system_audio_capture", { vadConfig }), vad);
  let session = null;
  for (let i = 0; i < 200 && !session; i += 1) {
    const sessions = await standin.sttSessions();
    session = sessions.length > before && sessions[sessions.length - 1].frames.length > 0 ? sessions[sessions.length - 1] : null;
    if (!session) await sleep(50);
  }
  if (!session) throw new Error("the app opened no speech stream");
  const index = (await standin.sttSessions()).length - 1;
  // Let the capture settle on the sink's monitor before the first sample plays.
  await sleep(500);

  const sink = playbackSink();
  const startedNs = nowNs();
  await new Promise((resolve, reject) => {
    execFile("paplay", [...(sink ? ["-d", sink] : []), wav], { timeout: Math.ceil((track.duration + 30) * 1000) }, (err) =>
      err ? reject(err) : resolve(),
    );
  });

  // Wait until nothing new has reached the service for a while.
  const deadline = Date.now() + maxWaitMs;
  let count = -1;
  let quietSince = Date.now();
  let frames = [];
  while (Date.now() < deadline) {
    frames = (await standin.sttSessions())[index].frames;
    if (frames.length !== count) {
      count = frames.length;
      quietSince = Date.now();
    } else if (Date.now() - quietSince >= settleMs) {
      break;
    }
    await sleep(100);
  }
  await page.evaluate(() => window.__e2e.settle("stop_cloud_stt_stream"));
  await page.evaluate(() => window.__e2e.settle("stop_system_audio_capture"));
  return { frames, startedNs, rate, vad };
}

/**
 * The utterances the service received (each from a reset to the next),
 * placed on the track's time line, and for each question which committed
 * utterances heard it. The track's opening beep is the first utterance: its
 * first audio frame tells when the file reached the service, which places
 * the others whatever the delay of the audio server that run.
 */
export function analyse({ frames, startedNs, rate, vad }, track) {
  const chunkSeconds = vad.hop_size / rate;
  const all = [];
  for (const f of frames) {
    if (f.kind === "text" && f.data.includes('"reset"')) {
      all.push({ audio: 0, firstNs: null, lastNs: null, commitNs: null, commits: 0 });
    } else if (f.kind === "binary" && all.length) {
      const u = all[all.length - 1];
      u.audio += f.bytes / 4;
      u.firstNs ??= BigInt(f.at_ns);
      u.lastNs = BigInt(f.at_ns);
    } else if (f.kind === "text" && f.data.includes('"commit"') && all.length) {
      const u = all[all.length - 1];
      u.commits += 1;
      u.commitNs ??= BigInt(f.at_ns);
    }
  }
  const [marker, ...utterances] = all;
  const markerHeard = Boolean(marker && marker.commits === 0 && marker.firstNs !== null);
  // The beep's first loud chunk ends at most one chunk after the beep begins.
  const offsetNs = markerHeard ? marker.firstNs - startedNs - BigInt(Math.round((track.marker.start + chunkSeconds) * 1e9)) : 0n;
  const toTrack = (ns) => Number(ns - startedNs - offsetNs) / 1e9;

  const heard = utterances.filter((u) => u.firstNs !== null);
  const committed = heard.filter((u) => u.commits > 0);
  const dropped = heard.filter((u) => u.commits === 0);
  // An utterance hears a question when their times overlap by 0.2 s or
  // more; it starts up to a chunk before its first frame (and the pre-roll
  // is not sent).
  const hears = (u, q) => {
    const a = toTrack(u.firstNs) - chunkSeconds - 0.25;
    const b = toTrack(u.lastNs);
    return Math.min(b, q.end) - Math.max(a, q.start) >= 0.2;
  };
  const perQuestion = track.questions.map((q) => committed.filter((u) => hears(u, q)));
  const perUtterance = committed.map((u) => track.questions.filter((q) => hears(u, q)));
  const partial = track.questions.map((q) => dropped.some((u) => hears(u, q)));
  // Heard whole: from about its first word to about its last.
  const whole = (u, q) => Math.abs(toTrack(u.firstNs) - chunkSeconds - q.start) <= 0.5 && Math.abs(toTrack(u.lastNs) - q.end) <= 0.5;
  const delays = [];
  track.questions.forEach((q, i) => {
    const [u] = perQuestion[i];
    if (perQuestion[i].length !== 1 || perUtterance[committed.indexOf(u)].length !== 1 || partial[i]) return;
    delays.push({
      question: i,
      // Whether its first and last frames fall within half a second of the
      // question's ends; frames reach the service late in bursts on a busy
      // machine, so this is reported, not required.
      whole: whole(u, q),
      // From the last audio the service received to the commit, both on its clock.
      serviceMs: Number(u.commitNs - u.lastNs) / 1e6,
      // From the question's end in the file, as it reached the service, to the commit.
      trackMs: (toTrack(u.commitNs) - q.end) * 1000,
    });
  });
  return {
    markerHeard,
    offsetMs: Number(offsetNs) / 1e6,
    utterances: heard.length,
    committed: committed.length,
    uncommitted: dropped.length,
    doubleCommits: utterances.filter((u) => u.commits > 1).length,
    detected: perQuestion.filter((us) => us.length > 0).length,
    false: perUtterance.filter((qs) => qs.length === 0).length,
    split: perQuestion.filter((us) => us.length > 1).length,
    merged: perUtterance.filter((qs) => qs.length > 1).length,
    partial: partial.filter(Boolean).length,
    delays,
  };
}
