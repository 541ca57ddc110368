/** The core's global-shortcut registration, as the windows drive it. */
import { invoke } from "@/lib/core";
import { getShortcutsConfig, type ShortcutsConfig } from "@/lib/settings/shortcuts";

const MOVE_DIRECTIONS = ["up", "down", "left", "right"] as const;

/**
 * Action -> shortcut text that the core registers for this configuration:
 * every enabled binding with a key, the window mover as one shortcut per
 * arrow under its trimmed modifiers.
 */
export function registrationsFor(config: ShortcutsConfig): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, binding] of Object.entries(config.bindings)) {
    if (binding?.enabled !== true || typeof binding.key !== "string" || binding.key === "") continue;
    if (name === "move_window") {
      const modifiers = binding.key.trim();
      if (modifiers === "") continue;
      for (const direction of MOVE_DIRECTIONS) out[`move_window_${direction}`] = `${modifiers}+${direction}`;
      continue;
    }
    out[name] = binding.key;
  }
  return out;
}

function sameRegistrations(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => b[key] === a[key]);
}

/**
 * Hands the configuration to the core unless the core already has exactly
 * its shortcuts registered. Every window sends it when it starts; with
 * nothing changed, a second window or a reloaded one re-registers nothing.
 * A shortcut that failed to register earlier is missing from the core's
 * list, so it is tried again.
 */
export async function syncShortcuts(config: ShortcutsConfig = getShortcutsConfig()): Promise<void> {
  try {
    const registered = await invoke<Record<string, string>>("get_registered_shortcuts");
    if (sameRegistrations(registered ?? {}, registrationsFor(config))) return;
  } catch (error) {
    console.debug("Registered shortcuts unknown, sending the configuration:", error);
  }
  await invoke("update_shortcuts", { config });
}
