import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router";
import { currentWindowLabel, invoke } from "@/lib/core";
import { shouldShowOnboarding } from "@/lib/settings/preferences";

export const ONBOARDING_PATH = "/onboarding";

/**
 * Until the first-run wizard is finished or skipped: the overlay asks the
 * core to open the dashboard at the wizard, and the dashboard sends every
 * other page there. Checked at start and after every route change.
 */
export function OnboardingLauncher() {
  const { pathname } = useLocation();
  const navigate = useNavigate();

  useEffect(() => {
    if (!shouldShowOnboarding()) return;
    const label = currentWindowLabel();
    if (label === "main") {
      invoke("open_dashboard", { path: ONBOARDING_PATH }).catch((error: unknown) =>
        console.debug("Could not open the first-run wizard:", error),
      );
    } else if (label === "dashboard" && pathname !== ONBOARDING_PATH) {
      navigate(ONBOARDING_PATH, { replace: true });
    }
  }, [pathname, navigate]);

  return null;
}
