/**
 * The core as the application context sees it at start, for tests that mount
 * the real providers: a fresh fake bridge, installed as the core and backed
 * by an in-memory SQLite, the start-up commands answered, and console noise
 * silenced.
 */
import { vi } from "vitest";
import { setCoreBridge } from "@/lib/core";
import { fakeBridge } from "@/test/bridge-fake";
import { installSqlCore, type SqlFake } from "@/test/sql-fake";

export async function installAppCoreFake(): Promise<SqlFake> {
  const sql = await installSqlCore();
  setCoreBridge(fakeBridge);
  for (const command of [
    "update_shortcuts",
    "set_app_icon_visibility",
    "set_always_on_top",
    "set_stealth_mode",
    "plugin:autostart|enable",
    "plugin:autostart|disable",
  ]) {
    fakeBridge.on(command, () => null);
  }
  fakeBridge.on("get_app_version", () => "0.1.30");
  fakeBridge.on("is_stealth_env_override", () => false);
  fakeBridge.on("get_stealth_mode", () => true);
  fakeBridge.on("plugin:posthog|get_config", () => null);
  for (const method of ["error", "warn", "debug"] as const) vi.spyOn(console, method).mockImplementation(() => {});
  return sql;
}
