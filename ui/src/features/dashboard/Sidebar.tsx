import { NavLink } from "react-router";
import { cn } from "@/lib/utils";

const ENTRIES: readonly { path: string; label: string }[] = [
  { path: "/dashboard", label: "Dashboard" },
  { path: "/dashboard/interview-prep", label: "Interview Prep" },
  { path: "/chats", label: "Chats" },
  { path: "/system-prompts", label: "System Prompts" },
  { path: "/context-profiles", label: "Context Profiles" },
  { path: "/wiki", label: "Wiki" },
  { path: "/audio", label: "Audio" },
  { path: "/screenshot", label: "Screenshot" },
  { path: "/responses", label: "Responses" },
  { path: "/shortcuts", label: "Shortcuts" },
  { path: "/settings", label: "App Settings" },
  { path: "/account", label: "Account" },
];

/** Element id of a sidebar entry, used by the dashboard tour. */
export function sidebarEntryId(path: string): string {
  return "tour-nav-" + path.replaceAll("/", "-").replace(/^-/, "");
}

/** Minimal sidebar navigation; the full sidebar comes with the dashboard home work. */
export function Sidebar() {
  return (
    <nav className="qv-sidebar px-3 pt-12" aria-label="Dashboard">
      <div className="qv-sidebar__nav flex flex-col gap-1">
        {ENTRIES.map((entry) => (
          <NavLink
            key={entry.path}
            id={sidebarEntryId(entry.path)}
            to={entry.path}
            end
            className={({ isActive }) =>
              cn("qv-sidebar__link rounded-lg px-3 py-2 text-sm text-sidebar-foreground", isActive && "qv-sidebar__link--active")
            }
          >
            {entry.label}
          </NavLink>
        ))}
      </div>
    </nav>
  );
}
