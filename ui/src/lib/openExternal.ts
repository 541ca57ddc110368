// Opens an address in the system browser through the shell's URL opener.
// Only web and mail addresses leave the app; anything else is refused.
import { invoke } from "@/lib/core";

const ALLOWED_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);

export function isOpenableUrl(url: string | null | undefined): boolean {
  if (!url) return false;
  try {
    return ALLOWED_PROTOCOLS.has(new URL(url.trim()).protocol);
  } catch {
    return false;
  }
}

export async function openExternalUrl(url: string): Promise<void> {
  if (!isOpenableUrl(url)) throw new Error(`Refusing to open ${url}`);
  await invoke("plugin:opener|open_url", { url: url.trim() });
}
