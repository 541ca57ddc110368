import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "@/app/context/AppProvider";
import { TooltipProvider } from "@/components/ui/tooltip";
import { setCoreBridge } from "@/lib/core";
import { getActiveContextProfile } from "@/lib/database/context-profiles";
import { emptyResearch } from "@/lib/prep/records";
import { bootstrapVelborn } from "@/lib/settings/bootstrap";
import { shouldShowOnboarding } from "@/lib/settings/preferences";
import { installAppCoreFake } from "@/test/app-core-fake";
import { fakeBridge } from "@/test/bridge-fake";
import Onboarding from "./Onboarding";
import { OnboardingLauncher } from "./OnboardingLauncher";
import { buildStepSequence, describeStt, shortcutReminder } from "./wizard";

setCoreBridge(fakeBridge);

let where = "";
let go: (path: string) => void = () => {};
function Where() {
  where = useLocation().pathname;
  go = useNavigate();
  return null;
}

function renderWindow(path: string, { withProvider = true } = {}) {
  const tree = (
    <TooltipProvider>
      <MemoryRouter initialEntries={[path]}>
        <OnboardingLauncher />
        <Where />
        <Routes>
          <Route path="/onboarding" element={<Onboarding />} />
          <Route path="*" element={<div>page</div>} />
        </Routes>
      </MemoryRouter>
    </TooltipProvider>
  );
  return render(withProvider ? <AppProvider>{tree}</AppProvider> : tree);
}

function onPlatform(platform: string) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
}

const RESEARCH = {
  ...emptyResearch(),
  company: "Acme",
  role: "SRE",
  company_overview: "Payments.",
  behavioral_questions: ["Why us?", "A conflict?"],
};

beforeEach(async () => {
  where = "";
  await installAppCoreFake();
  fakeBridge.label = "dashboard";
  fakeBridge.on("open_dashboard", () => null);
  onPlatform("Linux x86_64");
});

afterEach(() => vi.restoreAllMocks());

describe("wizard steps", () => {
  it.each([
    ["windows", undefined, undefined, ["welcome", "useCase", "profile", "microphone", "stt", "done"]],
    ["linux", "other", "hr", ["welcome", "useCase", "profile", "microphone", "stt", "done"]],
    ["linux", "interview", undefined, ["welcome", "useCase", "interviewType", "profile", "microphone", "stt", "done"]],
    [
      "macos",
      "interview",
      "technical",
      ["welcome", "useCase", "interviewType", "interviewPrep", "profile", "microphone", "screen", "stt", "done"],
    ],
  ] as const)("on %s with use case %s and type %s", (platform, useCase, type, steps) => {
    expect(buildStepSequence(platform, useCase, type)).toEqual(steps);
  });

  it.each([
    ["auto", "Automatic — on-device when possible, Cloud Turbo otherwise"],
    ["quorvel-cloud", "Quorvel Cloud (faster-whisper)"],
    ["my-engine", "my-engine"],
    ["", "Automatic"],
  ])("describes the speech engine %j", (id, text) => {
    expect(describeStt(id)).toBe(text);
  });

  it("reminds of the shortcuts with the platform's modifier", () => {
    expect(shortcutReminder("macos")[0]).toEqual({ label: "Open Dashboard", keys: "⌘⇧D" });
    expect(shortcutReminder("windows")[3]).toEqual({ label: "Screenshot", keys: "Ctrl+Shift+S" });
  });
});

describe("onboarding launcher and the flag between windows", () => {
  it("on the first run the overlay opens the wizard before its bootstrap; later bootstraps keep it open", async () => {
    fakeBridge.label = "main";
    renderWindow("/");
    await waitFor(() => expect(fakeBridge.callsOf("open_dashboard")).toEqual([{ path: "/onboarding" }]));
    // The overlay's bootstrap ran; the dashboard window bootstraps afterwards.
    await waitFor(() => expect(localStorage.getItem("quorvel_initialized")).toBe("true"));
    await bootstrapVelborn();
    expect(shouldShowOnboarding()).toBe(true);
  });

  it("the dashboard sends every other page to the wizard until it is finished", async () => {
    await bootstrapVelborn();
    renderWindow("/chats");
    await waitFor(() => expect(where).toBe("/onboarding"));
    act(() => go("/account"));
    await waitFor(() => expect(where).toBe("/onboarding"));
    expect(screen.getByText("Step 1 of 6")).toBeInTheDocument();
  });

  it("ignores a failed open_dashboard and does nothing once onboarded", async () => {
    fakeBridge.label = "main";
    fakeBridge.on("open_dashboard", () => {
      throw "Failed to show dashboard window: gone";
    });
    renderWindow("/", { withProvider: false });
    await waitFor(() => expect(fakeBridge.callsOf("open_dashboard")).toHaveLength(1));

    localStorage.setItem("quorvel_onboarded", "true");
    fakeBridge.calls = [];
    fakeBridge.label = "dashboard";
    renderWindow("/chats", { withProvider: false });
    await act(async () => {});
    expect(where).toBe("/chats");
  });
});

describe("onboarding wizard", () => {
  it("Skip on the first step finishes: the flag is stored and the home shows", async () => {
    const user = userEvent.setup();
    renderWindow("/onboarding");
    await user.click(await screen.findByRole("button", { name: "Skip onboarding" }));
    await waitFor(() => expect(where).toBe("/dashboard"));
    expect(localStorage.getItem("quorvel_onboarded")).toBe("true");
    expect(localStorage.getItem("quorvel_onboarding_pending")).toBeNull();
  });

  it("choosing interview with a type stored earlier adds two steps and preselects the type", async () => {
    localStorage.setItem("quorvel_interview_type", "phone");
    const user = userEvent.setup();
    renderWindow("/onboarding");
    await user.click(await screen.findByRole("button", { name: "Next" }));
    expect(screen.getByText("Step 2 of 6")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Next" })).toBeDisabled();
    await user.click(screen.getByRole("radio", { name: /Interview prep/ }));
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByText("Step 3 of 8")).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: /Phone interview/ })).toHaveAttribute("aria-checked", "true");
    expect(localStorage.getItem("quorvel_use_case")).toBe("interview");
  });

  it("walks the other use case to the end", async () => {
    const user = userEvent.setup();
    renderWindow("/onboarding");
    await user.click(await screen.findByRole("button", { name: "Next" }));
    await user.click(screen.getByRole("radio", { name: /Other use case/ }));
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByText("Tell us about you")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(JSON.parse(localStorage.getItem("quorvel_onboarding_profile")!)).toEqual({ role: "", industry: "" });
    await user.click(screen.getByRole("button", { name: "Grant microphone access" }));
    expect(await screen.findByText("Granted")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByText("Automatic — on-device when possible, Cloud Turbo otherwise")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByText("Step 6 of 6")).toBeInTheDocument();
    expect(screen.getByText("Ctrl+Shift+M")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Open Dashboard" }));
    await waitFor(() => expect(where).toBe("/dashboard"));
  });

  it("researches, reviews and saves the prep as the active profile, then moves on", async () => {
    localStorage.setItem("quorvel_use_case", "interview");
    localStorage.setItem("quorvel_interview_type", "hr");
    let answer!: (value: unknown) => void;
    fakeBridge.on("prep_research_via_backend", () => new Promise((resolve) => (answer = resolve)));
    const user = userEvent.setup();
    renderWindow("/onboarding");
    await user.click(await screen.findByRole("button", { name: "Next" }));
    await user.click(screen.getByRole("button", { name: "Next" }));
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByText("Build your hr interview prep")).toBeInTheDocument();
    const run = screen.getByRole("button", { name: "Research & prep" });
    await user.type(screen.getByLabelText("Job description"), "j".repeat(19));
    expect(run).toBeDisabled();
    await user.type(screen.getByLabelText("Job description"), "j");
    await user.click(run);
    expect(screen.getByText("Research agent")).toBeInTheDocument();
    await act(async () => answer(RESEARCH));
    expect(await screen.findByText("Acme — SRE · 2 likely questions")).toBeInTheDocument();

    fakeBridge.on("chat_stream_via_backend", () => {
      throw "Server error (503): upstream error";
    });
    await user.click(screen.getByRole("button", { name: "Save & continue" }));
    expect(await screen.findByText("Tell us about you")).toBeInTheDocument();
    const profile = await getActiveContextProfile();
    expect(profile).toMatchObject({ name: "Acme — SRE", profile_type: "interview_prep" });
    expect(JSON.parse(localStorage.getItem("quorvel_prep_session")!).status).toBe("imported");
  });

  it("returns to a researched session's review, and a failed import stays on the step with its message", async () => {
    localStorage.setItem("quorvel_use_case", "interview");
    localStorage.setItem("quorvel_interview_type", "technical");
    localStorage.setItem(
      "quorvel_prep_session",
      JSON.stringify({ id: "s", status: "ready", jobDescription: "j".repeat(30), resume: "", extraNotes: "", research: RESEARCH }),
    );
    const user = userEvent.setup();
    renderWindow("/onboarding");
    for (let i = 0; i < 3; i++) await user.click(await screen.findByRole("button", { name: "Next" }));
    expect(screen.getByText("Review your prep")).toBeInTheDocument();

    fakeBridge.on("plugin:sql|execute", () => {
      throw "disk I/O error";
    });
    await user.click(screen.getByRole("button", { name: "Save & continue" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("disk I/O error");
    expect(screen.getByText("Review your prep")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Edit materials" }));
    expect(screen.getByLabelText("Job description")).toHaveValue("j".repeat(30));
  });

  it("shows the quota text when research is refused for quota", async () => {
    localStorage.setItem("quorvel_use_case", "interview");
    localStorage.setItem("quorvel_interview_type", "hr");
    fakeBridge.on("prep_research_via_backend", () => {
      throw "quota_exceeded";
    });
    const user = userEvent.setup();
    renderWindow("/onboarding");
    for (let i = 0; i < 3; i++) await user.click(await screen.findByRole("button", { name: "Next" }));
    await user.type(screen.getByLabelText("Job description"), "j".repeat(25));
    await user.click(screen.getByRole("button", { name: "Research & prep" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Quota exceeded — upgrade or try again next period.");
    expect(screen.getByLabelText("Job description")).toHaveValue("j".repeat(25));
  });
});
