import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CopyButton, Selection, cn, normalizeSelectionOptions } from "@/components/ui";

afterEach(() => {
  vi.useRealTimers();
});

describe("class joining", () => {
  it.each([
    [["px-2", "px-4"], "px-4"],
    [["h-9 rounded-full", "rounded-md"], "h-9 rounded-md"],
    [["rounded-md", "rounded-card"], "rounded-card"],
    [["rounded-card", "rounded-xl"], "rounded-xl"],
    [["text-qv-ink", "text-qv-graphite"], "text-qv-graphite"],
    [["text-sm", "text-qv-ink"], "text-sm text-qv-ink"],
    [["ring-[3px] ring-[#0358f780]", "w-[200px]"], "ring-[3px] ring-[#0358f780] w-[200px]"],
  ])("%j gives %s", (inputs, expected) => {
    expect(cn(...inputs)).toBe(expected);
  });
});

describe("Selection", () => {
  it("trims values, drops empty ones and repeats, and labels by value when no label is given", () => {
    expect(
      normalizeSelectionOptions([
        { value: " openai ", label: "OpenAI" },
        { value: "openai", label: "Again" },
        { value: "  " },
        { value: "mine", isCustom: true },
      ]),
    ).toEqual([
      { value: "openai", label: "OpenAI", isCustom: false },
      { value: "mine", label: "mine", isCustom: true },
    ]);
  });

  it("shows the placeholder for a selected value that is not an option, and reports nothing", () => {
    const onChange = vi.fn();
    render(<Selection selected="gone" onChange={onChange} options={[{ value: "a", label: "A" }]} placeholder="Pick one" />);
    expect(screen.getByRole("combobox")).toHaveTextContent("Pick one");
    expect(onChange).not.toHaveBeenCalled();
  });

  it("is disabled and says so while loading", () => {
    render(<Selection selected="a" onChange={() => {}} options={[{ value: "a", label: "A" }]} isLoading />);
    const trigger = screen.getByRole("combobox");
    expect(trigger).toBeDisabled();
    expect(trigger.textContent).toBe("Loading... ");
  });
});

describe("CopyButton", () => {
  it("copies the text and shows the check mark for 2 s, restarted by each copy", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<CopyButton content="hello" />);
    const button = screen.getByRole("button", { name: "Copy to clipboard" });
    const icon = () => button.querySelector("svg")?.getAttribute("class") ?? "";

    await act(async () => {
      fireEvent.click(button);
    });
    expect(writeText).toHaveBeenCalledWith("hello");
    expect(icon()).toContain("check");
    await act(async () => {
      vi.advanceTimersByTime(1500);
      fireEvent.click(button);
    });
    await act(async () => {
      vi.advanceTimersByTime(1500);
    });
    expect(icon()).toContain("check");
    await act(async () => {
      vi.advanceTimersByTime(600);
    });
    expect(icon()).not.toContain("check");
  });
});
