import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { setCoreBridge } from "@/lib/core";

import {
  analyticsErrorText,
  captureEvent,
  sanitize,
  setAnalyticsClientFactoryForTests,
  trackAiRequest,
} from "@/lib/analytics";
import { platformFromText } from "@/lib/platform";
import { isPlatformNativeSttProvider, sttModeForProvider } from "@/lib/catalogues";
import { shouldStartDashboardTour, shouldStartOverlayTour, markTourCompleted } from "@/lib/tours";
import { allowTours } from "@/test/tours";
import {
  INITIAL_UPDATER_STATE,
  isCommandMissing,
  isUpdateBusy,
  updaterReducer,
  type UpdaterAction,
  type UpdaterState,
} from "@/lib/updater";

setCoreBridge(fakeBridge);

beforeEach(() => {
  fakeBridge.reset();
  setAnalyticsClientFactoryForTests(null);
});

describe("analytics", () => {
  it("drops every property that could carry what the user wrote", () => {
    expect(sanitize({ text: "my answer", mode: "chat", prompt: "p", content: "c", wiki_content: "w" })).toEqual({
      surface: "desktop",
      mode: "chat",
    });
    expect(sanitize()).toEqual({ surface: "desktop" });
    expect(sanitize({ surface: "other" })).toEqual({ surface: "other" });
  });

  it.each([
    [new Error("x".repeat(300)), "x".repeat(120)],
    [new Error(""), "unknown"],
    [undefined, "unknown"],
  ])("reports a failed request's error as its first 120 characters", (error, expected) => {
    expect(analyticsErrorText(error)).toBe(expected);
  });

  it("sends nothing without a configured key", async () => {
    fakeBridge.on("plugin:posthog|get_config", () => ({ apiKey: "", apiHost: "https://example.invalid" }));
    await captureEvent("app_started", { app_version: "1" });
    expect(fakeBridge.callsOf("plugin:posthog|get_distinct_id")).toHaveLength(0);
    expect(fakeBridge.calls.map((c) => c.command)).toEqual(["plugin:posthog|get_config"]);
  });

  it("initialises once per window and sends only sanitised events", async () => {
    const sent: [string, Record<string, unknown>][] = [];
    const factory = vi.fn(async () => ({ capture: (e: string, p: Record<string, unknown>) => void sent.push([e, p]) }));
    setAnalyticsClientFactoryForTests(factory);
    await trackAiRequest("started", { mode: "completion", messages: ["secret"] });
    await trackAiRequest("boom", { mode: "chat", error: "bad" });
    expect(factory).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([
      ["ai_request_started", { surface: "desktop", mode: "completion" }],
      ["ai_request_failed", { surface: "desktop", mode: "chat", error: "bad" }],
    ]);
  });

  it("never lets a failing client reach the caller", async () => {
    setAnalyticsClientFactoryForTests(async () => {
      throw new Error("offline");
    });
    vi.spyOn(console, "debug").mockImplementation(() => {});
    await expect(captureEvent("quota_exceeded")).resolves.toBeUndefined();
  });
});

describe("tours", () => {
  beforeEach(() => allowTours());

  it.each([
    [{}, false, false],
    [{ quorvel_onboarded: "true" }, true, true],
    [{ quorvel_onboarded: "true", quorvel_tour_completed: "1" }, false, true],
    [{ quorvel_onboarded: "true", quorvel_overlay_tour_completed: "1" }, true, false],
    [{ quorvel_tour_completed: "0", quorvel_onboarded: "yes" }, false, false],
  ])("flags %j: dashboard %s, overlay %s", (flags, dashboard, overlay) => {
    for (const [k, v] of Object.entries(flags)) localStorage.setItem(k, v);
    expect(shouldStartDashboardTour()).toBe(dashboard);
    expect(shouldStartOverlayTour()).toBe(overlay);
  });

  it("a finished or closed tour does not start again", () => {
    localStorage.setItem("quorvel_onboarded", "true");
    markTourCompleted();
    expect(localStorage.getItem("quorvel_tour_completed")).toBe("1");
    expect(shouldStartDashboardTour()).toBe(false);
  });
});

describe("platform and speech engine predicates", () => {
  it.each([
    ["MacIntel", "macos"],
    ["Win32", "windows"],
    ["Linux x86_64", "linux"],
    ["", "linux"],
  ])("platform text %s is %s", (text, expected) => {
    expect(platformFromText(text)).toBe(expected);
  });

  it("classifies engine ids", () => {
    expect(sttModeForProvider("quorvel-cloud-turbo")).toBe("groq_only");
    expect(sttModeForProvider("quorvel-cloud")).toBe("local_only");
    for (const id of ["auto", "windows-speech", ""]) expect(sttModeForProvider(id)).toBeUndefined();
    expect(isPlatformNativeSttProvider("macos-speech", "windows")).toBe(false);
    expect(isPlatformNativeSttProvider("windows-speech", "windows")).toBe(true);
  });
});

describe("updater state machine", () => {
  const run = (actions: UpdaterAction[], from: UpdaterState = INITIAL_UPDATER_STATE) => actions.reduce(updaterReducer, from);
  const update = { version: "0.2.0" };

  it("follows a download with a known size to ready", () => {
    const s = run([
      { type: "check-started" },
      { type: "check-found", update },
      { type: "download-started" },
      { type: "download-event", payload: { event: "Started", data: { contentLength: 200 } } },
      { type: "download-event", payload: { event: "Progress", data: { chunkLength: 50 } } },
      { type: "download-event", payload: { event: "Progress", data: { chunkLength: 51 } } },
    ]);
    expect(s.status).toBe("downloading");
    expect(s.progress).toEqual({ downloaded: 101, contentLength: 200, percentage: 51 });
    const done = run([{ type: "download-event", payload: { event: "Finished" } }, { type: "install-done" }], s);
    expect(done.status).toBe("ready");
    expect(isUpdateBusy(done.status)).toBe(true);
  });

  it("shows 0 % throughout when the size is unknown, and retries after a failure from zero", () => {
    const s = run([
      { type: "check-found", update },
      { type: "download-started" },
      { type: "download-event", payload: { event: "Started", data: { contentLength: null } } },
      { type: "download-event", payload: { event: "Progress", data: { chunkLength: 999 } } },
    ]);
    expect(s.progress.percentage).toBe(0);
    const failed = run([{ type: "install-failed", error: "signature mismatch" }], s);
    expect(failed).toMatchObject({ status: "failed", error: "signature mismatch" });
    const retry = run([{ type: "download-started" }], failed);
    expect(retry).toMatchObject({ status: "downloading", error: null, progress: { downloaded: 0, percentage: 0 } });
  });

  it("hides itself after a failed check or when the shell has no updater", () => {
    expect(run([{ type: "check-started" }, { type: "check-failed" }]).status).toBe("error");
    expect(run([{ type: "check-started" }, { type: "check-none" }]).status).toBe("uptodate");
    expect(isCommandMissing("Command plugin:updater|check not found")).toBe(true);
    expect(isCommandMissing("Failed to check: timeout")).toBe(false);
  });
});
