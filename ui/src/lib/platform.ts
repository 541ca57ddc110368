export type Platform = "macos" | "windows" | "linux";

interface NavigatorWithHints {
  userAgentData?: { platform?: string };
  platform?: string;
}

/** Classifies a platform text as the web view reports it. */
export function platformFromText(text: string): Platform {
  const lower = text.toLowerCase();
  if (lower.includes("mac")) return "macos";
  if (lower.includes("win")) return "windows";
  return "linux";
}

/** The operating system the web view runs on. */
export function getPlatform(): Platform {
  const nav = (typeof navigator !== "undefined" ? navigator : {}) as NavigatorWithHints;
  const hinted = nav.userAgentData?.platform;
  const text = hinted && hinted.length > 0 ? hinted : (nav.platform ?? "");
  return platformFromText(text);
}

export function isMacOS(): boolean {
  return getPlatform() === "macos";
}

/** The platform text sent with analytics. */
export function platformText(): string {
  const nav = (typeof navigator !== "undefined" ? navigator : {}) as NavigatorWithHints;
  return nav.userAgentData?.platform || nav.platform || "unknown";
}
