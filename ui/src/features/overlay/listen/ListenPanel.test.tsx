import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import { stubResizeObserver } from "@/test/resize-observer";
import { DEFAULT_OVERLAY_CUSTOMIZATION } from "@/lib/settings/overlay";
import type { SystemAudio } from "@/features/interview/useSystemAudio";
import { DEFAULT_VAD_CONFIG, initialInterviewState } from "@/features/interview/interviewState";

vi.mock("@/app/context/AppProvider", () => ({
  useApp: () => ({ overlayCustomization: DEFAULT_OVERLAY_CUSTOMIZATION, supportsImages: true }),
}));
vi.mock("@/app/theme/ThemeProvider", () => ({ useTheme: () => ({ transparency: 20, onSetTransparency: () => {} }) }));

// Renders of the panel's controls, by control.
const { renders, counted } = vi.hoisted(() => {
  const renders = new Map<string, number>();
  const counted = <P extends object>(name: string, Real: React.ComponentType<P>) =>
    function Counted(props: P) {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return <Real {...props} />;
    };
  return { renders, counted };
});
vi.mock("../chrome", async (importOriginal) => {
  const real = await importOriginal<typeof import("../chrome")>();
  return { ...real, OverlayActionButton: counted("button", real.OverlayActionButton) };
});
vi.mock("@/components/ui/primitives", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/components/ui/primitives")>();
  return { ...real, Switch: counted("switch", real.Switch), Slider: counted("slider", real.Slider) };
});
vi.mock("@/features/audio/AudioVisualizer", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/features/audio/AudioVisualizer")>();
  return { ...real, AudioVisualizer: counted("visualizer", real.AudioVisualizer) };
});

import { CandidateSpeechToggle } from "./CandidateSpeechToggle";
import { ListenOverlayHeaderStatus, StatusIndicator } from "./HeaderStatus";
import { ListenOverlayPanel } from "./ListenPanel";
import { PermissionFlow } from "./PermissionFlow";
import { QuickActions } from "./QuickActions";
import { RecordingPanel } from "./RecordingPanel";
import { ResultsSection } from "./ResultsSection";
import {
  matchSensitivityPreset,
  maxDurationText,
  resetVadConfig,
  screenshotLabel,
  silenceDurationText,
} from "./panelLogic";

let fake: FakeCore;
beforeEach(() => {
  renders.clear();
  fake = new FakeCore();
  setCoreBridge(fake);
  for (const method of ["error", "warn", "debug", "info"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  setCoreBridge(null);
  vi.useRealTimers();
});

function controller(overrides: Partial<SystemAudio> = {}): SystemAudio {
  const noop = vi.fn(async () => {});
  return {
    ...initialInterviewState(false),
    capturing: true,
    isPopoverOpen: true,
    conversation: { id: "c", title: "", createdAt: 0, updatedAt: 0, messages: [] },
    quickActions: ["Recap"],
    controller: {} as SystemAudio["controller"],
    scrollAreaRef: { current: null },
    requestStartCapture: noop,
    startCapture: noop,
    stopCapture: noop,
    dismissStealthOffConfirm: vi.fn(),
    continueInterviewWithoutStealth: noop,
    startInterviewWithStealth: noop,
    collapseListenPanel: vi.fn(),
    expandListenPanel: vi.fn(),
    resizeWindow: vi.fn(),
    processWithAI: vi.fn() as unknown as SystemAudio["processWithAI"],
    handleQuickActionClick: noop,
    addQuickAction: vi.fn(),
    removeQuickAction: vi.fn(),
    setUseSystemPrompt: vi.fn(),
    setContextContent: vi.fn(),
    startNewConversation: vi.fn(),
    updateVadConfiguration: vi.fn() as unknown as SystemAudio["updateVadConfiguration"],
    switchRecordingMode: noop,
    startContinuousRecording: noop,
    manualStopAndSend: noop,
    ignoreContinuousRecording: noop,
    setIncludeMySpeech: noop,
    handleOpenMicSettings: noop,
    setError: vi.fn(),
    setIsPopoverOpen: vi.fn(),
    setConversation: vi.fn(),
    setIsManagingQuickActions: vi.fn(),
    setShowQuickActions: vi.fn(),
    setAttachedScreenshot: vi.fn(),
    setAttachedScreenshotLabel: vi.fn(),
    ...overrides,
  } as SystemAudio;
}

describe("panel values", () => {
  it.each([
    [{ sensitivity_rms: 0.0125, noise_gate_threshold: 0.0035 }, "normal"],
    [{ sensitivity_rms: 0.01, noise_gate_threshold: 0.003 }, undefined],
    [{ sensitivity_rms: 0.015, noise_gate_threshold: 0.005 }, "low"],
    [{ sensitivity_rms: 0.008, noise_gate_threshold: 0.002 }, "high"],
  ])("%j marks %s", (config, key) => {
    expect(matchSensitivityPreset(config)?.key).toBe(key);
  });

  it("resets to the panel defaults and keeps the mode", () => {
    const reset = resetVadConfig({ ...DEFAULT_VAD_CONFIG, enabled: false, silence_chunks: 99, sensitivity_rms: 0.02 });
    expect(reset).toEqual({ ...DEFAULT_VAD_CONFIG, enabled: false, silence_chunks: 45 });
    expect(silenceDurationText(reset)).toBe("1.0s");
    expect(maxDurationText({ max_recording_duration_secs: 150 })).toBe("3 min");
  });

  it("labels a window capture with its title, or the app alone when the title is blank", () => {
    expect(screenshotLabel("Chrome", "LeetCode")).toBe("Chrome: LeetCode");
    expect(screenshotLabel("Chrome", "   ")).toBe("Chrome");
  });
});

describe("interview panel", () => {
  it("attaches a screenshot of the active window with its label", async () => {
    fake.on("probe_screen_capture_access", () => true);
    fake.on("capture_active_window_to_base64", () => ({ image_base64: "AAAA", app_name: "Code", title: " ", fallback: false }));
    const c = controller();
    render(<ListenOverlayPanel {...c} />);
    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    await waitFor(() => expect(c.setAttachedScreenshot).toHaveBeenCalledWith("AAAA"));
    expect(c.setAttachedScreenshotLabel).toHaveBeenCalledWith("Code");
  });

  it("reports a failed capture through the controller's error", async () => {
    fake.on("probe_screen_capture_access", () => true);
    fake.on("capture_active_window_to_base64", () => {
      throw "Could not capture an app window. (No capturable windows found)";
    });
    const c = controller();
    render(<ListenOverlayPanel {...c} />);
    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    await waitFor(() => expect(c.setError).toHaveBeenCalledWith("Could not capture an app window. (No capturable windows found)"));
  });

  it("shows the permission flow instead of the body when setup is required", async () => {
    fake.on("check_system_audio_access", () => false);
    fake.on("probe_system_audio_access", () => false);
    render(<ListenOverlayPanel {...controller({ capturing: false, setupRequired: true })} />);
    expect(screen.getByText("Setup required")).toBeInTheDocument();
    expect(await screen.findByText("Permission Required")).toBeInTheDocument();
    expect(screen.queryByText("Settings")).toBeNull();
  });

  it("shows no previous list with two messages and lists the rest newest first", () => {
    const messages = [
      { id: "q2", role: "user" as const, content: "Q2", timestamp: 3 },
      { id: "a2", role: "assistant" as const, content: "A2", timestamp: 4 },
      { id: "q1", role: "user" as const, content: "Q1", timestamp: 1 },
      { id: "a1", role: "assistant" as const, content: "A1", timestamp: 2 },
    ];
    const props = { lastTranscription: "Q2", lastAIResponse: "A2", isProcessing: false, isAIProcessing: false, conversationMode: true, setConversationMode: () => {} };
    const { rerender } = render(<ResultsSection {...props} conversation={{ id: "c", title: "", createdAt: 0, updatedAt: 0, messages: messages.slice(0, 2) }} />);
    expect(screen.queryByText("Previous")).toBeNull();
    rerender(<ResultsSection {...props} conversation={{ id: "c", title: "", createdAt: 0, updatedAt: 0, messages }} />);
    const items = screen.getByTestId("previous-list").querySelectorAll("li");
    expect(Array.from(items).map((li) => li.querySelector("span")?.textContent)).toEqual(["AI", "Interviewer"]);
  });
});

describe("a speech failure while listening", () => {
  const FAILURE =
    "No AI service is set up, so speech cannot be transcribed. Set APP_ENDPOINT to the service's address and API_ACCESS_KEY to your access key, in the environment or in a .env file (the README explains both), then try again.";

  it("shows the whole failure in the panel, saying speech is not being transcribed", () => {
    render(<ListenOverlayPanel {...controller({ error: FAILURE, speechFailed: true })} />);
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("Speech is not being transcribed");
    expect(alert).toHaveTextContent(FAILURE);
  });

  it("other errors show in full under their own heading", () => {
    render(<ListenOverlayPanel {...controller({ error: "Failed to switch mode: busy" })} />);
    expect(screen.getByRole("alert")).toHaveTextContent(/^Error.*Failed to switch mode: busy$/);
  });

  it.each([
    [true, "Not transcribing", "Listening"],
    [false, "Listening", "Not transcribing"],
  ])("the header never says all is well while speech fails (failed %s)", (speechFailed, shown, absent) => {
    const error = speechFailed ? FAILURE : "";
    render(
      <ListenOverlayHeaderStatus setupRequired={false} error={error} speechFailed={speechFailed} isProcessing={false} isAIProcessing={false} capturing />,
    );
    expect(screen.getByRole("status")).toHaveTextContent(shown);
    expect(screen.queryByText(absent)).toBeNull();
    // The failure's text is the status's tooltip, not a second chip.
    if (speechFailed) expect(screen.getByTitle(FAILURE)).toHaveTextContent("Not transcribing");
  });
});

describe("a streamed answer", () => {
  it("renders the answer and none of the panel's other controls, whose handlers reach the latest controller", () => {
    // The settings' sliders measure themselves.
    stubResizeObserver();
    const first = controller({ lastAIResponse: "First", isAIProcessing: true, includeMySpeech: true });
    const { rerender } = render(<ListenOverlayPanel {...first} />);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(renders.get("button")).toBeGreaterThan(0);
    expect(renders.get("switch")).toBeGreaterThan(0);
    expect(renders.get("slider")).toBeGreaterThan(0);
    expect(renders.get("visualizer")).toBeGreaterThan(0);
    renders.clear();

    // Each piece arrives with the whole state spread anew, handlers included;
    // the state's unchanged records keep their identity.
    const kept = { vadConfig: first.vadConfig, conversation: first.conversation, quickActions: first.quickActions };
    const next = controller({ ...kept, lastAIResponse: "First pieces", isAIProcessing: true, includeMySpeech: true });
    rerender(<ListenOverlayPanel {...next} />);
    expect(screen.getByText(/First pieces/)).toBeInTheDocument();
    expect(Object.fromEntries(renders)).toEqual({});

    fireEvent.click(screen.getByRole("button", { name: "New" }));
    expect(next.startNewConversation).toHaveBeenCalledTimes(1);
    expect(first.startNewConversation).not.toHaveBeenCalled();

    // The end of the answer unlocks the controls that wait for it.
    renders.clear();
    const done = controller({ ...kept, lastAIResponse: "First pieces", includeMySpeech: true });
    rerender(<ListenOverlayPanel {...done} />);
    expect(renders.get("switch")).toBeGreaterThan(0);
    fireEvent.click(screen.getAllByRole("switch", { name: "Include my mic on the next question" })[0]!);
    expect(done.setIncludeMySpeech).toHaveBeenCalledWith(false);
  });
});

/** A streamed answer's source as the controller gives it, and a way to add text and tell its views. */
function answerSource(initial: string) {
  let text = initial;
  const listeners = new Set<() => void>();
  const answer = {
    get: () => text,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
  const grow = (more: string) =>
    act(() => {
      text += more;
      listeners.forEach((listener) => listener());
    });
  return { answer, grow };
}

describe("a streamed answer from the controller's answer source", () => {
  it("shows each new text without the panel rendering, and copies the text of the moment it is pressed", async () => {
    stubResizeObserver();
    const { answer, grow } = answerSource("First");
    // The panel is given the state of the answer's first frame only.
    render(<ListenOverlayPanel {...controller({ lastAIResponse: "First", isAIProcessing: true, answer })} />);
    renders.clear();
    grow(" piece");
    grow(" and the next");
    expect(screen.getByText(/First piece and the next/)).toBeInTheDocument();
    expect(Object.fromEntries(renders)).toEqual({});

    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    grow(", last.");
    fireEvent.click(screen.getByRole("button", { name: "Copy to clipboard" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("First piece and the next, last."));
  });

  it("shows the source's latest text when the panel renders the answer's end, before its views are told", () => {
    stubResizeObserver();
    const { answer } = answerSource("First");
    const { rerender } = render(<ListenOverlayPanel {...controller({ lastAIResponse: "First", isAIProcessing: true, answer })} />);
    // The last pieces are in the source; the frame that would show them has
    // not come yet when the answer ends and the panel renders.
    const latest = "First piece, and the last.";
    answer.get = () => latest;
    rerender(<ListenOverlayPanel {...controller({ lastAIResponse: latest, answer })} />);
    expect(screen.getByText(latest)).toBeInTheDocument();
  });

  it("tells the source whether the streaming answer's end is on screen, and that it is once the answer ends", () => {
    stubResizeObserver();
    // An intersection observer that the test drives.
    const observed: Array<{ target: Element; tell: (entries: Array<{ isIntersecting: boolean }>) => void; disconnected: boolean }> = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        private entry: (typeof observed)[number] | undefined;
        constructor(private readonly callback: (entries: Array<{ isIntersecting: boolean }>) => void) {}
        observe(target: Element) {
          this.entry = { target, tell: this.callback, disconnected: false };
          observed.push(this.entry);
        }
        disconnect() {
          if (this.entry) this.entry.disconnected = true;
        }
      },
    );
    try {
      const { answer, grow } = answerSource("First");
      const setEndInView = vi.fn();
      const source = { ...answer, setEndInView };
      const { rerender } = render(<ListenOverlayPanel {...controller({ lastAIResponse: "First", isAIProcessing: true, answer: source })} />);
      expect(observed).toHaveLength(1);
      expect(observed[0]!.target).toHaveClass("streaming-cursor");
      act(() => observed[0]!.tell([{ isIntersecting: true }, { isIntersecting: false }]));
      expect(setEndInView).toHaveBeenLastCalledWith(false);
      // The text growing does not observe the mark again.
      grow(" piece");
      expect(observed).toHaveLength(1);
      act(() => observed[0]!.tell([{ isIntersecting: true }]));
      expect(setEndInView).toHaveBeenLastCalledWith(true);
      act(() => observed[0]!.tell([{ isIntersecting: false }]));

      rerender(<ListenOverlayPanel {...controller({ lastAIResponse: "First piece", answer: source })} />);
      expect(observed[0]!.disconnected).toBe(true);
      expect(setEndInView).toHaveBeenLastCalledWith(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("replaces the placeholder with the first text, and shows the copy button, without the panel rendering", () => {
    stubResizeObserver();
    const { answer, grow } = answerSource("");
    // The panel as the question left it: an answer asked for, no text yet.
    render(<ListenOverlayPanel {...controller({ lastAIResponse: "", isAIProcessing: true, answer })} />);
    const skeletons = () => screen.queryAllByTestId("transcript-skeleton");
    expect(skeletons()).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Copy to clipboard" })).toBeNull();
    renders.clear();
    grow("First");
    expect(screen.getByText("First")).toBeInTheDocument();
    expect(skeletons()).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Copy to clipboard" })).toBeInTheDocument();
    expect(Object.fromEntries(renders)).toEqual({});
  });
});

describe("panel sections", () => {
  it("shows manual recording progress and nothing in auto mode", () => {
    const props = { isRecording: true, isProcessing: false, isAIProcessing: false, recordingProgress: 30, maxDuration: 180, onStartRecording: () => {}, onStopAndSend: () => {}, onIgnore: () => {} };
    const { container, rerender } = render(<RecordingPanel isVadMode {...props} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<RecordingPanel isVadMode={false} {...props} />);
    expect(screen.getByText("Recording…")).toBeInTheDocument();
    expect(screen.getByText("30s")).toBeInTheDocument();
    expect(screen.getByText("180s max")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Stop & Send" })).toBeInTheDocument();
  });

  it("cuts the last candidate speech at 120 characters", () => {
    render(
      <CandidateSpeechToggle enabled onEnabledChange={() => {}} isListening={false} lastCandidateSpeech={"x".repeat(121)} notice="" />,
    );
    expect(screen.getByText(`Last sent: ${"x".repeat(120)}…`)).toBeInTheDocument();
  });

  it("keeps the add button disabled for blank text", () => {
    const add = vi.fn();
    render(
      <QuickActions actions={[]} onActionClick={() => {}} onAddAction={add} onRemoveAction={() => {}} isManaging setIsManaging={() => {}} show setShow={() => {}} />,
    );
    fireEvent.change(screen.getByPlaceholderText("Add action..."), { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Add action" })).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Add action..."), { target: { value: "  Dig deeper " } });
    fireEvent.keyDown(screen.getByPlaceholderText("Add action..."), { key: "Enter" });
    expect(add).toHaveBeenCalledWith("Dig deeper");
  });

  it.each([
    [{ error: "boom" }, "boom"],
    [{ isAIProcessing: true }, "Thinking…"],
    [{ isProcessing: true }, "Transcribing…"],
    [{ capturing: true }, "Listening"],
  ])("status for %j reads %s", (state, text) => {
    render(<StatusIndicator setupRequired={false} error="" isProcessing={false} isAIProcessing={false} capturing={false} {...state} />);
    expect(screen.getByRole("status")).toHaveTextContent(text);
  });

  it("gives up after the 20th failed poll tick", async () => {
    vi.useFakeTimers();
    fake.on("check_system_audio_access", () => false);
    fake.on("probe_system_audio_access", () => false);
    const denied = vi.fn();
    render(<PermissionFlow onPermissionGranted={() => {}} onPermissionDenied={denied} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(denied).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Grant Permission" }));
    // The request itself re-checks for about 19 seconds before the poll starts.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(25_000);
    });
    expect(screen.getByText(/Enable Quorvel in System Settings \(\d+\/20\)/)).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(21_000);
    });
    expect(screen.getByText("Permission Required")).toBeInTheDocument();
    expect(denied).toHaveBeenCalledTimes(2);
  });
});
