import { useEffect } from "react";
import { useNavigate } from "react-router";
import { currentWindowLabel, listen, type Unlisten } from "@/lib/core";
import { ensureOverlayKeyboardFocus } from "@/lib/window-shell";

export const DASHBOARD_NAVIGATE_EVENT = "dashboard-navigate";

/**
 * In the dashboard window: follows the core's navigation requests and hands
 * keyboard focus back whenever the dashboard gains focus. Renders nothing.
 */
export function DashboardNavigator() {
  const navigate = useNavigate();

  useEffect(() => {
    if (currentWindowLabel() !== "dashboard") return undefined;
    let active = true;
    let unlisten: Unlisten | null = null;

    const onFocus = () => {
      ensureOverlayKeyboardFocus(false).catch((error: unknown) =>
        console.debug("Failed to release overlay keyboard focus:", error),
      );
    };
    window.addEventListener("focus", onFocus);

    listen<{ path?: unknown } | null>(DASHBOARD_NAVIGATE_EVENT, (payload) => {
      if (!active) return;
      const raw = payload?.path;
      const path = typeof raw === "string" ? raw.trim() : "";
      if (path !== "") navigate(path);
    })
      .then((stop) => {
        // Registered after unmount: release at once.
        if (active) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.debug("Dashboard navigation unavailable:", error));

    return () => {
      active = false;
      window.removeEventListener("focus", onFocus);
      unlisten?.();
    };
  }, [navigate]);

  return null;
}
