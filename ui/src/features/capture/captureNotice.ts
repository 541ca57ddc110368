// What the chats tell the user when the screen cannot be captured. Other
// desktops ask for a permission and have a settings page for it; on Linux a
// capture needs an X11 display, and there is no page to send the user to.
import { PERMISSION_MESSAGES, SCREEN_RECORDING_PERMISSION_MESSAGE } from "@/features/audio/permissions";
import { getPlatform, type Platform } from "@/lib/platform";

export const LINUX_SCREEN_CAPTURE_MESSAGE =
  "Screenshots need an X11 desktop session (or XWayland), and none can be reached from this session, so the screen cannot be captured here.";

/** The notice after a capture found no access to the screen. */
export function screenCaptureBlockedMessage(platform: Platform = getPlatform()): string {
  return platform === "linux" ? LINUX_SCREEN_CAPTURE_MESSAGE : PERMISSION_MESSAGES.screen_capture;
}

/** The notice after the user asked for the screen-capture settings. */
export function screenCaptureSettingsMessage(platform: Platform = getPlatform()): string {
  return platform === "linux" ? LINUX_SCREEN_CAPTURE_MESSAGE : SCREEN_RECORDING_PERMISSION_MESSAGE;
}

/** Whether the system has a screen-capture settings page to open. */
export function canOpenScreenCaptureSettings(platform: Platform = getPlatform()): boolean {
  return platform !== "linux";
}
