import { useEffect } from "react";
import { useNavigate } from "react-router";
import { currentWindowLabel, listen, type UnlistenFn } from "@/lib/bridge";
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
    let unlisten: UnlistenFn | null = null;

    const onFocus = () => {
      ensureOverlayKeyboardFocus(false).catch((error: unknown) =>
        console.debug("Failed to release overlay keyboard focus:", error),
      );
    };
    window.addEventListener("focus", onFocus);

    listen<{ path?: unknown } | null>(DASHBOARD_NAVIGATE_EVENT, (event) => {
      if (!active) return;
      const raw = event.payload?.path;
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
