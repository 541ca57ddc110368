import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "@/test/bridge-fake";
import { stubAnimationFrames } from "@/test/animation-frames";
import { setCoreBridge } from "@/lib/core";
import { createSqlFake } from "@/test/sql-fake";

const app = vi.hoisted(() => ({
  systemPrompt: "",
  screenshotConfiguration: { mode: "manual", autoPrompt: "Describe", enabled: false },
  setScreenshotConfiguration: () => {},
}));
vi.mock("@/app/context/AppProvider", () => ({ useApp: () => app }));

import { resetDatabaseForTests } from "@/lib/database/client";
import { useCompletion } from "./useCompletion";

setCoreBridge(fakeBridge);

let pending: { resolve: (v: unknown) => void } | null;
let frames: FrameRequestCallback[];

beforeEach(async () => {
  fakeBridge.reset();
  resetDatabaseForTests();
  const sql = await createSqlFake();
  fakeBridge.fallback = (command, args) => sql.handle(command, args);
  fakeBridge.on("fetch_usage", () => ({}));
  fakeBridge.on("plugin:posthog|get_config", () => null);
  fakeBridge.on("chat_stream_via_backend", () => new Promise((resolve) => (pending = { resolve })));
  pending = null;
  for (const method of ["error", "warn", "debug", "info"] as const) vi.spyOn(console, method).mockImplementation(() => {});
  frames = stubAnimationFrames();
  return () => vi.unstubAllGlobals();
});

async function asked() {
  const hook = renderHook(() => useCompletion());
  act(() => void hook.result.current.submit("What is a heap?"));
  await waitFor(() => expect(pending).not.toBeNull());
  return hook;
}

async function pieces(...texts: string[]) {
  for (const text of texts) {
    act(() => fakeBridge.fire("chat_stream_chunk", text));
    await act(async () => {});
  }
}

const runFrames = () => act(() => frames.splice(0).forEach((frame) => frame(0)));

describe("the bar's streamed answer", () => {
  it("shows the pieces of one frame in one update, and the end of the answer without waiting for a frame", async () => {
    const { result } = await asked();
    runFrames();
    await pieces("A ", "heap ", "is");
    expect(result.current.response).toBe("");
    expect(frames).toHaveLength(1);
    runFrames();
    expect(result.current.response).toBe("A heap is");

    await pieces(" a tree.");
    await act(async () => pending!.resolve("done"));
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.response).toBe("A heap is a tree.");
  });

  it("keeps the pieces that arrived when the answer is stopped within a frame", async () => {
    const { result } = await asked();
    runFrames();
    await pieces("Partial", " answer");
    act(() => result.current.cancel());
    expect(result.current.response).toBe("Partial answer");
    expect(result.current.isLoading).toBe(false);
    runFrames();
    expect(result.current.response).toBe("Partial answer");
  });
});
