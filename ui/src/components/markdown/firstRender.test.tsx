import { afterEach, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { Markdown, preloadMarkdownRenderer } from "./Markdown";

afterEach(() => vi.unstubAllGlobals());

it("renders the first answer after the preload once, formatted, without a plain-text pass", async () => {
  const idle: IdleRequestCallback[] = [];
  vi.stubGlobal("requestIdleCallback", (cb: IdleRequestCallback) => idle.push(cb));
  vi.stubGlobal("cancelIdleCallback", () => {});
  preloadMarkdownRenderer();
  idle.shift()!({ didTimeout: false, timeRemaining: () => 50 });
  // The renderer has loaded once the preload asks for the highlighter next.
  await vi.waitFor(() => expect(idle).toHaveLength(1), { timeout: 20_000 });

  const { container } = render(<Markdown isStreaming>{"The **first** piece"}</Markdown>);
  // Right after the first commit, before anything could load: already formatted.
  expect(container.querySelector("strong")?.textContent).toBe("first");
  expect(container.querySelector(".whitespace-pre-wrap")).toBeNull();
  await act(async () => {});
  expect(container.querySelector("strong")?.textContent).toBe("first");
}, 30_000);
