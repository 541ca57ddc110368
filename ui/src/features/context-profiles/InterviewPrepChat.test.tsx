import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PrepResearchProgress } from "@/components/prep/PrepResearchProgress";
import { TooltipProvider } from "@/components/ui/tooltip";
import { setCoreBridge } from "@/lib/core";
import { emptyResearch } from "@/lib/prep/records";
import { fakeBridge } from "@/test/bridge-fake";
import { resetAgentJobsForTests } from "./agentJob";
import { InterviewPrepChat } from "./InterviewPrepChat";

setCoreBridge(fakeBridge);

beforeEach(() => {
  fakeBridge.reset();
  resetAgentJobsForTests();
  for (const method of ["warn", "info", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => vi.useRealTimers());

function renderChat() {
  return render(
    <TooltipProvider>
      <InterviewPrepChat />
    </TooltipProvider>,
  );
}

function dropFile(zoneName: string, name: string, text: string) {
  const zone = screen.getByRole("button", { name: zoneName });
  const file = new File([text], name, { type: "text/markdown" });
  fireEvent.drop(zone, { dataTransfer: { files: [file] } });
}

describe("interview prep page", () => {
  it("goes from the landing view to materials and back, keeping the interview type", async () => {
    const user = userEvent.setup();
    renderChat();
    await user.click(screen.getByRole("button", { name: /Technical interview/ }));
    expect(screen.getByText("Paste the job description when you are ready.")).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: "AI research" })).toHaveAttribute("aria-checked", "true");

    await user.click(screen.getByRole("button", { name: "Go back" }));
    expect(screen.getByText("How do you want to prepare?")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Technical interview/ })).toHaveAttribute("aria-pressed", "true");

    await user.click(screen.getByRole("button", { name: /My own prep/ }));
    expect(screen.getByRole("radio", { name: "My own prep" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByRole("button", { name: "Use my prep" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Go back" }));
    expect(screen.getByRole("button", { name: /Technical interview/ })).toHaveAttribute("aria-pressed", "true");
  });

  it("runs research only from 20 characters and merges dropped files into the job description", async () => {
    const user = userEvent.setup();
    renderChat();
    await user.click(screen.getByRole("button", { name: /^AI research/ }));
    const jd = screen.getByLabelText("Job description");
    const run = screen.getByRole("button", { name: "Run AI research" });
    await user.type(jd, "j".repeat(19));
    expect(run).toBeDisabled();

    dropFile("Drop job description (.md)", "blank.md", "   ");
    await waitFor(() => expect(jd).toHaveValue("j".repeat(19)));
    dropFile("Drop job description (.md)", "notes.md", "  More detail  ");
    await waitFor(() => expect(jd).toHaveValue(`${"j".repeat(19)}\n\n<!-- notes.md -->\nMore detail`));
    expect(run).toBeEnabled();

    dropFile("Drop job description (.md)", "huge.md", "x".repeat(100_001));
    expect(await screen.findByText(/huge\.md is too large \(100,001 characters\)/)).toBeInTheDocument();
    expect(jd).toHaveValue(`${"j".repeat(19)}\n\n<!-- notes.md -->\nMore detail`);
  });

  it("shows the research progress while the call runs and the preview after it", async () => {
    let answer!: (value: unknown) => void;
    fakeBridge.on("prep_research_via_backend", () => new Promise((resolve) => (answer = resolve)));
    const user = userEvent.setup();
    renderChat();
    await user.click(screen.getByRole("button", { name: /^AI research/ }));
    await user.type(screen.getByLabelText("Job description"), "We build reliable payment rails.");
    await user.click(screen.getByRole("button", { name: "Run AI research" }));
    expect(screen.getByText("Research agent")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Go back" })).toBeDisabled();
    await act(async () =>
      answer({ ...emptyResearch(), company: "Acme", role: "SRE", prep_markdown: "# Acme prep\n\nBe concise." }),
    );
    expect(await screen.findByText("Prep ready for Acme.")).toBeInTheDocument();
    expect(screen.queryByText("Research agent")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save as Interview Prep" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Refine with chat" }));
    expect(screen.queryByRole("button", { name: "Refine with chat" })).not.toBeInTheDocument();
    expect(screen.getByPlaceholderText("What should I change?")).toBeInTheDocument();
  });

  it("marks all four research steps complete after 6.15 s however long the call takes", () => {
    vi.useFakeTimers();
    const { container } = render(<PrepResearchProgress active />);
    const states = () => [...container.querySelectorAll("li")].map((li) => li.getAttribute("data-state"));
    expect(states()).toEqual(["current", "pending", "pending", "pending"]);
    act(() => vi.advanceTimersByTime(600));
    expect(states()).toEqual(["complete", "pending", "pending", "pending"]);
    act(() => vi.advanceTimersByTime(450));
    expect(states()).toEqual(["complete", "current", "pending", "pending"]);
    act(() => vi.advanceTimersByTime(6150 - 1050 - 1));
    expect(states()).toEqual(["complete", "complete", "complete", "current"]);
    act(() => vi.advanceTimersByTime(1));
    expect(states()).toEqual(["complete", "complete", "complete", "complete"]);
    act(() => vi.advanceTimersByTime(60_000));
    expect(states()).toEqual(["complete", "complete", "complete", "complete"]);
  });
});
