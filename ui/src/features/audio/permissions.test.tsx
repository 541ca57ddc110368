import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { FakeCore } from "@/test/core-fake";
import {
  buildBrowserMicrophoneConstraints,
  checkInterviewPermissions,
  configurePermissionsForTests,
  describeMicrophoneError,
  ensureMicrophoneAccess,
  ensurePermission,
  ensureScreenRecordingAccess,
  interviewPermissionsReady,
  normalizeDeviceName,
} from "./permissions";
import { InterviewPermissionChecklist, PermissionNotice } from "./PermissionViews";

let fake: FakeCore;
let sleeps: number[];

function setPlatform(text: string) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(text);
}

function setMediaDevices(devices: Partial<MediaDevices> | undefined) {
  Object.defineProperty(navigator, "mediaDevices", { value: devices, configurable: true });
}

beforeEach(() => {
  fake = new FakeCore();
  setCoreBridge(fake);
  sleeps = [];
  configurePermissionsForTests({ sleep: async (ms) => void sleeps.push(ms), macPlugin: null, resetSession: true });
  for (const method of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, method).mockImplementation(() => {});
});

afterEach(() => {
  setCoreBridge(null);
  setMediaDevices(undefined);
});

describe("microphone selection", () => {
  it("normalises device names and finds the web view's device by name", async () => {
    expect(normalizeDeviceName("Default - USB Mic (Realtek)")).toBe("usb mic realtek");
    const enumerateDevices = vi.fn(async () => [
      { kind: "audiooutput", label: "USB Mic speakers", deviceId: "out" },
      { kind: "audioinput", label: "Built-in", deviceId: "b" },
      { kind: "audioinput", label: "USB Mic", deviceId: "u" },
    ]);
    setMediaDevices({ enumerateDevices } as unknown as MediaDevices);
    expect(await buildBrowserMicrophoneConstraints("core-id", "Default - USB Mic (Realtek)")).toEqual({
      audio: { deviceId: { ideal: "u" } },
    });
  });

  it.each([
    ["default", "USB Mic"],
    ["", "USB Mic"],
    ["core-id", "Default"],
    ["core-id", "  "],
  ])("asks for the default microphone for %j / %j without listing devices", async (id, name) => {
    const enumerateDevices = vi.fn();
    setMediaDevices({ enumerateDevices } as unknown as MediaDevices);
    expect(await buildBrowserMicrophoneConstraints(id, name)).toEqual({ audio: true });
    expect(enumerateDevices).not.toHaveBeenCalled();
  });

  it.each([
    ["NotAllowedError", "Microphone access is required. Allow Quorvel in System Settings → Privacy & Security → Microphone."],
    ["NotFoundError", "Could not open the selected microphone. Using the default mic or pick another device in Audio settings."],
    ["OverconstrainedError", "Could not open the selected microphone. Using the default mic or pick another device in Audio settings."],
    [undefined, "Could not access the microphone. Check System Settings and your selected mic in Audio settings."],
  ])("describes %s", (name, text) => {
    expect(describeMicrophoneError(name ? Object.assign(new Error("x"), { name }) : "oops")).toBe(text);
  });

  it("answers false on Windows for a microphone that cannot be opened, opening the settings when asked", async () => {
    setPlatform("Win32");
    setMediaDevices({
      enumerateDevices: async () => [],
      getUserMedia: async () => {
        throw Object.assign(new Error("busy"), { name: "NotReadableError" });
      },
    } as unknown as MediaDevices);
    expect(await ensureMicrophoneAccess({ openSettingsIfDenied: true })).toBe(false);
    expect(fake.commands()).toContain("request_microphone_access");
    expect(await ensureMicrophoneAccess({ verifyStream: false })).toBe(true);
  });
});

describe("interview permissions", () => {
  it("reports Windows ready with system audio and microphone, screen capture not asked", async () => {
    fake.on("check_system_audio_access", () => true);
    const statuses = await checkInterviewPermissions("windows");
    expect(statuses).toEqual({ system_audio: true, microphone: true, screen_capture: false });
    expect(interviewPermissionsReady("windows", statuses)).toBe(true);
    expect(fake.commands()).not.toContain("probe_screen_capture_access");
  });

  it("needs nothing on other platforms", () => {
    expect(interviewPermissionsReady("linux", null)).toBe(true);
    expect(interviewPermissionsReady("windows", null)).toBe(false);
  });

  it("returns at once when the first check succeeds", async () => {
    fake.on("check_system_audio_access", () => true);
    expect(await ensurePermission("system_audio")).toBe(true);
    expect(sleeps).toHaveLength(0);
  });

  it("re-checks 20 times, about 19 s apart in total, before asking", async () => {
    fake.on("check_system_audio_access", () => false);
    fake.on("probe_system_audio_access", () => false);
    expect(await ensurePermission("system_audio", { openSettingsIfDenied: true })).toBe(false);
    expect(sleeps).toEqual(Array(19).fill(1000));
    expect(fake.commands()).toContain("request_system_audio_access");
  });

  it("prompts for screen recording once per window load on macOS", async () => {
    setPlatform("MacIntel");
    fake.on("probe_screen_capture_access", () => false);
    fake.on("check_screen_capture_permission", () => false);
    expect(await ensureScreenRecordingAccess()).toBe(false);
    expect(fake.callsOf("trigger_screen_capture_permission_prompt")).toHaveLength(1);
    expect(await ensureScreenRecordingAccess({ openSettingsIfDenied: true })).toBe(false);
    expect(fake.callsOf("trigger_screen_capture_permission_prompt")).toHaveLength(1);
    expect(fake.callsOf("request_screen_capture_settings")).toHaveLength(1);
  });
});

describe("permission views", () => {
  it("shows the notice with its settings button", () => {
    const open = vi.fn();
    render(<PermissionNotice message="Needs access" settingsLabel="Open Screen Recording Settings" onOpenSettings={open} />);
    expect(screen.getByRole("status")).toHaveTextContent("Needs access");
    screen.getByRole("button", { name: "Open Screen Recording Settings" }).click();
    expect(open).toHaveBeenCalled();
  });

  it("lists the Windows permissions and says when they are ready", async () => {
    setPlatform("Win32");
    fake.on("check_system_audio_access", () => true);
    render(<InterviewPermissionChecklist />);
    expect(await screen.findByText("Windows permissions (1/1 required)")).toBeInTheDocument();
    expect(screen.getByText("Microphone (optional)")).toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getByText("Required permissions look good — you can open the overlay for a live interview.")).toBeInTheDocument(),
    );
  });

  it("keeps a missing permission's buttons on screen, disabled while the check runs", async () => {
    setPlatform("Win32");
    let answer: (granted: boolean) => void = () => {};
    fake.on("check_system_audio_access", () => new Promise<boolean>((resolve) => (answer = resolve)));
    fake.on("probe_system_audio_access", () => false);
    render(<InterviewPermissionChecklist />);
    const grant = screen.getAllByRole("button", { name: "Grant access" });
    expect(grant).toHaveLength(2);
    grant.forEach((button) => expect(button).toBeDisabled());
    expect(screen.getByRole("button", { name: "Open System Audio Settings" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Check again" })).toBeDisabled();
    answer(false);
    await waitFor(() => expect(screen.getByRole("button", { name: "Open System Audio Settings" })).toBeEnabled());
    expect(screen.getAllByRole("button", { name: "Grant access" })).toHaveLength(1);
    expect(screen.getByText("Complete the required permissions above before going live.")).toBeInTheDocument();
  });

  it("renders nothing on Linux", () => {
    setPlatform("Linux x86_64");
    const { container } = render(<InterviewPermissionChecklist />);
    expect(container).toBeEmptyDOMElement();
  });
});
