/**
 * Pieces the overlay's text chat shares with the conversation view and the
 * interview mode: attachments, the screenshot hand-over, the capture time-out
 * and the quota signal.
 */
import { isQuotaExceededError } from "@/features/interview/aiResponse";
import { QUOTA_EXCEEDED_EVENT } from "@/features/interview/usage";
import { trackQuotaExceeded } from "@/lib/analytics";
import { MAX_FILES } from "@/lib/prompts";
import type { Attachment } from "@/lib/database/conversations";

export type { Attachment };
export { MAX_FILES };

export const SCREEN_CAPTURE_TIMEOUT_MS = 20_000;
export const SCREEN_CAPTURE_TIMEOUT_MESSAGE =
  "Screenshot timed out. Click the app with your question (Chrome, VS Code, etc.), then try again.";
export const NO_WINDOWS_PATTERNS: readonly string[] = [
  "No capturable windows found",
  "window enumeration is returning zero windows",
];
export const OVERLAY_CUSTOMIZATION_CHANGED = "overlay-customization-changed";
export const ARROW_SCROLL_STEP = 100;
export const REFOCUS_DELAY_MS = 100;
export const CAPTURE_FAILED_MESSAGE = "Failed to capture screenshot. Please try again.";
export const SAVE_FAILED_MESSAGE = "Failed to save conversation. Please try again.";
export const GENERIC_ERROR = "An error occurred";
export const SCREENSHOT_ERROR = "An error occurred processing screenshot";

export function tooManyFilesMessage(): string {
  return "You can only upload " + MAX_FILES + " files";
}

// The screenshot hand-over slot lives with interview mode.
export {
  getInterviewScreenshotDelegate,
  setInterviewScreenshotDelegate,
} from "@/features/interview/screenshotDelegate";
export type { ScreenshotDelegate as InterviewScreenshotDelegate } from "@/features/interview/interviewDeps";

export function shouldFallbackToSelectionMode(error: string): boolean {
  return NO_WINDOWS_PATTERNS.some((pattern) => error.includes(pattern));
}

export function withTimeout<T>(operation: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([operation, timeout]).finally(() => clearTimeout(timer));
}

/** Opens the upgrade dialog for a quota failure; true when it was one. */
export function dispatchQuotaExceededIfNeeded(error: unknown): boolean {
  if (!isQuotaExceededError(error)) return false;
  void trackQuotaExceeded();
  window.dispatchEvent(new CustomEvent(QUOTA_EXCEEDED_EVENT));
  return true;
}

// ---- attachments ----

let lastAttachmentId = 0;

/**
 * An attachment id: the current time in milliseconds as text. Files added in
 * the same millisecond get the next free number, so every id stays unique and
 * removing one file never removes another.
 */
export function nextAttachmentId(now: number = Date.now()): string {
  lastAttachmentId = now > lastAttachmentId ? now : lastAttachmentId + 1;
  return String(lastAttachmentId);
}

export function isAcceptedChatFile(file: { name: string; type: string }): boolean {
  const name = file.name.toLowerCase();
  return file.type.startsWith("image/") || file.type === "text/plain" || name.endsWith(".txt") || name.endsWith(".md");
}

/** How many of `candidates` (already filtered) fit next to `attached` within the limit. */
export function takeWithinLimit<T>(attachedCount: number, candidates: readonly T[]): T[] {
  return candidates.slice(0, Math.max(0, MAX_FILES - attachedCount));
}

/** Reads a chosen or pasted file into an attachment; null (and logged) when it cannot be read. */
export async function attachmentFromFile(file: File): Promise<Attachment | null> {
  try {
    const base64 = await readFileAsBase64(file);
    return { id: nextAttachmentId(), name: file.name, type: file.type, base64, size: file.size };
  } catch (error) {
    console.error("Failed to process file:", error);
    return null;
  }
}

/** The image files a paste carries; empty when it carries none. */
export function pastedImageFiles(event: { clipboardData: DataTransfer | null }): File[] {
  const items = Array.from(event.clipboardData?.items ?? []).filter((item) => item.type.startsWith("image/"));
  return items.map((item) => item.getAsFile()).filter((f): f is File => f !== null);
}

export function readFileAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = typeof reader.result === "string" ? reader.result : "";
      const comma = text.indexOf(",");
      resolve(comma >= 0 ? text.slice(comma + 1) : text);
    };
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read file"));
    reader.readAsDataURL(file);
  });
}

export function errorMessageOr(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return fallback;
}
