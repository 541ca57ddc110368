#include <cctype>

#include "app/app_context.h"
#include "windows/windows.h"

namespace quorvel::windows {

WindowOptions main_window_options() {
    WindowOptions o;
    o.label = kMainLabel;
    o.route = "/";
    o.title = kProductName;
    o.width = 600;
    o.height = 100;
    o.decorations = false;
    o.transparent = true;
    o.resizable = false;
    o.skip_taskbar = true;
    o.content_protected = true;
    o.visible = true;
    o.focus = true;
    o.visible_on_all_workspaces = true;
    return o;
}

WindowOptions dashboard_window_options(const std::string& route) {
    WindowOptions o;
    o.label = kDashboardLabel;
    o.route = route;
    o.title = kDashboardTitle;
    o.width = 800;
    o.height = 600;
    o.min_width = 800;
    o.min_height = 600;
    o.position = std::nullopt;  // centred
    o.decorations = true;
    o.content_protected = true;
    o.visible = false;
    o.focus = false;
    return o;
}

std::string normalize_route(std::string_view route) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!route.empty() && is_space(route.front())) route.remove_prefix(1);
    while (!route.empty() && is_space(route.back())) route.remove_suffix(1);
    if (route.empty()) return kDashboardRoute;
    if (route.front() == '/') return std::string(route);
    return "/" + std::string(route);
}

void create_dashboard_window(WindowHost& host, const std::string& route) {
    host.create(dashboard_window_options(route));
}

std::optional<std::string> open_dashboard_window(AppContext& ctx, std::string_view raw_route) {
    const std::string route = normalize_route(raw_route);
    WindowHost& host = ctx.windows;
    if (host.exists(kDashboardLabel)) {
        if (!ctx.events.emit("dashboard-navigate", Json{{"path", route}}))
            return "Failed to emit dashboard navigation: no window received the event";
        try {
            host.show(kDashboardLabel);
        } catch (const WindowError& e) {
            return std::string("Failed to show dashboard window: ") + e.what();
        }
        try {
            host.set_focus(kDashboardLabel);
        } catch (const WindowError& e) {
            return std::string("Failed to focus dashboard window: ") + e.what();
        }
        return std::nullopt;
    }
    // A new dashboard starts at the route itself: no navigation event.
    try {
        create_dashboard_window(host, route);
    } catch (const WindowError& e) {
        return std::string("Failed to create dashboard window: ") + e.what();
    }
    try {
        host.show(kDashboardLabel);
    } catch (const WindowError& e) {
        return std::string("Failed to show new dashboard window: ") + e.what();
    }
    try {
        host.set_focus(kDashboardLabel);
    } catch (const WindowError& e) {
        return std::string("Failed to focus new dashboard window: ") + e.what();
    }
    return std::nullopt;
}

std::optional<std::string> toggle_dashboard_window(AppContext& ctx) {
    WindowHost& host = ctx.windows;
    if (!host.exists(kDashboardLabel)) return open_dashboard_window(ctx, kDashboardRoute);
    bool visible = false;
    try {
        visible = host.is_visible(kDashboardLabel);
    } catch (const WindowError& e) {
        return std::string("Failed to check dashboard visibility: ") + e.what();
    }
    if (visible) {
        try {
            host.hide(kDashboardLabel);
        } catch (const WindowError& e) {
            return std::string("Failed to hide dashboard window: ") + e.what();
        }
        return std::nullopt;
    }
    try {
        host.show(kDashboardLabel);
    } catch (const WindowError& e) {
        return std::string("Failed to show dashboard window: ") + e.what();
    }
    try {
        host.set_focus(kDashboardLabel);
    } catch (const WindowError& e) {
        return std::string("Failed to focus dashboard window: ") + e.what();
    }
    return std::nullopt;
}

}  // namespace quorvel::windows
