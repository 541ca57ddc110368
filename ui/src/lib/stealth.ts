/** The core's capture-protection ("stealth") commands, and what a refusal means for the user. */
import { errorText, invoke } from "@/lib/core";

export function getStealthModeEnabled(): Promise<boolean> {
  return invoke<boolean>("get_stealth_mode");
}

export function isStealthEnvOverride(): Promise<boolean> {
  return invoke<boolean>("is_stealth_env_override");
}

export function setStealthModeEnabled(enabled: boolean): Promise<void> {
  return invoke<void>("set_stealth_mode", { enabled });
}

/** Why the windows could not be hidden from screen capture, in the user's words. */
export interface StealthRefusal {
  message: string;
  /** This system has no way to hide windows (asking again cannot help). */
  unsupported: boolean;
}

export const STEALTH_UNSUPPORTED_MESSAGE =
  "This system cannot hide windows from screen sharing: anyone who sees your screen can see the overlay.";

/** The core answers this when the desktop cannot keep windows out of captures. */
const UNSUPPORTED_MARK = "not supported on this platform";

export function stealthRefusalOf(failure: unknown): StealthRefusal {
  const text = errorText(failure).trim();
  if (text.includes(UNSUPPORTED_MARK)) return { message: STEALTH_UNSUPPORTED_MESSAGE, unsupported: true };
  const cause = text === "" ? "" : ` (${text})`;
  return {
    message: `The overlay could not be hidden from screen sharing${cause}. It stays visible to anyone who sees your screen.`,
    unsupported: false,
  };
}
