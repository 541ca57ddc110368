import { currentWindowLabel } from "@/lib/core";
import { getPlatform } from "@/lib/platform";
import type { CursorType } from "@/lib/settings/customizable";

/** The pointer the page shows for a cursor setting in the current window. */
export function cursorCssValue(type: CursorType | string, windowLabel: string | null, platform = getPlatform()): string {
  if (windowLabel === null) return "default";
  if (platform === "linux" || windowLabel === "dashboard") return "default";
  return type === "invisible" ? "none" : type === "" ? "none" : type;
}

export function applyCursorType(type: CursorType | string): void {
  let label: string | null;
  try {
    label = currentWindowLabel();
  } catch {
    label = null;
  }
  document.documentElement.style.setProperty("--cursor-type", cursorCssValue(type || "invisible", label));
}
