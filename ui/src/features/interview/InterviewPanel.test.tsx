import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/features/audio/core";
import { FakeCore } from "@/features/audio/fakeCore";
import { configurePermissionsForTests } from "@/features/audio/permissions";
import { DEFAULT_VAD_CONFIG, type InterviewState } from "./interviewController";
import { CandidateSpeechToggle, ListenOverlayPanel, PermissionFlow, QuickActions, SystemAudio } from "./InterviewPanel";
import type { SystemAudio as SystemAudioApi } from "./useSystemAudio";

vi.mock("@/app/context/AppProvider", () => ({ useApp: () => ({ supportsImages: true }) }));
vi.mock("@/app/theme/ThemeProvider", () => ({ useTheme: () => ({ transparency: 20, onSetTransparency: () => {} }) }));
vi.mock("@/features/audio/AudioVisualizer", () => ({ AudioVisualizer: () => null }));

function props(over: Partial<InterviewState> = {}): SystemAudioApi {
  const state: InterviewState = {
    capturing: true,
    isProcessing: false,
    isAIProcessing: false,
    lastTranscription: "",
    lastAIResponse: "",
    error: "",
    setupRequired: false,
    isPopoverOpen: true,
    listenPanelExpanded: true,
    conversation: { id: "c", title: "", createdAt: 0, updatedAt: 0, messages: [] },
    useSystemPrompt: true,
    contextContent: "",
    quickActions: ["Recap"],
    isManagingQuickActions: false,
    showQuickActions: true,
    vadConfig: DEFAULT_VAD_CONFIG,
    isContinuousMode: false,
    isRecordingInContinuousMode: false,
    recordingProgress: 0,
    isInterviewerSpeaking: false,
    includeMySpeech: false,
    lastCandidateSpeech: "",
    candidateSpeechNotice: "",
    candidateSpeechRecordingSeconds: 0,
    isCandidateMicListening: false,
    attachedScreenshot: null,
    attachedScreenshotLabel: "",
    micPermissionBlocked: false,
    micPermissionRequesting: false,
    stealthOffConfirmOpen: false,
    ...over,
  };
  const fn = () => vi.fn(async () => {});
  return {
    ...state,
    controller: {} as never,
    scrollAreaRef: { current: null },
    requestStartCapture: fn(),
    startCapture: fn(),
    stopCapture: fn(),
    dismissStealthOffConfirm: vi.fn(),
    continueInterviewWithoutStealth: fn(),
    startInterviewWithStealth: fn(),
    collapseListenPanel: vi.fn(),
    expandListenPanel: vi.fn(),
    resizeWindow: vi.fn(),
    processWithAI: fn(),
    handleQuickActionClick: fn(),
    addQuickAction: vi.fn(),
    removeQuickAction: vi.fn(),
    setUseSystemPrompt: vi.fn(),
    setContextContent: vi.fn(),
    startNewConversation: vi.fn(),
    updateVadConfiguration: fn(),
    switchRecordingMode: fn(),
    startContinuousRecording: fn(),
    manualStopAndSend: fn(),
    ignoreContinuousRecording: fn(),
    setIncludeMySpeech: fn(),
    handleOpenMicSettings: fn(),
    setError: vi.fn(),
    setIsPopoverOpen: vi.fn(),
    setConversation: vi.fn(),
    setIsManagingQuickActions: vi.fn(),
    setShowQuickActions: vi.fn(),
    setAttachedScreenshot: vi.fn(),
    setAttachedScreenshotLabel: vi.fn(),
  };
}

let fake: FakeCore;
beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
});
afterEach(() => {
  setCoreBridge(null);
  vi.useRealTimers();
});

describe("interview panel", () => {
  it("renders nothing when idle without error or setup", () => {
    const { container } = render(<ListenOverlayPanel {...props({ capturing: false })} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("shows the question and answer, switches mode and asks quick actions", async () => {
    const p = props({ lastTranscription: "Why Rust?", lastAIResponse: "Speed and safety." });
    render(<ListenOverlayPanel {...p} />);
    expect(screen.getByText("Why Rust?")).toBeInTheDocument();
    expect(await screen.findByText("Speed and safety.")).toBeInTheDocument();
    expect(document.querySelector('[data-slot="overlay-listen-popover"]')).not.toBeNull();
    expect(document.querySelector("[data-overlay-scroll-viewport]")).not.toBeNull();
    fireEvent.click(screen.getByText("Manual"));
    expect(p.switchRecordingMode).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByText("Recap"));
    expect(p.handleQuickActionClick).toHaveBeenCalledWith("Recap");
  });

  it("attaches a screenshot of the active window labelled with its app", async () => {
    fake
      .on("probe_screen_capture_access", () => true)
      .on("capture_active_window_to_base64", () => ({ image_base64: "SU1H", app_name: "Chrome", title: " ", fallback: false }));
    const p = props();
    render(<ListenOverlayPanel {...p} />);
    fireEvent.click(screen.getByTitle("Capture the active window for context"));
    await waitFor(() => expect(p.setAttachedScreenshot).toHaveBeenCalledWith("SU1H"));
    expect(p.setAttachedScreenshotLabel).toHaveBeenCalledWith("Chrome");
  });

  it("the toolbar button starts, or stops while capturing", () => {
    const idle = props({ capturing: false, isPopoverOpen: false });
    render(<SystemAudio {...idle} />);
    fireEvent.click(screen.getByTitle("Listens to the interviewer and suggests answers automatically"));
    expect(idle.requestStartCapture).toHaveBeenCalled();
  });

  it("include-my-mic shows the last speech cut to 120 characters", () => {
    render(
      <CandidateSpeechToggle
        enabled
        onEnabledChange={() => {}}
        isListening
        recordingSeconds={4}
        lastCandidateSpeech={"y".repeat(121)}
        notice="No speech detected on your mic since the last question."
        onOpenMicSettings={() => {}}
      />,
    );
    expect(screen.getByText("Recording your mic (4s)")).toBeInTheDocument();
    expect(screen.getByText(`Last sent: ${"y".repeat(120)}…`)).toBeInTheDocument();
  });

  it("the quick-action add button stays disabled for spaces", () => {
    const add = vi.fn();
    render(
      <QuickActions actions={[]} onActionClick={() => {}} onAddAction={add} onRemoveAction={() => {}} isManaging setIsManaging={() => {}} show setShow={() => {}} />,
    );
    fireEvent.change(screen.getByPlaceholderText("Add action..."), { target: { value: "   " } });
    expect(screen.getByLabelText("Add action")).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Add action..."), { target: { value: " Summarise " } });
    fireEvent.click(screen.getByLabelText("Add action"));
    expect(add).toHaveBeenCalledWith("Summarise");
  });
});

describe("permission flow", () => {
  it("returns to denied after 20 failed polls", async () => {
    vi.useFakeTimers();
    configurePermissionsForTests({ sleep: async () => {} });
    fake.on("check_system_audio_access", () => false).on("probe_system_audio_access", () => false);
    const denied = vi.fn();
    const granted = vi.fn();
    render(<PermissionFlow onPermissionGranted={granted} onPermissionDenied={denied} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Permission Required")).toBeInTheDocument();
    expect(denied).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("Grant Permission"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Waiting for Permission")).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(19_000);
    });
    expect(screen.getByText(/\(19\/20\)/)).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(screen.getByText("Permission Required")).toBeInTheDocument();
    expect(denied).toHaveBeenCalledTimes(2);
    expect(granted).not.toHaveBeenCalled();
  });
});
