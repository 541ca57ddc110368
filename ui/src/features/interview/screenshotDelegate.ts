// The single hand-over slot through which screenshots taken in the overlay go
// to interview mode while it runs instead of to the text chat.
import type { ScreenshotDelegate } from "./interviewDeps";

let delegate: ScreenshotDelegate | null = null;

export function setInterviewScreenshotDelegate(next: ScreenshotDelegate | null): void {
  delegate = next;
}

export function getInterviewScreenshotDelegate(): ScreenshotDelegate | null {
  return delegate;
}
