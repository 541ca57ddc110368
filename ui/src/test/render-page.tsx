/**
 * Mounts dashboard pages as the app does (theme, application context,
 * tooltips, router) at a start path, for page tests. Install the core fake
 * (`installAppCoreFake`) first.
 */
import type { ReactElement } from "react";
import { render } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { AppProvider } from "@/app/context/AppProvider";
import { ThemeProvider } from "@/app/theme/ThemeProvider";
import { TooltipProvider } from "@/components/ui/tooltip";

export const location = { path: "" };

function LocationProbe() {
  location.path = useLocation().pathname;
  return null;
}

/** `routes` maps a route pattern to its page; `history` is the entries the router starts with (the last one shown). */
export function renderPage(routes: Record<string, ReactElement>, history: string[]) {
  return render(
    <ThemeProvider>
      <AppProvider>
        <TooltipProvider>
          <MemoryRouter initialEntries={history} initialIndex={history.length - 1}>
            <LocationProbe />
            <Routes>
              {Object.entries(routes).map(([path, element]) => (
                <Route key={path} path={path} element={element} />
              ))}
            </Routes>
          </MemoryRouter>
        </TooltipProvider>
      </AppProvider>
    </ThemeProvider>,
  );
}
