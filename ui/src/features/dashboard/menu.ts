/** The dashboard's navigation entries and when an entry counts as the current page. */
import {
  AudioLines,
  BookOpen,
  Briefcase,
  CircleUser,
  House,
  MessageSquareText,
  MessagesSquare,
  Monitor,
  Settings,
  SquareSlash,
  WandSparkles,
  type LucideIcon,
} from "lucide-react";

export interface MenuItem {
  label: string;
  route: string;
  icon: LucideIcon;
}

export const MENU_ITEMS: readonly MenuItem[] = [
  { label: "Dashboard", route: "/dashboard", icon: House },
  { label: "Chats", route: "/chats", icon: MessagesSquare },
  { label: "System prompts", route: "/system-prompts", icon: WandSparkles },
  { label: "Interview prep", route: "/dashboard/interview-prep", icon: Briefcase },
  { label: "Wiki", route: "/wiki", icon: BookOpen },
  { label: "App Settings", route: "/settings", icon: Settings },
  { label: "Responses", route: "/responses", icon: MessageSquareText },
  { label: "Screenshot", route: "/screenshot", icon: Monitor },
  { label: "Audio", route: "/audio", icon: AudioLines },
  { label: "Cursor & Shortcuts", route: "/shortcuts", icon: SquareSlash },
  { label: "Account", route: "/account", icon: CircleUser },
];

export function useMenuItems(): readonly MenuItem[] {
  return MENU_ITEMS;
}

/** Element id of a menu entry, which the dashboard tour anchors on. */
export function menuItemId(route: string): string {
  return "tour-nav-" + route.replaceAll("/", "-").replace(/^-/, "");
}

function segments(path: string): string[] {
  return path.split("/").filter((segment) => segment !== "");
}

/**
 * An entry is active on its own route and on every path below it, compared
 * segment by segment: "/chats" is active on "/chats/view/1" but not on
 * "/chatsroom" or "/archive/chats".
 */
export function isRouteActive(pathname: string, route: string): boolean {
  const path = segments(pathname);
  const own = segments(route);
  return own.length <= path.length && own.every((segment, i) => segment === path[i]);
}
