/**
 * What a link in an answer may do. Answers come from outside the app, so only
 * web and mail addresses open (in the system browser); every other address is
 * shown as plain text and does nothing.
 */
import { isOpenableUrl, openExternalUrl } from "@/lib/openExternal";

export type LinkAction = "open-external" | "inert";

export function linkAction(href: string | null | undefined): LinkAction {
  return isOpenableUrl(href) ? "open-external" : "inert";
}

/** Opens an answer link; never navigates the page. Failures are only logged. */
export function openAnswerLink(href: string | null | undefined): void {
  if (linkAction(href) !== "open-external") return;
  openExternalUrl(href as string).catch((error: unknown) => console.error("Failed to open URL:", error));
}
