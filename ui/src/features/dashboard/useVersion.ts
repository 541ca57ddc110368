import { useEffect, useState } from "react";
import { invoke } from "@/lib/core";

/** The application's version text, or undefined when the core cannot tell it. */
export async function getAppVersion(): Promise<string | undefined> {
  try {
    return await invoke<string>("get_app_version");
  } catch (error) {
    console.error("Failed to get app version:", error);
    return undefined;
  }
}

/** "Loading…" while the version is read, then "v" and the version, or "Unknown". */
export function useVersion(): string {
  const [label, setLabel] = useState("Loading…");
  useEffect(() => {
    let live = true;
    void getAppVersion().then((version) => {
      if (live) setLabel(version ? `v${version}` : "Unknown");
    });
    return () => {
      live = false;
    };
  }, []);
  return label;
}
