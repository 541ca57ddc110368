import { useTransition } from "react";
import { useLocation, useNavigate } from "react-router";
import { Power } from "lucide-react";
import { AppLogo } from "@/features/overlay/chrome";
import { invoke } from "@/lib/core";
import { APP_NAME } from "@/lib/prompts";
import { cn } from "@/lib/utils";
import { isRouteActive, menuItemId, useMenuItems } from "./menu";
import { useVersion } from "./useVersion";

/** The dashboard's left column: brand and version, the main navigation and the quit entry. */
export function Sidebar() {
  const items = useMenuItems();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const version = useVersion();
  const [pending, startTransition] = useTransition();

  const go = (route: string) => startTransition(() => navigate(route));

  return (
    <aside className="qv-sidebar px-3 pb-4 pt-12" data-slot="sidebar">
      <div
        role="link"
        tabIndex={0}
        aria-label={`${APP_NAME} home`}
        className="mb-6 flex flex-col gap-0.5 rounded-xl px-3 py-2 hover:bg-accent"
        onClick={() => go("/dashboard")}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            go("/dashboard");
          }
        }}
      >
        <AppLogo variant="wordmark" className="text-lg" />
        <span className="pl-10 text-xs text-muted-foreground">{version}</span>
      </div>
      <nav aria-label="Main navigation" className="qv-sidebar__nav flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto">
        {items.map(({ label, route, icon: Icon }) => {
          const active = isRouteActive(pathname, route);
          return (
            <button
              key={route}
              id={menuItemId(route)}
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => go(route)}
              className={cn(
                "qv-sidebar__link flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm text-sidebar-foreground transition-opacity hover:bg-accent",
                active && "qv-sidebar__link--active",
                pending && !active && "opacity-70",
              )}
            >
              <Icon className="size-4 shrink-0" aria-hidden="true" />
              {label}
            </button>
          );
        })}
      </nav>
      <button
        type="button"
        onClick={() => void invoke("exit_app").catch((error: unknown) => console.error("Failed to quit:", error))}
        className="mt-3 flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm text-sidebar-foreground hover:bg-accent"
      >
        <Power className="size-4" aria-hidden="true" />
        Quit {APP_NAME}
      </button>
    </aside>
  );
}
