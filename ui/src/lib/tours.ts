/** The dashboard and overlay product tours, each shown once after the first-run wizard. */
import { useEffect } from "react";
import type { Config, DriveStep } from "driver.js";
import { STORAGE_KEYS } from "@/lib/settings/keys";
import { safeLocalStorage } from "@/lib/settings/safe-storage";

export const DASHBOARD_TOUR_DELAY_MS = 800;
export const OVERLAY_TOUR_DELAY_MS = 1200;

export function isOnboarded(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.ONBOARDED) === "true";
}

export function isTourCompleted(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.TOUR_COMPLETED) === "1";
}

export function markTourCompleted(): void {
  safeLocalStorage.setItem(STORAGE_KEYS.TOUR_COMPLETED, "1");
}

export function isOverlayTourCompleted(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.OVERLAY_TOUR_COMPLETED) === "1";
}

export function markOverlayTourCompleted(): void {
  safeLocalStorage.setItem(STORAGE_KEYS.OVERLAY_TOUR_COMPLETED, "1");
}

/** Whether a tour may start now: only after the wizard, and only once. */
export function shouldStartDashboardTour(): boolean {
  return isOnboarded() && !isTourCompleted();
}

export function shouldStartOverlayTour(): boolean {
  return isOnboarded() && !isOverlayTourCompleted();
}

export const DASHBOARD_TOUR_STEPS: readonly DriveStep[] = [
  {
    popover: {
      title: "Welcome to Quorvel",
      description:
        "Your invisible AI assistant for live interviews. Let's take a 30-second tour so you're ready to go.",
    },
  },
  {
    element: "#tour-nav-dashboard",
    popover: {
      title: "Dashboard",
      description:
        "Your home base — see your active interview prep profile, recent sessions, and quick-start controls.",
      side: "right",
      align: "start",
    },
  },
  {
    element: "#tour-nav-dashboard-interview-prep",
    popover: {
      title: "Interview Prep",
      description:
        "Set up before each interview. Paste the job description or let the AI research the company — your answers will be grounded in this context.",
      side: "right",
      align: "start",
    },
  },
  {
    element: "#tour-nav-settings",
    popover: {
      title: "App Settings",
      description:
        "The overlay is hidden from screen recordings by default. You can verify or change that in App Settings → Live overlay.",
      side: "right",
      align: "start",
    },
  },
  {
    popover: {
      title: "You're all set",
      description:
        "Start an interview prep session, then launch interview mode from the overlay bar when your call begins. Good luck!",
    },
  },
];

export const OVERLAY_TOUR_STEPS: readonly DriveStep[] = [
  {
    popover: {
      title: "Welcome to your overlay",
      description:
        "This bar stays on screen during your interview. It's hidden from screen recordings so only you can see it.",
    },
  },
  {
    element: "#overlay-tour-dashboard",
    popover: {
      title: "Open dashboard",
      description:
        "Click here anytime to open the Quorvel dashboard — manage your interview prep, settings, and account without leaving your interview.",
      side: "bottom",
      align: "center",
    },
  },
  {
    element: "#overlay-tour-screenshot",
    popover: {
      title: "Screenshot",
      description:
        "Captures the active window and sends it to AI for analysis. To change capture settings (auto / manual mode), go to Dashboard → Screenshot.",
      side: "bottom",
      align: "center",
    },
  },
  {
    popover: {
      title: "You're good to go",
      description:
        "Start your interview. Use Screenshot to capture questions, or ask AI anything in the text field. Good luck!",
    },
  },
];

export const DASHBOARD_TOUR_OPTIONS: Config = {
  showProgress: true,
  animate: true,
  overlayColor: "#000",
  overlayOpacity: 0.55,
  smoothScroll: true,
  allowClose: true,
  stagePadding: 6,
  stageRadius: 8,
  popoverClass: "qv-tour-popover",
};

export const OVERLAY_TOUR_OPTIONS: Config = {
  showProgress: false,
  animate: true,
  overlayColor: "#000",
  overlayOpacity: 0.6,
  smoothScroll: false,
  allowClose: true,
  stagePadding: 8,
  stageRadius: 10,
  popoverClass: "qv-tour-popover",
};

async function runTour(options: Config, steps: readonly DriveStep[], markDone: () => void): Promise<void> {
  const [{ driver }] = await Promise.all([import("driver.js"), import("driver.js/dist/driver.css")]);
  const tour = driver({
    ...options,
    steps: [...steps],
    // Finished or closed, the tour counts as done.
    onDestroyStarted: () => {
      markDone();
      tour.destroy();
    },
  });
  tour.drive();
}

export function startQuorvelTour(): Promise<void> {
  return runTour(DASHBOARD_TOUR_OPTIONS, DASHBOARD_TOUR_STEPS, markTourCompleted);
}

export function startOverlayTour(): Promise<void> {
  return runTour(OVERLAY_TOUR_OPTIONS, OVERLAY_TOUR_STEPS, markOverlayTourCompleted);
}

function useDelayedTour(shouldStart: () => boolean, start: () => Promise<void>, delayMs: number): void {
  useEffect(() => {
    // Checked once at mount: a view already shown when the wizard finishes waits for its next mount.
    if (!shouldStart()) return undefined;
    const timer = setTimeout(() => {
      start().catch((error: unknown) => console.debug("Tour failed to start:", error));
    }, delayMs);
    return () => clearTimeout(timer);
  }, [shouldStart, start, delayMs]);
}

/** Starts the dashboard tour once, 800 ms after the dashboard frame mounts. */
export function useTour(): void {
  useDelayedTour(shouldStartDashboardTour, startQuorvelTour, DASHBOARD_TOUR_DELAY_MS);
}

/** Starts the overlay tour once, 1.2 s after the overlay bar mounts. */
export function useOverlayTour(): void {
  useDelayedTour(shouldStartOverlayTour, startOverlayTour, OVERLAY_TOUR_DELAY_MS);
}
