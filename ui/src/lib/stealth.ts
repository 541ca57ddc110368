/** The core's capture-protection ("stealth") commands. */
import { invoke } from "@/lib/core";

export function getStealthModeEnabled(): Promise<boolean> {
  return invoke<boolean>("get_stealth_mode");
}

export function isStealthEnvOverride(): Promise<boolean> {
  return invoke<boolean>("is_stealth_env_override");
}

export function setStealthModeEnabled(enabled: boolean): Promise<void> {
  return invoke<void>("set_stealth_mode", { enabled });
}
