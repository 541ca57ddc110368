/** The router of the overlay and dashboard windows. */
import { lazy, Suspense } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { DashboardNavigator } from "@/app/DashboardNavigator";
import { RoutePageSkeleton } from "@/app/layout/RoutePageSkeleton";
import { OnboardingLauncher } from "@/features/onboarding/OnboardingLauncher";
import App from "@/features/overlay/OverlayBar";

// Everything below is only needed by the dashboard: loaded on first use so the
// overlay's first script stays small.
const DashboardLayout = lazy(() => import("@/app/layout/DashboardLayout"));
const Onboarding = lazy(() => import("@/features/onboarding/Onboarding"));
const Dashboard = lazy(() => import("@/features/dashboard/DashboardHome"));
const InterviewPrepPage = lazy(() => import("@/features/context-profiles/InterviewPrepPage"));
const ChatHistoryPage = lazy(() => import("@/features/chats/ChatHistoryPage"));
const View = lazy(() => import("@/features/chats/ConversationView"));
const SystemPrompts = lazy(() => import("@/features/system-prompts/SystemPromptsPage"));
const ContextProfilesPage = lazy(() => import("@/features/context-profiles/ContextProfilesPage"));
const WikiPage = lazy(() => import("@/features/wiki/WikiPage"));
const Shortcuts = lazy(() => import("@/features/shortcuts/ShortcutsPage"));
const ScreenshotPage = lazy(() => import("@/features/settings/ScreenshotPage"));
const Settings = lazy(() => import("@/features/settings/SettingsPage"));
const Audio = lazy(() => import("@/features/audio/AudioPage"));
const Responses = lazy(() => import("@/features/settings/ResponsesPage"));
const Account = lazy(() => import("@/features/account/AccountPage"));

/** The dashboard routes with their views (all inside `DashboardLayout`). */
export const DASHBOARD_ROUTES = [
  { path: "/dashboard", Component: Dashboard },
  { path: "/dashboard/interview-prep", Component: InterviewPrepPage },
  { path: "/chats", Component: ChatHistoryPage },
  { path: "/system-prompts", Component: SystemPrompts },
  { path: "/context-profiles", Component: ContextProfilesPage },
  { path: "/wiki", Component: WikiPage },
  { path: "/chats/view/:conversationId", Component: View },
  { path: "/shortcuts", Component: Shortcuts },
  { path: "/screenshot", Component: ScreenshotPage },
  { path: "/settings", Component: Settings },
  { path: "/audio", Component: Audio },
  { path: "/responses", Component: Responses },
  { path: "/account", Component: Account },
  { path: "/vid-orede", Component: Account },
] as const;

/** The companions and the route table; needs a router around it. */
export function RouteTable() {
  return (
    <>
      <OnboardingLauncher />
      <DashboardNavigator />
      <Routes>
        <Route
          path="/onboarding"
          element={
            <Suspense fallback={null}>
              <Onboarding />
            </Suspense>
          }
        />
        <Route path="/" element={<App />} />
        <Route
          element={
            <Suspense fallback={<RoutePageSkeleton />}>
              <DashboardLayout />
            </Suspense>
          }
        >
          {DASHBOARD_ROUTES.map(({ path, Component }) => (
            <Route key={path} path={path} element={<Component />} />
          ))}
        </Route>
        <Route path="*" element={null} />
      </Routes>
    </>
  );
}

/** The history-based router of the window with its companions and routes. */
export function AppRoutes() {
  return (
    <BrowserRouter>
      <RouteTable />
    </BrowserRouter>
  );
}
