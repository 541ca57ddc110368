import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { currentWindowLabel } from "@/lib/core";
import { AppProvider } from "@/app/context/AppProvider";
import { ErrorBoundary } from "@/app/layout/ErrorBoundary";
import { ErrorLayout } from "@/app/layout/ErrorLayout";
import { AppRoutes } from "@/app/routes";
import { ThemeProvider } from "@/app/theme/ThemeProvider";
import { TooltipProvider } from "@/components/ui/tooltip";
import Overlay from "@/features/capture/SelectionOverlay";
import { StealthCaptureBanner } from "@/features/capture/StealthCaptureBanner";

export const CAPTURE_OVERLAY_PREFIX = "capture-overlay-";

/** Monitor index of a selection layer's label; 0 when it has no leading digits. */
export function monitorIndexFromLabel(label: string): number {
  const field = label.split("-")[2] ?? "";
  const digits = /^\d+/.exec(field);
  return digits ? Number.parseInt(digits[0], 10) : 0;
}

/** The whole tree of an overlay or dashboard window. */
export function ApplicationTree() {
  return (
    <ErrorBoundary fallback={(error) => <ErrorLayout error={error} />}>
      <ThemeProvider>
        <AppProvider>
          <TooltipProvider>
            <StealthCaptureBanner />
            <AppRoutes />
          </TooltipProvider>
        </AppProvider>
      </ThemeProvider>
    </ErrorBoundary>
  );
}

/** Mounts the interface of the current window, chosen once by its label. */
export function startWindow(): Root | null {
  const label = currentWindowLabel();
  if (label === "dashboard") document.documentElement.setAttribute("data-window", "dashboard");
  const rootElement = document.getElementById("root");
  if (!rootElement) return null;
  const root = createRoot(rootElement);
  if (label.startsWith(CAPTURE_OVERLAY_PREFIX)) {
    root.render(<Overlay monitorIndex={monitorIndexFromLabel(label)} />);
    return root;
  }
  root.render(
    <StrictMode>
      <ApplicationTree />
    </StrictMode>,
  );
  return root;
}
