/** Start at login, through the shell's autostart facility. */
import { invoke } from "@/lib/core";

export function enableAutostart(): Promise<void> {
  return invoke<void>("plugin:autostart|enable");
}

export function disableAutostart(): Promise<void> {
  return invoke<void>("plugin:autostart|disable");
}

export function isAutostartEnabled(): Promise<boolean> {
  return invoke<boolean>("plugin:autostart|is_enabled");
}
