/**
 * The update flow behind the overlay's update button: check the feed once per
 * load, offer the update, download and install it with progress, restart.
 */
import { invoke, listen } from "@/lib/core";
import { getPlatform } from "@/lib/platform";

export type UpdaterStatus =
  | "uptodate"
  | "checking"
  | "available"
  | "downloading"
  | "installing"
  | "ready"
  | "error"
  | "failed";

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
  /** Handle of the update inside the shell, passed back when installing. */
  rid?: number | string | null;
}

export interface DownloadProgress {
  downloaded: number;
  contentLength: number;
  percentage: number;
}

export interface UpdaterState {
  status: UpdaterStatus;
  update: UpdateInfo | null;
  progress: DownloadProgress;
  /** Text of the last download or install failure. */
  error: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

export type UpdaterAction =
  | { type: "check-started" }
  | { type: "check-found"; update: UpdateInfo }
  | { type: "check-none" }
  | { type: "check-failed" }
  | { type: "download-started" }
  | { type: "download-event"; payload: DownloadEvent }
  | { type: "install-done" }
  | { type: "install-failed"; error: string };

export const UPDATE_DOWNLOAD_EVENT = "updater-download-progress";
export const RESTART_DELAY_MS = 2000;
export const MANUAL_DOWNLOAD_URL = "https://quorvel.app/download";
export const LINUX_INSTALL_UNSUPPORTED =
  "Installing updates from the app is not supported on Linux. Use \"Download manually\" to get the new version.";

const ZERO_PROGRESS: DownloadProgress = { downloaded: 0, contentLength: 0, percentage: 0 };

export const INITIAL_UPDATER_STATE: UpdaterState = {
  status: "uptodate",
  update: null,
  progress: ZERO_PROGRESS,
  error: null,
};

export function percentageOf(downloaded: number, contentLength: number): number {
  return contentLength > 0 ? Math.round((downloaded / contentLength) * 100) : 0;
}

export function updaterReducer(state: UpdaterState, action: UpdaterAction): UpdaterState {
  switch (action.type) {
    case "check-started":
      return { ...state, status: "checking" };
    case "check-found":
      return { ...state, status: "available", update: action.update };
    case "check-none":
      return { ...state, status: "uptodate", update: null };
    case "check-failed":
      return { ...state, status: "error" };
    case "download-started":
      if (state.status !== "available" && state.status !== "failed") return state;
      return { ...state, status: "downloading", progress: ZERO_PROGRESS, error: null };
    case "download-event": {
      const p = action.payload;
      if (p.event === "Started") {
        const total = Number(p.data?.contentLength ?? 0);
        const contentLength = Number.isFinite(total) && total > 0 ? total : 0;
        return { ...state, progress: { ...state.progress, contentLength } };
      }
      if (p.event === "Progress") {
        const downloaded = state.progress.downloaded + Number(p.data?.chunkLength ?? 0);
        return {
          ...state,
          progress: { ...state.progress, downloaded, percentage: percentageOf(downloaded, state.progress.contentLength) },
        };
      }
      return { ...state, status: "installing" };
    }
    case "install-done":
      return { ...state, status: "ready" };
    case "install-failed":
      return { ...state, status: "failed", error: action.error };
  }
}

/** States in which only the update button may close the popover. */
export function isUpdateBusy(status: UpdaterStatus): boolean {
  return status === "downloading" || status === "installing" || status === "ready";
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** True when the shell has no updater command at all. */
export function isCommandMissing(error: unknown): boolean {
  return /command\b.*\bnot found/i.test(errorText(error));
}

/**
 * Asks the shell's updater for a newer version; null when there is none. The
 * feed address and the signing key are the shell's own configuration: the
 * page never chooses them.
 */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const answer = await invoke<UpdateInfo | null>("plugin:updater|check", {});
  if (!answer || typeof answer !== "object" || typeof answer.version !== "string") return null;
  return answer;
}

/** Downloads and installs `update`, reporting the shell's progress events. */
export async function downloadAndInstall(update: UpdateInfo, onEvent: (event: DownloadEvent) => void): Promise<void> {
  if (getPlatform() === "linux") throw new Error(LINUX_INSTALL_UNSUPPORTED);
  const unlisten = await listen<DownloadEvent>(UPDATE_DOWNLOAD_EVENT, onEvent);
  try {
    await invoke<void>("plugin:updater|download_and_install", { rid: update.rid ?? null });
  } finally {
    unlisten();
  }
}

/** Ends this process and starts the installed version. */
export function restartApplication(): Promise<void> {
  return invoke<void>("restart_app");
}

export { errorText as updaterErrorText };
