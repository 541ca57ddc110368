import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stubAnimationFrames } from "@/test/animation-frames";
import { AnswerTypeWarmup, resetAnswerTypeWarmupForTests } from "./AnswerTypeWarmup";

let idle: Map<number, IdleRequestCallback>;
let frames: FrameRequestCallback[];

beforeEach(() => {
  resetAnswerTypeWarmupForTests();
  idle = new Map();
  let nextHandle = 1;
  vi.stubGlobal("requestIdleCallback", (cb: IdleRequestCallback) => {
    idle.set(nextHandle, cb);
    return nextHandle++;
  });
  vi.stubGlobal("cancelIdleCallback", (handle: number) => idle.delete(handle));
  frames = stubAnimationFrames();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const runIdle = () =>
  act(() => {
    const due = [...idle.values()];
    idle.clear();
    due.forEach((cb) => cb({ didTimeout: false, timeRemaining: () => 50 }));
  });
const sample = (container: HTMLElement) => container.querySelector<HTMLElement>('[data-testid="answer-type-warmup"]');

/** Runs idle callbacks until the sample shows (the renderer loads in between). */
async function untilShown(container: HTMLElement): Promise<HTMLElement> {
  await vi.waitFor(
    async () => {
      await runIdle();
      expect(sample(container)).not.toBeNull();
    },
    { timeout: 20_000 },
  );
  return sample(container)!;
}

/** The frame that lays the sample out, then the task after it. */
async function drawFrame(): Promise<void> {
  vi.useFakeTimers();
  act(() => frames.splice(0).forEach((cb) => cb(0)));
  act(() => vi.runAllTimers());
  vi.useRealTimers();
}

describe("the answer's type laid out before the first answer", () => {
  it("sets the sample with the answer's renderer, out of sight and taking no room, and drops it after one frame", async () => {
    const { container } = render(<AnswerTypeWarmup idle />);
    expect(sample(container)).toBeNull();

    const shown = await untilShown(container);
    // Formatted by the real renderer, not its plain-text stand-in: the faces an answer uses.
    for (const tag of ["strong", "em", "code", "pre", "li", "table", "h3", "blockquote"]) {
      expect(shown.querySelector(tag), tag).not.toBeNull();
    }
    expect(shown.querySelector(".overlay-answer > p:first-child")).not.toBeNull();
    expect(shown.getAttribute("aria-hidden")).toBe("true");
    expect(shown.style).toMatchObject({ position: "absolute", height: "0px", overflow: "hidden", visibility: "hidden" });

    await drawFrame();
    expect(sample(container)).toBeNull();
  }, 30_000);

  it("runs once per page", async () => {
    const first = render(<AnswerTypeWarmup idle />);
    await untilShown(first.container);
    await drawFrame();
    first.unmount();

    const again = render(<AnswerTypeWarmup idle />);
    await runIdle();
    await act(async () => {});
    expect(idle.size).toBe(0);
    expect(sample(again.container)).toBeNull();
  }, 30_000);

  it("waits while the panel is busy and leaves the page to an answer that comes meanwhile", async () => {
    const view = render(<AnswerTypeWarmup idle={false} />);
    expect(idle.size).toBe(0);

    view.rerender(<AnswerTypeWarmup idle />);
    await untilShown(view.container);
    // A question came before the sample was drawn.
    view.rerender(<AnswerTypeWarmup idle={false} />);
    expect(sample(view.container)).toBeNull();
  }, 30_000);
});
