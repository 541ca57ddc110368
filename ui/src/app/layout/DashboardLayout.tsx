import { Suspense } from "react";
import { Outlet, useLocation } from "react-router";
import { ErrorBoundary } from "@/app/layout/ErrorBoundary";
import { ErrorLayout } from "@/app/layout/ErrorLayout";
import { RoutePageSkeleton } from "@/app/layout/RoutePageSkeleton";
import { TourMount } from "@/app/layout/TourMount";
import { Sidebar } from "@/features/dashboard/Sidebar";
import { WikiImportBanner } from "@/features/wiki/WikiImportBanner";
import { startWindowDrag } from "@/lib/window-shell";

/** The frame of every dashboard page: drag strip, sidebar, main column. */
export default function DashboardLayout() {
  const location = useLocation();
  return (
    <ErrorBoundary
      fallback={(error) => <ErrorLayout error={error} />}
      onError={(error, info) => console.error("Dashboard error boundary:", error, info.componentStack)}
    >
      <div className="qv-shell">
        <TourMount />
        <div
          data-shell-drag-region=""
          className="fixed inset-x-0 top-0 z-[100] h-10 select-none"
          onMouseDown={(event) => {
            if (event.button === 0) startWindowDrag();
          }}
        />
        <Sidebar />
        <main className="qv-main">
          <WikiImportBanner />
          <Suspense key={location.pathname} fallback={<RoutePageSkeleton />}>
            <Outlet />
          </Suspense>
        </main>
      </div>
    </ErrorBoundary>
  );
}
