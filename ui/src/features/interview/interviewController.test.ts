import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import { stubAnimationFrames } from "@/test/animation-frames";
import { STT_SLOW_MESSAGE } from "@/features/audio/stt";
import { SPEECH_SERVICE_NOT_SET_UP_MESSAGE } from "@/lib/serviceSetup";
import { SPEECH_TO_TEXT_PROVIDERS, type SelectedProvider } from "@/features/audio/sttCatalog";
import { CANDIDATE_CONTEXT_HEADING, MANAGED_AI_ERRORS } from "./aiResponse";
import { setAnswerSources } from "./answerSources";
import { InterviewController, OUT_OF_VIEW_UPDATE_INTERVAL_MS } from "./interviewController";
import type { InterviewAppView, InterviewDeps } from "./interviewDeps";
import { DEFAULT_VAD_CONFIG, type InterviewConversation } from "./interviewState";
import { NATIVE_FALLBACK_NOTICE } from "./speechEngines";
import type { CandidateSpeechDeps, RecorderLike } from "./candidateSpeech";
import { QUOTA_EXCEEDED_EVENT } from "./usage";

const WAV_BASE64 = btoa("RIFF....WAVEfmt ");

interface Harness {
  fake: FakeCore;
  controller: InterviewController;
  app: InterviewAppView;
  saved: InterviewConversation[];
  chats: Array<{ args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }>;
  chunk(i: number, text: string): void;
  finish(i: number): void;
  resizes: boolean[];
}

const realImmediate = (globalThis as unknown as { setImmediate(fn: () => void): void }).setImmediate;

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 5; i += 1) {
    // Blob reading in the test DOM finishes on a real immediate.
    await new Promise<void>((resolve) => realImmediate(() => resolve()));
    await vi.advanceTimersByTimeAsync(0);
  }
}

/** A capturing controller whose interviewer has just asked a question (its answer is requested, nothing streamed yet). */
async function askedWhileCapturing(question = "What is a heap?"): Promise<Harness> {
  const h = await setup();
  await h.controller.startCapture();
  h.fake.fire("cloud-transcription-final", question);
  await settle();
  return h;
}

async function setup(
  options: {
    selected?: SelectedProvider;
    cloudFails?: boolean;
    vadEnabled?: boolean;
    includeMic?: boolean;
    micGranted?: boolean;
    platform?: "linux" | "windows" | "macos";
    deps?: Partial<InterviewDeps>;
  } = {},
): Promise<Harness> {
  const fake = new FakeCore();
  setCoreBridge(fake);
  setAnswerSources({});
  fake
    .on("check_system_audio_access", () => true)
    .on("get_audio_sample_rate", () => 48000)
    .on("stt_warm_via_backend", () => true)
    .on("start_cloud_stt_stream", () => {
      if (options.cloudFails) throw "STT stream connect failed: refused";
      return null;
    })
    .on("stt_transcribe_via_backend", () => ({ success: true, transcription: "Why did you pick Rust?", error: null }));
  const chats: Harness["chats"] = [];
  fake.on(
    "chat_stream_via_backend",
    (args) =>
      new Promise((resolve, reject) => {
        chats.push({ args, resolve, reject });
      }),
  );
  if (options.vadEnabled === false) {
    localStorage.setItem("vad_config", JSON.stringify({ ...DEFAULT_VAD_CONFIG, enabled: false }));
  }
  if (options.includeMic) localStorage.setItem("system_audio_include_candidate_speech", "true");
  const app: InterviewAppView = {
    systemPrompt: "SELECTED PROMPT",
    defaultSystemPrompt: "DEFAULT PROMPT",
    selectedSttProvider: options.selected ?? { provider: "auto", variables: { locale: "auto" } },
    allSttProviders: SPEECH_TO_TEXT_PROVIDERS,
    selectedAudioDevices: { input: { id: "mic", name: "Mic" }, output: { id: "default", name: "Speakers" } },
    stealthModeEnabled: true,
    setStealthModeEnabled: vi.fn(async () => {}),
  };
  const saved: InterviewConversation[] = [];
  const resizes: boolean[] = [];
  const controller = new InterviewController({
    app: () => app,
    platform: options.platform ?? "linux",
    saveConversation: async (c) => {
      saved.push(structuredClone(c));
    },
    resizeWindow: (expanded) => resizes.push(expanded),
    ensureMicrophoneAccess: async () => options.micGranted ?? true,
    ...options.deps,
  });
  await controller.mount();
  const idOf = (i: number) => chats[i]!.args.requestId as string;
  return {
    fake,
    controller,
    app,
    saved,
    chats,
    resizes,
    chunk: (i, text) => fake.fire("chat_stream_chunk", { requestId: idOf(i), chunk: text }),
    finish: (i) => {
      fake.fire("chat_stream_complete", { requestId: idOf(i), content: "" });
      chats[i]!.resolve("done");
    },
  };
}


/** A microphone whose recorder hands over `bytes` bytes each time it is stopped. */
function fakeMic(bytes: number): CandidateSpeechDeps & { opened: () => number } {
  let opened = 0;
  const track = { readyState: "live", stop: () => (track.readyState = "ended") };
  return {
    opened: () => opened,
    openStream: async () => {
      opened += 1;
      track.readyState = "live";
      return { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
    },
    createRecorder: () => {
      const data: Array<(e: { data: Blob }) => void> = [];
      const stops: Array<() => void> = [];
      const recorder = {
        state: "inactive" as RecorderLike["state"],
        mimeType: "audio/webm",
        start: () => {
          recorder.state = "recording";
        },
        stop: () => {
          recorder.state = "inactive";
          data.forEach((fn) => fn({ data: new Blob([new Uint8Array(bytes)]) }));
          stops.splice(0).forEach((fn) => fn());
        },
        addEventListener: (type: string, fn: never) => (type === "dataavailable" ? data : stops).push(fn),
      };
      return recorder as unknown as RecorderLike;
    },
    isTypeSupported: () => true,
  };
}

/** The candidate's clips are zero bytes, so their base64 starts with "AAAA". */
function answerClips(fake: FakeCore, candidate: () => unknown): void {
  fake.on("stt_transcribe_via_backend", (args) =>
    String(args.audioBase64).startsWith("AAAA")
      ? candidate()
      : { success: true, transcription: "Why did you pick Rust?", error: null },
  );
}

beforeEach(() => {
  vi.useFakeTimers({
    now: 1_700_000_000_000,
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  setCoreBridge(null);
  setAnswerSources(null);
});

describe("interview start", () => {
  it("on Linux 'auto' opens the cloud stream with the turbo mode and starts capture", async () => {
    const h = await setup();
    await h.controller.startCapture();
    expect(h.fake.commands().filter((c) => c !== "chat_stream_via_backend")).toEqual([
      "check_system_audio_access",
      "stop_system_audio_capture",
      "get_audio_sample_rate",
      "start_cloud_stt_stream",
      "stt_warm_via_backend",
      "start_system_audio_capture",
    ]);
    expect(h.fake.callsOf("start_cloud_stt_stream")[0]!.args).toEqual({ sampleRate: 48000, sttMode: "groq_only" });
    expect(h.fake.callsOf("start_system_audio_capture")[0]!.args).toEqual({
      vadConfig: DEFAULT_VAD_CONFIG,
      deviceId: undefined,
    });
    const s = h.controller.getState();
    expect(s.capturing).toBe(true);
    expect(s.isPopoverOpen).toBe(true);
    expect(s.conversation.id).toMatch(/^sysaudio_conv_/);
    expect(h.controller.effectiveEngine.provider).toBe("quorvel-cloud-turbo");
  });

  it("shows the setup view when system audio access is refused", async () => {
    const h = await setup();
    h.fake.on("check_system_audio_access", () => false);
    await h.controller.startCapture();
    expect(h.controller.getState()).toMatchObject({ capturing: false, setupRequired: true, isPopoverOpen: true });
  });

  it("with the microphone refused, turns Include my mic off, stores it and still starts", async () => {
    const h = await setup({ includeMic: true, micGranted: false });
    await h.controller.startCapture();
    const s = h.controller.getState();
    expect(s.capturing).toBe(true);
    expect(s.includeMySpeech).toBe(false);
    expect(s.micPermissionBlocked).toBe(true);
    expect(localStorage.getItem("system_audio_include_candidate_speech")).toBe("false");
  });

  it("a stop while the microphone check is pending leaves the microphone closed", async () => {
    let grant: (granted: boolean) => void = () => {};
    const openStream = vi.fn(async (): Promise<MediaStream> => {
      throw new Error("the microphone must stay closed");
    });
    const h = await setup({
      deps: {
        ensureMicrophoneAccess: () => new Promise<boolean>((resolve) => (grant = resolve)),
        candidateDeps: { openStream, createRecorder: () => ({}) as never, isTypeSupported: () => false },
      },
    });
    await h.controller.startCapture();
    const turningOn = h.controller.setIncludeMySpeech(true);
    await h.controller.stopCapture();
    grant(true);
    await turningOn;
    expect(openStream).not.toHaveBeenCalled();
    expect(h.controller.getState()).toMatchObject({
      capturing: false,
      includeMySpeech: true,
      isCandidateMicListening: false,
      micPermissionRequesting: false,
    });
  });

  it.each([
    ["hiding works: the confirmation closes and listening starts", true, true],
    ["hiding is refused: the confirmation stays open and nothing starts", false, false],
  ])("with stealth off, %s", async (_name, applied, starts) => {
    const h = await setup();
    h.app.stealthModeEnabled = false;
    h.app.setStealthModeEnabled = vi.fn(async () => applied);
    await h.controller.requestStartCapture();
    expect(h.controller.getState().stealthOffConfirmOpen).toBe(true);
    expect(h.fake.callsOf("check_system_audio_access")).toHaveLength(0);

    await h.controller.startInterviewWithStealth();
    expect(h.app.setStealthModeEnabled).toHaveBeenCalledWith(true);
    expect(h.controller.getState().capturing).toBe(starts);
    expect(h.controller.getState().stealthOffConfirmOpen).toBe(!starts);
    expect(document.documentElement.dataset.stealthConfirm).toBe(starts ? undefined : "open");
    expect(h.fake.callsOf("start_system_audio_capture")).toHaveLength(starts ? 1 : 0);

    // Continuing visibly is still offered after a refusal.
    h.controller.dismissStealthOffConfirm();
  });

  it("in continuous mode captures nothing until a recording starts", async () => {
    const h = await setup({ vadEnabled: false });
    await h.controller.startCapture();
    expect(h.fake.callsOf("start_system_audio_capture")).toHaveLength(0);
    expect(h.controller.getState().isContinuousMode).toBe(true);
  });
});

describe("transcript paths", () => {
  it("cloud path: a question is answered, recorded as a pair and saved 500 ms later", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "  okay, thanks  ");
    await settle();
    expect(h.chats).toHaveLength(0);
    expect(h.controller.getState().lastTranscription).toBe("");

    h.fake.fire("cloud-transcription-final", "  Tell me about your last project  ");
    await settle();
    expect(h.controller.getState().lastTranscription).toBe("Tell me about your last project");
    expect(h.controller.getState().isProcessing).toBe(true);
    h.chunk(0, "I built ");
    h.chunk(0, "a compiler.");
    await settle();
    expect(h.controller.getState().lastAIResponse).toBe("I built a compiler.");
    h.finish(0);
    await settle();
    const s = h.controller.getState();
    expect(s.isAIProcessing).toBe(false);
    expect(s.isProcessing).toBe(false);
    expect(s.conversation.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Tell me about your last project"],
      ["assistant", "I built a compiler."],
    ]);
    expect(s.conversation.title).toBe("Tell me about your last project");
    const body = h.chats[0]!.args.requestBody as { cacheable_system: string };
    expect(body.cacheable_system.startsWith("SELECTED PROMPT ")).toBe(true);
    expect(h.saved).toHaveLength(0);
    await settle(500);
    expect(h.saved).toHaveLength(1);
  });

  it("the history of the second question holds the first pair, oldest first", async () => {
    const h = await setup();
    await h.controller.startCapture();
    for (const [i, q] of ["What is your notice period?", "How many people did you lead?", "Why do you want this job?"].entries()) {
      h.fake.fire("cloud-transcription-final", q);
      await settle();
      h.chunk(i, `answer ${i}`);
      h.finish(i);
      await settle();
    }
    const third = h.chats[2]!.args.requestBody as { messages: Array<{ role: string; content: unknown }> };
    expect(third.messages.slice(0, 4)).toEqual([
      { role: "user", content: "What is your notice period?" },
      { role: "assistant", content: "answer 0" },
      { role: "user", content: "How many people did you lead?" },
      { role: "assistant", content: "answer 1" },
    ]);
    const first = h.chats[0]!.args.requestBody as { messages: unknown[] };
    expect(first.messages).toHaveLength(1);
  });

  it("clip path: without a cloud stream the clip is uploaded and answered", async () => {
    const h = await setup({ cloudFails: true });
    await h.controller.startCapture();
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.fake.callsOf("stt_transcribe_via_backend")[0]!.args).toEqual({ audioBase64: WAV_BASE64, sttMode: null });
    expect(h.controller.getState().lastTranscription).toBe("Why did you pick Rust?");
    h.chunk(0, "Speed and safety.");
    h.finish(0);
    await settle();
    expect(h.controller.getState().isProcessing).toBe(false);
    expect(h.controller.getState().conversation.messages).toHaveLength(2);
  });

  it("clip path: a clip while the cloud stream is active is ignored", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.fake.callsOf("stt_transcribe_via_backend")).toHaveLength(0);
    expect(h.controller.getState().isProcessing).toBe(false);
  });

  it("clip path: an on-device selection is transcribed by the cloud engine", async () => {
    const h = await setup({ cloudFails: true, selected: { provider: "windows-speech", variables: { locale: "en-US" } } });
    await h.controller.startCapture();
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.fake.callsOf("stt_transcribe_via_backend")[0]!.args.sttMode).toBe("groq_only");
  });

  it("a transcription that takes longer than 240 s shows the slow-service text and frees the panel", async () => {
    const h = await setup({ cloudFails: true });
    h.fake.on("stt_transcribe_via_backend", () => new Promise(() => {}));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await h.controller.startCapture();
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.controller.getState().isProcessing).toBe(true);
    await settle(240_000);
    expect(h.controller.getState()).toMatchObject({ error: STT_SLOW_MESSAGE, isProcessing: false, isPopoverOpen: true });
  });

  it.each([
    [{ success: true, transcription: "   ", error: null }, "Received empty transcription"],
    [{ success: false, transcription: null, error: "quota_exceeded" }, "Monthly transcription quota exceeded. Upgrade your plan or wait for the billing period to reset."],
  ])("clip transcription answer %j shows %j", async (answer, error) => {
    const h = await setup({ cloudFails: true });
    h.fake.on("stt_transcribe_via_backend", () => answer);
    vi.spyOn(console, "error").mockImplementation(() => {});
    await h.controller.startCapture();
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.controller.getState().error).toBe(error);
    expect(h.chats).toHaveLength(0);
  });

  it("a payload that is not base64 shows the processing failure", async () => {
    const h = await setup({ cloudFails: true });
    await h.controller.startCapture();
    h.fake.fire("speech-detected", "%%% not base64 %%%");
    await settle();
    expect(h.controller.getState().error).toBe("Failed to process speech");
  });

  it("a cloud final while not capturing is ignored; a genuine stream end is shown", async () => {
    const h = await setup();
    h.fake.fire("cloud-transcription-final", "Tell me about yourself");
    await settle();
    expect(h.chats).toHaveLength(0);
    await h.controller.startCapture();
    h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected");
    expect(h.controller.getState().error).toBe("Cloud STT stream disconnected");
    h.fake.fire("cloud-stt-error", null);
    expect(h.controller.getState().error).toBe("Cloud STT stream error");
  });
});

describe("speech failures", () => {
  it.each([
    ["a clip the service cannot transcribe", (h: Harness) => h.fake.fire("speech-detected", WAV_BASE64), SPEECH_SERVICE_NOT_SET_UP_MESSAGE],
    ["a lost cloud stream", (h: Harness) => h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected"), "Cloud STT stream disconnected"],
    ["an audio encoding failure", (h: Harness) => h.fake.fire("audio-encoding-error", "bad frame"), "Failed to process audio: bad frame"],
  ])("%s says speech is not transcribed, opens the collapsed panel, and clears with the next transcript", async (_name, fail, text) => {
    const h = await setup({ cloudFails: true });
    h.fake.on("stt_transcribe_via_backend", () => ({
      success: false,
      transcription: null,
      error: "Failed to make STT request: no AI service is set up (APP_ENDPOINT and API_ACCESS_KEY are not set): Could not resolve host: api.quorvel.app",
    }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await h.controller.startCapture();
    h.controller.collapseListenPanel();
    fail(h);
    await settle();
    expect(h.controller.getState()).toMatchObject({ error: text, speechFailed: true, listenPanelExpanded: true, capturing: true });

    // Speech comes through again: the failure is gone.
    h.fake.on("stt_transcribe_via_backend", () => ({ success: true, transcription: "Why did you pick Rust?", error: null }));
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.controller.getState()).toMatchObject({ error: "", speechFailed: false, lastTranscription: "Why did you pick Rust?" });
  });

  it("other errors are not speech failures", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected");
    expect(h.controller.getState().speechFailed).toBe(true);
    h.controller.update({ error: "Failed to switch mode: busy" });
    expect(h.controller.getState()).toMatchObject({ error: "Failed to switch mode: busy", speechFailed: false });
  });
});

describe("push-to-talk", () => {
  it("space starts a recording, releasing it sends the clip, which is answered", async () => {
    const h = await setup({ vadEnabled: false });
    await h.controller.startCapture();
    expect(h.controller.handleKey("down", { key: " ", code: "Space" })).toBe(true);
    await settle();
    expect(h.fake.callsOf("start_system_audio_capture")[0]!.args).toEqual({
      vadConfig: { ...DEFAULT_VAD_CONFIG, enabled: false },
      deviceId: undefined,
    });
    h.fake.fire("continuous-recording-start");
    h.fake.fire("recording-progress", 3);
    expect(h.controller.getState()).toMatchObject({ isRecordingInContinuousMode: true, recordingProgress: 3 });
    expect(h.controller.handleKey("down", { key: " ", code: "Space", repeat: true })).toBe(true);
    expect(h.controller.handleKey("up", { key: " ", code: "Space" })).toBe(true);
    await settle();
    expect(h.fake.callsOf("manual_stop_continuous")).toHaveLength(1);
    expect(h.controller.getState().isProcessing).toBe(true);
    h.fake.fire("speech-detected", WAV_BASE64);
    h.fake.fire("continuous-recording-stopped");
    await settle();
    expect(h.fake.callsOf("stt_transcribe_via_backend")).toHaveLength(1);
    h.chunk(0, "answer");
    h.finish(0);
    await settle();
    expect(h.controller.getState()).toMatchObject({ isProcessing: false, isRecordingInContinuousMode: false });
  });

  it("escape drops a running recording; keys do nothing in automatic mode", async () => {
    const h = await setup({ vadEnabled: false });
    await h.controller.startCapture();
    await h.controller.startContinuousRecording();
    h.fake.fire("continuous-recording-start");
    const stopsBefore = h.fake.callsOf("stop_system_audio_capture").length;
    expect(h.controller.handleKey("down", { key: "Escape" })).toBe(true);
    await settle();
    expect(h.fake.callsOf("stop_system_audio_capture").length).toBe(stopsBefore + 1);
    expect(h.controller.getState().isRecordingInContinuousMode).toBe(false);

    localStorage.clear();
    const auto = await setup();
    await auto.controller.startCapture();
    expect(auto.controller.handleKey("down", { key: " ", code: "Space" })).toBe(false);
  });
});

describe("stopping and switching", () => {
  it("stopping during a stream keeps the partial answer, resets the panel and stops the warm-up", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "Walk me through your design");
    await settle();
    h.chunk(0, "Partial answer");
    await settle();
    await h.controller.stopCapture();
    // The core reports the end of the stream we closed.
    h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected");
    h.chunk(0, " that arrives late");
    h.finish(0);
    await settle();
    const s = h.controller.getState();
    expect(s).toMatchObject({ capturing: false, error: "", lastAIResponse: "", isAIProcessing: false, isPopoverOpen: false });
    expect(s.conversation.messages.map((m) => m.content)).toEqual(["Walk me through your design", "Partial answer"]);
    const warms = h.fake.callsOf("stt_warm_via_backend").length;
    await settle(180_000);
    expect(h.fake.callsOf("stt_warm_via_backend").length).toBe(warms);
  });

  it("switching modes or restarting hides the end of the stream we closed", async () => {
    const h = await setup();
    await h.controller.startCapture();
    await h.controller.switchRecordingMode(false);
    h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected");
    expect(h.controller.getState().error).toBe("");
    expect(h.controller.getState().isContinuousMode).toBe(true);

    await h.controller.switchRecordingMode(true);
    expect(h.fake.callsOf("start_cloud_stt_stream")).toHaveLength(2);
    // Restart while a stream is open: the core replaces it.
    await h.controller.startCapture();
    h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected");
    expect(h.controller.getState().error).toBe("");
    // A later, genuine end is shown again.
    h.fake.fire("cloud-stt-error", "Cloud STT stream disconnected");
    expect(h.controller.getState().error).toBe("Cloud STT stream disconnected");
  });

  it("switching to the mode already in force sends nothing", async () => {
    const h = await setup();
    await h.controller.startCapture();
    const before = h.fake.calls.length;
    await h.controller.switchRecordingMode(true);
    expect(h.fake.calls.length).toBe(before);
  });

  it("a failed stop keeps capturing and says so", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.on("stop_system_audio_capture", () => {
      throw "Failed to update capturing state: poisoned";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await h.controller.stopCapture();
    expect(h.controller.getState()).toMatchObject({
      capturing: true,
      error: "Failed to stop capture: Failed to update capturing state: poisoned",
    });
  });
});

describe("answers", () => {
  it("a quota refusal shows the quota text and opens the upgrade dialog", async () => {
    const h = await setup();
    const opened = vi.fn();
    window.addEventListener(QUOTA_EXCEEDED_EVENT, opened);
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "What is your expected salary");
    await settle();
    h.chats[0]!.reject("quota_exceeded");
    await settle();
    expect(h.controller.getState()).toMatchObject({ error: MANAGED_AI_ERRORS.quota, isAIProcessing: false });
    expect(opened).toHaveBeenCalledTimes(1);
    window.removeEventListener(QUOTA_EXCEEDED_EVENT, opened);
  });

  it("a newer question supersedes the running answer; each keeps its own text", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "What about testing?");
    await settle();
    h.chunk(0, "first");
    await settle();
    h.fake.fire("cloud-transcription-final", "How about deployment?");
    await settle();
    h.chunk(0, " stale");
    h.chunk(1, "second");
    await settle();
    expect(h.controller.getState().lastAIResponse).toBe("second");
    expect(h.controller.getState().isAIProcessing).toBe(true);
    h.finish(0);
    await settle();
    expect(h.controller.getState().isAIProcessing).toBe(true);
    h.finish(1);
    await settle();
    const contents = h.controller.getState().conversation.messages.map((m) => m.content);
    expect(contents).toEqual(["How about deployment?", "second", "What about testing?", "first"]);
  });

  it("holds every streamed piece at once; views follow once per frame, the window size after the first one", async () => {
    const frames = stubAnimationFrames();
    try {
      const h = await askedWhileCapturing();
      let notified = 0;
      let answerNotified = 0;
      h.controller.subscribe(() => (notified += 1));
      h.controller.answer.subscribe(() => (answerNotified += 1));
      const resizesBefore = h.resizes.length;
      for (const piece of ["A ", "heap ", "is ", "a tree."]) {
        h.chunk(0, piece);
        await settle();
        expect(h.controller.getState().lastAIResponse.endsWith(piece)).toBe(true);
      }
      expect(notified).toBe(0);
      expect(answerNotified).toBe(0);
      expect(h.resizes.length).toBe(resizesBefore);
      expect(frames).toHaveLength(1);
      frames.shift()!(0);
      // The open panel's answer view follows; the panel itself does not render.
      expect(answerNotified).toBe(1);
      expect(notified).toBe(0);
      // The open panel's window is sized once that frame is drawn, not before it.
      expect(h.resizes.length).toBe(resizesBefore);
      await settle();
      expect(h.resizes.slice(resizesBefore)).toEqual([true]);

      h.chunk(0, " Done.");
      h.finish(0);
      await settle();
      const s = h.controller.getState();
      expect(s.isAIProcessing).toBe(false);
      expect(s.conversation.messages[1]!.content).toBe("A heap is a tree. Done.");
      // The end of the answer was shown without waiting for the frame.
      expect(notified).toBeGreaterThan(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("while an answer streams into the open panel only the answer's own views follow its text, every other frame while pieces keep coming", async () => {
    const frames = stubAnimationFrames();
    const frame = 1000 / 60;
    // Runs the waiting frame at `at` frames into the answer.
    const drawFrame = (at: number) => {
      expect(frames).toHaveLength(1);
      frames.shift()!(at * frame);
    };
    try {
      const h = await askedWhileCapturing();
      let whole = 0;
      const shown: string[] = [];
      h.controller.subscribe(() => (whole += 1));
      h.controller.answer.subscribe(() => shown.push(h.controller.answer.get()));
      // A piece before each frame: the first shows on its frame, then every second frame (about 33 ms) shows the text so far.
      const pieces = ["A ", "heap ", "is ", "a ", "tree."];
      for (const [at, piece] of pieces.entries()) {
        h.chunk(0, piece);
        await settle();
        drawFrame(at);
      }
      // Every update reaches the answer only: its first text replaces the placeholder in the answer's own view.
      expect(whole).toBe(0);
      expect(shown).toEqual(["A ", "A heap is ", "A heap is a tree."]);

      // After a pause as long as that step, a piece shows on the next frame.
      h.chunk(0, " It");
      await settle();
      drawFrame(6);
      expect(shown.at(-1)).toBe("A heap is a tree. It");

      // The last pieces show at once when the answer ends, without waiting for a frame.
      h.chunk(0, " is ");
      h.chunk(0, "sorted.");
      h.finish(0);
      await settle();
      expect(whole).toBeGreaterThan(1);
      expect(shown.at(-1)).toBe("A heap is a tree. It is sorted.");
      expect(h.controller.getState()).toMatchObject({ isAIProcessing: false, lastAIResponse: "A heap is a tree. It is sorted." });

      // A new question empties the answer for both; its first piece shows on the next frame, however recent the last update.
      shown.length = 0;
      h.fake.fire("cloud-transcription-final", "How would you build a stack?");
      await settle();
      expect(shown).toEqual([""]);
      frames.length = 0;
      h.chunk(1, "Last in");
      await settle();
      drawFrame(7);
      expect(shown).toEqual(["", "Last in"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("while the answer's end is off screen its pieces show together a few times a second, on the next frame once the end is back in view", async () => {
    const frames = stubAnimationFrames();
    const frame = 1000 / 60;
    let at = 0;
    // Runs the frame that is waiting, if any.
    const drawFrame = () => {
      at += 1;
      frames.shift()?.(at * frame);
    };
    try {
      const h = await askedWhileCapturing();
      const shown: string[] = [];
      h.controller.answer.subscribe(() => shown.push(h.controller.answer.get()));
      h.chunk(0, "A ");
      await settle();
      drawFrame();
      expect(shown).toEqual(["A "]);

      // The reader stays at the top while the answer grows below the panel's edge.
      h.controller.answer.setEndInView!(false);
      for (const piece of ["heap ", "is ", "a "]) {
        h.chunk(0, piece);
        await settle();
        drawFrame();
        drawFrame();
      }
      expect(shown).toEqual(["A "]);
      expect(frames).toHaveLength(0);
      vi.advanceTimersByTime(OUT_OF_VIEW_UPDATE_INTERVAL_MS);
      drawFrame();
      expect(shown).toEqual(["A ", "A heap is a "]);

      // Scrolled to the end: what came meanwhile shows on the next frame, and later pieces at the usual pace.
      h.chunk(0, "tree.");
      await settle();
      drawFrame();
      drawFrame();
      expect(shown).toHaveLength(2);
      h.controller.answer.setEndInView!(true);
      drawFrame();
      expect(shown.at(-1)).toBe("A heap is a tree.");
      vi.advanceTimersByTime(OUT_OF_VIEW_UPDATE_INTERVAL_MS);
      expect(frames).toHaveLength(0);

      // Off screen again: the answer's end shows at once, and no held update comes after it.
      h.controller.answer.setEndInView!(false);
      h.chunk(0, " It is ");
      h.chunk(0, "sorted.");
      await settle();
      h.finish(0);
      await settle();
      expect(shown.at(-1)).toBe("A heap is a tree. It is sorted.");
      const count = shown.length;
      vi.advanceTimersByTime(OUT_OF_VIEW_UPDATE_INTERVAL_MS);
      drawFrame();
      expect(shown).toHaveLength(count);

      // A new answer's first piece shows on the next frame whatever the last answer's view said.
      h.fake.fire("cloud-transcription-final", "How would you build a stack?");
      await settle();
      h.chunk(1, "Last in");
      await settle();
      drawFrame();
      expect(shown.at(-1)).toBe("Last in");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("ends an answer in one change: the pair is kept and the spinner stops together", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "What is a heap?");
    await settle();
    h.chunk(0, "A tree.");
    await settle();
    // The states the views are shown (they render again only for a new state).
    const seen: Array<[boolean, number]> = [];
    let last = h.controller.getState();
    h.controller.subscribe(() => {
      const s = h.controller.getState();
      if (s !== last) seen.push([s.isAIProcessing, s.conversation.messages.length]);
      last = s;
    });
    h.finish(0);
    await settle();
    // (The question's own processing flag clears after the answer.)
    expect(seen[0]).toEqual([false, 2]);
    expect(seen.every(([busy, count]) => !busy && count === 2)).toBe(true);
  });

  it("clears the question's processing flag in the same turn as the answer's end, so the views render the end once", async () => {
    const h = await askedWhileCapturing();
    expect(h.controller.getState().isProcessing).toBe(true);
    h.chunk(0, "A tree.");
    await settle();
    // What a view rendering in a microtask after the end's change would show.
    const rendered: boolean[] = [];
    let queued = false;
    h.controller.subscribe(() => {
      if (queued || h.controller.getState().isAIProcessing) return;
      queued = true;
      queueMicrotask(() => rendered.push(h.controller.getState().isProcessing));
    });
    h.finish(0);
    await settle();
    expect(rendered).toEqual([false]);
    expect(h.controller.getState()).toMatchObject({ isProcessing: false, isAIProcessing: false });
  });

  it("sizes the window on an answer's first frame only, and again for the next answer or a closed panel", async () => {
    const frames = stubAnimationFrames();
    try {
      const h = await askedWhileCapturing();
      const streamFrame = async (piece: string, request = 0) => {
        h.chunk(request, piece);
        await settle();
        expect(frames).toHaveLength(1);
        frames.shift()!(0);
      };
      let before = h.resizes.length;
      for (const piece of ["A ", "heap ", "is ", "a tree."]) await streamFrame(piece);
      expect(h.resizes.slice(before)).toEqual([true]);
      expect(h.controller.getState().lastAIResponse).toBe("A heap is a tree.");

      // Closed while the answer streams: the next frame opens and sizes it again.
      h.controller.update({ isPopoverOpen: false });
      before = h.resizes.length;
      await streamFrame(" More.");
      expect(h.controller.getState().isPopoverOpen).toBe(true);
      expect(h.resizes.slice(before)).toEqual([true]);
      h.finish(0);
      await settle();

      h.fake.fire("cloud-transcription-final", "How would you build a stack?");
      await settle();
      before = h.resizes.length;
      for (const piece of ["Last ", "in, ", "first out."]) await streamFrame(piece, 1);
      expect(h.resizes.slice(before).filter(Boolean)).toEqual([true]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("an answer starting and ending in the open panel sizes the window on its first frame only, not in the middle of either change", async () => {
    const frames = stubAnimationFrames();
    try {
      const h = await setup();
      await h.controller.startCapture();
      const before = h.resizes.length;
      h.fake.fire("cloud-transcription-final", "What is a heap?");
      expect(h.controller.getState().isAIProcessing).toBe(true);
      expect(h.resizes.length).toBe(before);
      await settle();
      h.chunk(0, "A tree.");
      await settle();
      frames.shift()!(0);
      await settle();
      expect(h.resizes.slice(before)).toEqual([true]);
      h.finish(0);
      await settle();
      expect(h.controller.getState()).toMatchObject({ isAIProcessing: false, isPopoverOpen: true });
      expect(h.resizes.slice(before)).toEqual([true]);

      // A panel that closes has its window sized at once.
      await h.controller.stopCapture();
      expect(h.controller.getState().isPopoverOpen).toBe(false);
      expect(h.resizes.slice(before)).toEqual([true, false]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a quick action asks the label about the current transcript without repeating it", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "Describe a conflict you solved");
    await settle();
    h.chunk(0, "answer");
    h.finish(0);
    await settle();
    h.controller.update({ lastTranscription: "Describe a conflict you solved" });
    // The transcript is the newest message's content only when it was added alone; here the
    // newest message is the first question itself, so it is not added again.
    void h.controller.handleQuickActionClick("Recap");
    await settle();
    const body = h.chats[1]!.args.requestBody as { messages: Array<{ role: string; content: unknown }> };
    expect(body.messages.slice(-1)[0]).toEqual({ role: "user", content: [{ type: "text", text: "Recap" }] });
    expect(h.controller.getState().conversation.messages).toHaveLength(2);
  });

  it("startNewConversation while an answer streams: the new conversation receives that pair", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "What about testing?");
    await settle();
    h.chunk(0, "Unit tests first.");
    await settle();
    const oldId = h.controller.getState().conversation.id;
    h.controller.startNewConversation();
    expect(h.controller.getState().isAIProcessing).toBe(false);
    h.finish(0);
    await settle();
    const c = h.controller.getState().conversation;
    expect(c.id).not.toBe(oldId);
    expect(c.id).toMatch(/^sysaudio_conv_\d+_[0-9a-z]{0,9}$/);
    expect(c.messages.map((m) => m.content)).toEqual(["What about testing?", "Unit tests first."]);
  });

  it.each([
    ["", ["Recap"], 2],
    ["And the database?", ["And the database?", "Recap"], 3],
  ])("a quick action with transcript %j sends %j last and leaves %d messages", async (transcript, tail, count) => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "Describe a conflict you solved");
    await settle();
    h.chunk(0, "answer");
    h.finish(0);
    await settle();
    h.controller.update({ lastTranscription: transcript });
    void h.controller.handleQuickActionClick("Recap");
    await settle();
    const body = h.chats[1]!.args.requestBody as { messages: Array<{ role: string; content: unknown }> };
    const texts = body.messages.map((m) => (typeof m.content === "string" ? m.content : (m.content as Array<{ text: string }>)[0]!.text));
    expect(texts.slice(-tail.length)).toEqual(tail);
    expect(texts.slice(0, 2)).toEqual(["Describe a conflict you solved", "answer"]);
    expect(h.controller.getState().conversation.messages).toHaveLength(count);
  });

  it("a screenshot stays attached when its answer produced no text", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let delegate: { submit(image: string, prompt?: string): void } | null = null;
    const h = await setup({ deps: { setScreenshotDelegate: (d) => (delegate = d) } });
    await h.controller.startCapture();
    delegate!.submit("data:image/png;base64,SU1H");
    h.fake.fire("cloud-transcription-final", "Can you explain this diagram");
    await settle();
    h.chats[0]!.reject("Server error (503): overloaded");
    await settle();
    expect(h.controller.getState()).toMatchObject({
      attachedScreenshot: "data:image/png;base64,SU1H",
      attachedScreenshotLabel: "Screenshot attached",
      error: MANAGED_AI_ERRORS.upstream,
    });
  });

  it("a screenshot handed over without a prompt goes with the next answered question", async () => {
    let delegate: { submit(image: string, prompt?: string): void; isActive(): boolean } | null = null;
    const h = await setup({ deps: { setScreenshotDelegate: (d) => (delegate = d) } });
    await h.controller.startCapture();
    expect(delegate!.isActive()).toBe(true);
    delegate!.submit("data:image/png;base64,SU1H");
    expect(h.controller.getState().attachedScreenshotLabel).toBe("Screenshot attached");
    h.fake.fire("cloud-transcription-final", "Can you explain this diagram");
    await settle();
    const body = h.chats[0]!.args.requestBody as { messages: Array<{ content: Array<{ type: string }> }> };
    expect(body.messages.slice(-1)[0]!.content.map((p) => p.type)).toEqual(["text", "image_url"]);
    h.chunk(0, "It is a queue.");
    h.finish(0);
    await settle();
    expect(h.controller.getState().attachedScreenshot).toBeNull();
    await h.controller.stopCapture();
    expect(delegate).toBeNull();
  });
});

describe("on-device engine", () => {
  it.each([
    [{ provider: "auto", variables: { locale: "auto" } }, { deviceId: undefined, localeBcp47: undefined }],
    [{ provider: "auto", variables: { locale: "EN-gb" } }, { deviceId: undefined, localeBcp47: "EN-gb" }],
    [{ provider: "windows-speech", variables: { locale: "pt-BR" } }, { deviceId: undefined, localeBcp47: "pt-BR" }],
    [{ provider: "auto", variables: { locale: "pt-BR" } }, null],
    [{ provider: "quorvel-cloud", variables: {} }, null],
  ])("on Windows %j starts the on-device capture with %j, else the cloud stream", async (selected, nativeArgs) => {
    const h = await setup({ platform: "windows", selected });
    await h.controller.startCapture();
    const native = h.fake.callsOf("start_native_stt_capture");
    if (nativeArgs) {
      expect(native.map((c) => c.args)).toEqual([nativeArgs]);
      expect(h.fake.commands().slice(-2)).toEqual(["stop_system_audio_capture", "start_native_stt_capture"]);
      expect(h.fake.callsOf("start_cloud_stt_stream")).toHaveLength(0);
      expect(h.fake.callsOf("start_system_audio_capture")).toHaveLength(0);
    } else {
      expect(native).toHaveLength(0);
      expect(h.fake.callsOf("start_cloud_stt_stream")).toHaveLength(1);
      expect(h.fake.callsOf("start_system_audio_capture")).toHaveLength(1);
    }
  });

  it("shows live text, answers a final question, and ignores clips in automatic mode", async () => {
    const h = await setup({ platform: "windows" });
    await h.controller.startCapture();
    h.fake.fire("native-transcription-partial", "Tell me ab");
    expect(h.controller.getState()).toMatchObject({ lastTranscription: "Tell me ab", isInterviewerSpeaking: true });
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.fake.callsOf("stt_transcribe_via_backend")).toHaveLength(0);
    expect(h.controller.getState().isProcessing).toBe(false);

    h.fake.fire("native-question-final", "  Tell me about your last role  ");
    await settle();
    expect(h.controller.getState()).toMatchObject({
      lastTranscription: "Tell me about your last role",
      isInterviewerSpeaking: false,
      isAIProcessing: true,
      isProcessing: false,
    });
    h.chunk(0, "I led a team.");
    h.finish(0);
    await settle();
    expect(h.controller.getState().conversation.messages).toHaveLength(2);

    h.fake.fire("native-stt-error", null);
    expect(h.controller.getState()).toMatchObject({ error: "Native speech engine error", isPopoverOpen: true });
  });

  it("falls back to the turbo cloud engine over the cloud stream when the on-device capture cannot start", async () => {
    const h = await setup({ platform: "windows" });
    h.fake.on("start_native_stt_capture", () => {
      throw "Windows Speech is unavailable";
    });
    await h.controller.startCapture();
    expect(h.controller.getState()).toMatchObject({ capturing: true, error: NATIVE_FALLBACK_NOTICE });
    expect(h.controller.effectiveEngine).toEqual({ provider: "quorvel-cloud-turbo", variables: {} });
    expect(h.fake.callsOf("start_cloud_stt_stream")[0]!.args).toEqual({ sampleRate: 48000, sttMode: "groq_only" });
    expect(h.fake.callsOf("start_system_audio_capture")).toHaveLength(1);
    await settle();
    h.fake.fire("cloud-transcription-final", "What is your notice period?");
    await settle();
    expect(h.chats).toHaveLength(1);
  });
});

describe("include my mic", () => {
  it("what the candidate said since the last question goes with the answer", async () => {
    const mic = fakeMic(4000);
    const h = await setup({ includeMic: true, deps: { candidateDeps: mic } });
    answerClips(h.fake, () => ({ success: true, transcription: "  I used Kafka there  ", error: null }));
    await h.controller.startCapture();
    expect(mic.opened()).toBe(1);
    expect(h.controller.getState().isCandidateMicListening).toBe(true);
    h.fake.fire("cloud-transcription-final", "How did you scale the pipeline?");
    await settle();
    const body = h.chats[0]!.args.requestBody as { dynamic_system?: string };
    expect(body.dynamic_system).toBe(`${CANDIDATE_CONTEXT_HEADING}\n"""I used Kafka there"""`);
    expect(h.controller.getState()).toMatchObject({ lastCandidateSpeech: "I used Kafka there", candidateSpeechNotice: "" });
    // One flush for the question: the answer step does not flush again.
    expect(h.fake.callsOf("stt_transcribe_via_backend")).toHaveLength(1);
  });

  it.each([
    [10, () => ({ success: true, transcription: "unused", error: null }), "No speech detected on your mic since the last question."],
    [4000, () => ({ success: false, transcription: null, error: "Server error (500): boom" }), "boom"],
  ])("a %d-byte clip answered %s gives the notice %j and an answer without candidate speech", async (bytes, answer, notice) => {
    const h = await setup({ includeMic: true, deps: { candidateDeps: fakeMic(bytes) } });
    answerClips(h.fake, answer);
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "How did you scale the pipeline?");
    await settle();
    expect(h.controller.getState().candidateSpeechNotice).toBe(notice);
    expect(h.chats).toHaveLength(1);
    expect((h.chats[0]!.args.requestBody as { dynamic_system?: string }).dynamic_system).toBeUndefined();
  });

  it("clip path: the candidate is flushed while the interviewer's clip is transcribed", async () => {
    const h = await setup({ cloudFails: true, includeMic: true, deps: { candidateDeps: fakeMic(4000) } });
    answerClips(h.fake, () => ({ success: true, transcription: "I mentioned Go", error: null }));
    await h.controller.startCapture();
    h.fake.fire("speech-detected", WAV_BASE64);
    await settle();
    expect(h.fake.callsOf("stt_transcribe_via_backend")).toHaveLength(2);
    expect((h.chats[0]!.args.requestBody as { dynamic_system?: string }).dynamic_system).toContain('"""I mentioned Go"""');
  });

  it("turning the switch off during an interview closes the microphone and clears the candidate texts", async () => {
    const h = await setup({ includeMic: true, deps: { candidateDeps: fakeMic(4000) } });
    answerClips(h.fake, () => ({ success: true, transcription: "I used Kafka", error: null }));
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "How did you scale the pipeline?");
    await settle();
    await h.controller.setIncludeMySpeech(false);
    expect(h.controller.getState()).toMatchObject({
      includeMySpeech: false,
      isCandidateMicListening: false,
      lastCandidateSpeech: "",
      candidateSpeechNotice: "",
    });
    expect(localStorage.getItem("system_audio_include_candidate_speech")).toBe("false");
  });
});

describe("settings", () => {
  it("reads stored settings at mount and falls back on unreadable ones", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("system_audio_context", JSON.stringify({ contextContent: "Be brief" }));
    localStorage.setItem("system_audio_quick_actions", "{not json");
    const h = await setup();
    const s = h.controller.getState();
    expect(s.useSystemPrompt).toBe(true);
    expect(s.contextContent).toBe("Be brief");
    expect(s.quickActions).toEqual(["What should I say?", "Follow-up questions", "Fact-check", "Recap"]);
    h.controller.setUseSystemPrompt(false);
    expect(h.controller.currentSystemPrompt()).toBe("Be brief");
    expect(JSON.parse(localStorage.getItem("system_audio_context")!)).toEqual({
      useSystemPrompt: false,
      contextContent: "Be brief",
    });
  });

  it.each([
    ["null", "null"],
    ["a number", "5"],
    ["a text", '"fast"'],
  ])("a stored VAD config or quick-action list that is %s reads as the defaults", async (_name, raw) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("vad_config", raw);
    localStorage.setItem("system_audio_quick_actions", raw);
    const h = await setup();
    const s = h.controller.getState();
    expect(s.vadConfig).toEqual(DEFAULT_VAD_CONFIG);
    expect(s.quickActions).toEqual(["What should I say?", "Follow-up questions", "Fact-check", "Recap"]);
    expect(errors.mock.calls.map((c) => c[0])).toEqual(
      expect.arrayContaining(["Failed to load VAD config:", "Failed to load quick actions:"]),
    );
    await h.controller.startCapture();
    expect(h.fake.callsOf("start_system_audio_capture")[0]!.args.vadConfig).toEqual(DEFAULT_VAD_CONFIG);
  });

  it("quick actions are added once and removed", async () => {
    const h = await setup();
    h.controller.addQuickAction("  Summarise ");
    h.controller.addQuickAction("Summarise");
    h.controller.addQuickAction(" ");
    h.controller.removeQuickAction("Recap");
    expect(h.controller.getState().quickActions).toEqual([
      "What should I say?",
      "Follow-up questions",
      "Fact-check",
      "Summarise",
    ]);
    expect(JSON.parse(localStorage.getItem("system_audio_quick_actions")!)).toHaveLength(4);
  });

  it("a remount that overtakes an unfinished mount leaves one listener per event", async () => {
    const h = await setup();
    h.controller.dispose();
    const first = h.controller.mount();
    h.controller.dispose();
    await h.controller.mount();
    await first;
    await settle();
    for (const event of ["speech-detected", "speech-start", "cloud-transcription-final", "cloud-stt-error"]) {
      expect([event, h.fake.listenerCount(event)]).toEqual([event, 1]);
    }
  });

  it("a conversation without an answered question is never saved", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.controller.startNewConversation();
    await settle(2000);
    expect(h.saved).toHaveLength(0);
  });

  it("saves a pair that came while a slow save ran, and the one still waiting when the overlay goes away", async () => {
    const started: InterviewConversation[] = [];
    const ends: Array<() => void> = [];
    const saveConversation = (c: InterviewConversation) => {
      started.push(structuredClone(c));
      return new Promise<void>((resolve) => ends.push(resolve));
    };
    const h = await setup({ deps: { saveConversation } });
    await h.controller.startCapture();
    const ask = async (i: number, question: string) => {
      h.fake.fire("cloud-transcription-final", question);
      await settle();
      h.chunk(i, `answer ${i}`);
      h.finish(i);
      await settle();
    };
    await ask(0, "What is your notice period?");
    await settle(500);
    await ask(1, "How many people did you lead?");
    await settle(500);  // due while the first save still runs
    expect(started.map((c) => c.messages.length)).toEqual([2]);
    ends.shift()!();
    await settle();
    expect(started.map((c) => c.messages.length)).toEqual([2, 4]);
    await ask(2, "Why do you want this job?");
    h.controller.dispose();  // within the save delay
    await settle();
    ends.shift()!();
    await settle();
    expect(started.map((c) => c.messages.length)).toEqual([2, 4, 6]);
    expect(started[2]!.messages[0]!.content).toBe("Why do you want this job?");
  });

  it("saves the last pair at once when a new conversation begins within the save delay", async () => {
    const h = await setup();
    await h.controller.startCapture();
    h.fake.fire("cloud-transcription-final", "What is your notice period?");
    await settle();
    h.chunk(0, "One month.");
    h.finish(0);
    await settle(100);
    const first = h.controller.getState().conversation.id;
    h.controller.startNewConversation();
    await settle();
    expect(h.saved.map((c) => [c.id, c.messages.length])).toEqual([[first, 2]]);
    await settle(2000);
    expect(h.saved).toHaveLength(1);
  });
});
