import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { PULSE_DIM_ATTRIBUTE, SteppedPulse, holdSteppedPulse } from "./steppedPulse";

const dim = () => document.documentElement.hasAttribute(PULSE_DIM_ATTRIBUTE);

describe("stepped pulse", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("steps full for half a second, then dim and full a second each, while held", () => {
    const release = holdSteppedPulse();
    const seen: boolean[] = [];
    for (let t = 0; t < 4000; t += 250) {
      seen.push(dim());
      vi.advanceTimersByTime(250);
    }
    // Every 250 ms from 0: the same levels as the animation it replaces (2 s, 4 steps, jump-none).
    expect(seen).toEqual([false, false, true, true, true, true, false, false, false, false, true, true, true, true, false, false]);
    release();
    expect(dim()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("runs one timer for all holders and stops with the last one, whatever the order", () => {
    const first = holdSteppedPulse();
    vi.advanceTimersByTime(600);
    const second = holdSteppedPulse();
    expect(dim()).toBe(true);
    expect(vi.getTimerCount()).toBe(1);
    first();
    first(); // a second release of the same hold counts nothing
    vi.advanceTimersByTime(1000);
    expect(dim()).toBe(false);
    expect(vi.getTimerCount()).toBe(1);
    second();
    expect(vi.getTimerCount()).toBe(0);
    // A new hold starts over at full.
    const third = holdSteppedPulse();
    vi.advanceTimersByTime(400);
    expect(dim()).toBe(false);
    vi.advanceTimersByTime(200);
    expect(dim()).toBe(true);
    third();
  });

  it("is held by the views that show a pulsing indicator, while they are shown", () => {
    const view = render(
      <>
        <SteppedPulse />
        <SteppedPulse />
      </>,
    );
    vi.advanceTimersByTime(600);
    expect(dim()).toBe(true);
    view.rerender(<SteppedPulse />);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(dim()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
