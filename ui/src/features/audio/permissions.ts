// Whether the app may listen to system audio, capture the screen and open the
// microphone; asking for what is missing; opening the selected microphone.
import { invoke } from "@/lib/core";
import { APP_NAME } from "@/lib/prompts";
import { getPlatform, type Platform } from "./sttCatalog";

export { APP_NAME };

export type PermissionKind = "screen_capture" | "system_audio" | "microphone";
export type PermissionStatuses = Record<PermissionKind, boolean>;

export const PERMISSION_TITLES: Record<PermissionKind, string> = {
  screen_capture: "Screen recording",
  system_audio: "System audio",
  microphone: "Microphone",
};

export const PERMISSION_SETTINGS_LABELS: Record<PermissionKind, string> = {
  screen_capture: "Open Screen Recording Settings",
  system_audio: "Open System Audio Settings",
  microphone: "Open Microphone Settings",
};

export const PERMISSION_MESSAGES: Record<PermissionKind, string> = {
  screen_capture: `Quorvel needs Screen Recording access to capture screenshots. Open System Settings to enable ${APP_NAME}.`,
  system_audio: `Quorvel needs Screen & System Audio Recording access to listen during interviews. Open System Settings to enable ${APP_NAME}.`,
  microphone: `Quorvel needs Microphone access to include what you say. Open System Settings to enable ${APP_NAME}.`,
};

export const SCREEN_RECORDING_PERMISSION_MESSAGE = `Quorvel needs Screen Recording access to capture screenshots. Open System Settings → Privacy & Security → Screen Recording to enable ${APP_NAME}. Quit and reopen the app after changing permissions.`;

export const PERMISSION_POLL_MS = 1000;
export const PERMISSION_POLL_ATTEMPTS = 20;
const MIC_REQUEST_ATTEMPTS = 20;
const SCREEN_REQUEST_ATTEMPTS = 5;

/** The desktop shell's macOS permission plugin; absent on other platforms. */
export interface MacPermissionPlugin {
  checkMicrophonePermission(): Promise<boolean>;
  requestMicrophonePermission(): Promise<void>;
  checkScreenRecordingPermission(): Promise<boolean>;
  requestScreenRecordingPermission(): Promise<void>;
}

let macPlugin: MacPermissionPlugin | null = null;
let sleepFn = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
let permissionPromptShownThisSession = false;

/** Test hooks: the macOS plugin, the wait between polls, the session flag. */
export function configurePermissionsForTests(options: {
  macPlugin?: MacPermissionPlugin | null;
  sleep?: (ms: number) => Promise<void>;
  resetSession?: boolean;
}): void {
  if (options.macPlugin !== undefined) macPlugin = options.macPlugin;
  if (options.sleep) sleepFn = options.sleep;
  if (options.resetSession) permissionPromptShownThisSession = false;
}

async function poll(attempts: number, check: () => Promise<boolean>): Promise<boolean> {
  for (let i = 0; i < attempts; i += 1) {
    if (await check()) return true;
    if (i < attempts - 1) await sleepFn(PERMISSION_POLL_MS);
  }
  return false;
}

async function safe(fn: () => Promise<boolean>): Promise<boolean> {
  try {
    return (await fn()) === true;
  } catch {
    return false;
  }
}

export function normalizeDeviceName(name: string | null | undefined): string {
  return (name ?? "")
    .toLowerCase()
    .replace(/default\s*-\s*/g, "")
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

export function isDefaultDeviceSelection(deviceId?: string | null, deviceName?: string | null): boolean {
  if (!deviceId || deviceId === "default") return true;
  if (!deviceName || deviceName.trim() === "") return true;
  return deviceName.trim().toLowerCase() === "default";
}

function mediaDevices(): MediaDevices | undefined {
  return (globalThis as { navigator?: Navigator }).navigator?.mediaDevices;
}

export async function buildBrowserMicrophoneConstraints(
  deviceId?: string | null,
  deviceName?: string | null,
): Promise<MediaStreamConstraints> {
  if (isDefaultDeviceSelection(deviceId, deviceName)) return { audio: true };
  try {
    const devices = (await mediaDevices()!.enumerateDevices()).filter((d) => d.kind === "audioinput");
    const wanted = normalizeDeviceName(deviceName);
    if (wanted === "") return { audio: true };
    const match = devices.find((d) => {
      const label = normalizeDeviceName(d.label);
      return label !== "" && (label.includes(wanted) || wanted.includes(label));
    });
    if (match?.deviceId) return { audio: { deviceId: { ideal: match.deviceId } } };
  } catch (err) {
    console.warn("[mic] enumerateDevices failed:", err);
  }
  return { audio: true };
}

export async function openMicrophoneStream(deviceId?: string | null, deviceName?: string | null): Promise<MediaStream> {
  const constraints = await buildBrowserMicrophoneConstraints(deviceId, deviceName);
  const devices = mediaDevices();
  if (!devices?.getUserMedia) throw new Error("Microphone is not available in this window");
  try {
    return await devices.getUserMedia(constraints);
  } catch (err) {
    if (typeof constraints.audio === "object") {
      console.warn("[mic] failed to open selected device, falling back to default:", err);
      return devices.getUserMedia({ audio: true });
    }
    throw err;
  }
}

export function describeMicrophoneError(error: unknown): string {
  const name = error && typeof error === "object" && "name" in error ? (error as { name: unknown }).name : undefined;
  if (name === "NotAllowedError" || name === "PermissionDeniedError") {
    return `Microphone access is required. Allow ${APP_NAME} in System Settings → Privacy & Security → Microphone.`;
  }
  if (name === "NotFoundError" || name === "OverconstrainedError") {
    return "Could not open the selected microphone. Using the default mic or pick another device in Audio settings.";
  }
  return "Could not access the microphone. Check System Settings and your selected mic in Audio settings.";
}

export async function probeMicrophoneAccess(deviceId?: string | null, deviceName?: string | null): Promise<boolean> {
  if (!mediaDevices()?.getUserMedia) return false;
  try {
    const stream = await openMicrophoneStream(deviceId, deviceName);
    stream.getTracks().forEach((t) => t.stop());
    return true;
  } catch {
    return false;
  }
}

export async function checkMicrophonePermissionStatus(): Promise<boolean> {
  if (getPlatform() !== "macos") return true;
  if (macPlugin && (await safe(() => macPlugin!.checkMicrophonePermission()))) return true;
  return probeMicrophoneAccess();
}

export async function openMicrophonePrivacySettings(): Promise<void> {
  await invoke("request_microphone_access");
}

export async function ensureMicrophoneAccess(options: {
  deviceId?: string | null;
  deviceName?: string | null;
  openSettingsIfDenied?: boolean;
  verifyStream?: boolean;
} = {}): Promise<boolean> {
  const { deviceId, deviceName, openSettingsIfDenied = false, verifyStream = true } = options;
  const mac = getPlatform() === "macos";
  if (await checkMicrophonePermissionStatus()) {
    if (!verifyStream) return true;
    if (await probeMicrophoneAccess(deviceId, deviceName)) return true;
    if (mac && macPlugin && (await safe(() => macPlugin!.checkMicrophonePermission()))) return true;
  }
  if (mac && macPlugin) {
    try {
      await macPlugin.requestMicrophonePermission();
    } catch (err) {
      console.warn("[mic] permission request failed:", err);
    }
    await poll(MIC_REQUEST_ATTEMPTS, checkMicrophonePermissionStatus);
  }
  const granted = verifyStream
    ? await probeMicrophoneAccess(deviceId, deviceName)
    : await checkMicrophonePermissionStatus();
  if (granted) return true;
  if (openSettingsIfDenied) await openMicrophonePrivacySettings();
  return false;
}

export interface ScreenCaptureDebugInfo {
  executable_path: string;
  cgpreflight: boolean;
  tcc_screen_capture: boolean | null;
  tcc_audio_capture: boolean | null;
  monitor_capture_ok: boolean;
  window_count: number;
  capturable_window_count: number;
  frontmost_app: string | null;
  top_windows: string[];
}

export function getScreenCaptureDebugInfo(): Promise<ScreenCaptureDebugInfo> {
  return invoke<ScreenCaptureDebugInfo>("get_screen_capture_debug_info");
}

export function probeScreenCaptureAccess(): Promise<boolean> {
  return safe(() => invoke<boolean>("probe_screen_capture_access"));
}

export async function openScreenRecordingSettings(): Promise<void> {
  await invoke("request_screen_capture_settings");
}

export function checkScreenCapturePermissionTcc(): Promise<boolean> {
  return safe(() => invoke<boolean>("check_screen_capture_permission"));
}

export async function ensureScreenRecordingAccess(options: { openSettingsIfDenied?: boolean } = {}): Promise<boolean> {
  const openSettingsIfDenied = options.openSettingsIfDenied ?? false;
  const isMac = ((globalThis as { navigator?: Navigator }).navigator?.platform ?? "").toLowerCase().includes("mac");
  console.info("[capture] ensureScreenRecordingAccess: start");
  if (await probeScreenCaptureAccess()) {
    console.info("[capture] probe passed immediately");
    return true;
  }
  if (isMac) {
    if (await checkScreenCapturePermissionTcc()) return true;
    if (macPlugin && (await safe(() => macPlugin!.checkScreenRecordingPermission()))) {
      try {
        const info = await getScreenCaptureDebugInfo();
        console.info("[capture] debug info", info);
        if (!info.monitor_capture_ok && !(info.capturable_window_count > 0)) {
          console.info("[capture] plugin granted but monitor/window probe empty — capture will try display fallback");
        }
      } catch (err) {
        console.warn("[capture] debug info failed", err);
      }
      return true;
    }
    if (permissionPromptShownThisSession) {
      if (openSettingsIfDenied) await openScreenRecordingSettings();
      return false;
    }
    permissionPromptShownThisSession = true;
    try {
      await invoke("trigger_screen_capture_permission_prompt");
    } catch (err) {
      console.warn("[capture] permission prompt failed", err);
    }
    try {
      await macPlugin?.requestScreenRecordingPermission();
    } catch (err) {
      console.warn("[capture] plugin request failed", err);
    }
    let attempt = 0;
    const passed = await poll(SCREEN_REQUEST_ATTEMPTS, async () => {
      attempt += 1;
      console.info(`[capture] permission poll attempt ${attempt}/${SCREEN_REQUEST_ATTEMPTS}`);
      if (await probeScreenCaptureAccess()) return true;
      return macPlugin ? safe(() => macPlugin!.checkScreenRecordingPermission()) : false;
    });
    if (passed) {
      console.info("[capture] probe passed after poll");
      return true;
    }
  }
  if (await probeScreenCaptureAccess()) return true;
  console.info("[capture] ensureScreenRecordingAccess: denied");
  if (openSettingsIfDenied) await openScreenRecordingSettings();
  return false;
}

export function getInterviewRequiredPermissionKinds(platform: Platform | string = getPlatform()): PermissionKind[] {
  if (platform === "macos") return ["system_audio", "screen_capture"];
  if (platform === "windows") return ["system_audio"];
  return [];
}

export function getInterviewOptionalPermissionKinds(platform: Platform | string = getPlatform()): PermissionKind[] {
  if (platform === "macos" || platform === "windows") return ["microphone"];
  return [];
}

export function interviewPermissionsReady(
  platform: Platform | string,
  statuses: PermissionStatuses | null | undefined,
): boolean {
  const required = getInterviewRequiredPermissionKinds(platform);
  if (required.length === 0) return true;
  if (!statuses) return false;
  return required.every((kind) => statuses[kind]);
}

export async function probeSystemAudioAccess(): Promise<boolean> {
  return safe(() => invoke<boolean>("probe_system_audio_access"));
}

export async function checkSystemAudioPermissionStatus(): Promise<boolean> {
  if (await safe(() => invoke<boolean>("check_system_audio_access"))) return true;
  return probeSystemAudioAccess();
}

export async function checkScreenCapturePermissionStatus(): Promise<boolean> {
  if (getPlatform() !== "macos") return probeScreenCaptureAccess();
  if (await checkScreenCapturePermissionTcc()) return true;
  if (macPlugin && (await safe(() => macPlugin!.checkScreenRecordingPermission()))) return true;
  if (await checkSystemAudioPermissionStatus()) return true;
  return probeScreenCaptureAccess();
}

export async function checkPermissionStatus(kind: PermissionKind): Promise<boolean> {
  switch (kind) {
    case "system_audio":
      return checkSystemAudioPermissionStatus();
    case "screen_capture":
      return checkScreenCapturePermissionStatus();
    case "microphone":
      return getPlatform() === "macos" ? checkMicrophonePermissionStatus() : true;
  }
}

export async function checkInterviewPermissions(platform: Platform | string = getPlatform()): Promise<PermissionStatuses> {
  const statuses: PermissionStatuses = { screen_capture: false, system_audio: false, microphone: false };
  const kinds = [...getInterviewRequiredPermissionKinds(platform), ...getInterviewOptionalPermissionKinds(platform)];
  const results = await Promise.all(kinds.map((kind) => checkPermissionStatus(kind)));
  kinds.forEach((kind, i) => {
    statuses[kind] = results[i] === true;
  });
  return statuses;
}

export const checkAllRequiredPermissions = checkInterviewPermissions;

export async function openPermissionSettings(kind: PermissionKind): Promise<void> {
  if (kind === "screen_capture") return openScreenRecordingSettings();
  if (kind === "system_audio") {
    await invoke("request_system_audio_access");
    return;
  }
  return openMicrophonePrivacySettings();
}

export async function ensurePermission(
  kind: PermissionKind,
  options: { openSettingsIfDenied?: boolean; deviceId?: string | null; deviceName?: string | null } = {},
): Promise<boolean> {
  const openSettingsIfDenied = options.openSettingsIfDenied ?? false;
  if (await checkPermissionStatus(kind)) return true;
  if (await poll(PERMISSION_POLL_ATTEMPTS, () => checkPermissionStatus(kind))) return true;
  if (kind === "screen_capture") return ensureScreenRecordingAccess({ openSettingsIfDenied });
  if (kind === "microphone") {
    return ensureMicrophoneAccess({ deviceId: options.deviceId, deviceName: options.deviceName, openSettingsIfDenied });
  }
  if (openSettingsIfDenied) await openPermissionSettings(kind);
  return checkPermissionStatus(kind);
}
