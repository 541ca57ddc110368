/*
 * Describes the main and dashboard windows and opens, shows and hides the dashboard. The dashboard
 * is created hidden at its route, then shown and focused; while it exists, opening it again sends
 * a navigation event instead of creating a second one. A WindowError from the host becomes a
 * returned text, and an empty optional means success.
 */
#include <cctype>

#include "app/app_context.h"
#include "windows/windows.h"

namespace quorvel::windows {

WindowOptions main_window_options() {
    WindowOptions o;
    o.label = kMainLabel;
    o.route = "/";
    o.title = kProductName;
    // set_window_height falls back to the same 600 width and never goes below the same 100 height;
    // keep them in step.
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
    // The minimum equals the starting size, so the user can enlarge the window but not shrink it.
    o.min_width = 800;
    o.min_height = 600;
    o.position = std::nullopt;  // centred
    o.decorations = true;
    o.content_protected = true;
    // Creating the window does not make it appear: the caller has to show it, as
    // open_dashboard_window does.
    o.visible = false;
    o.focus = false;
    return o;
}

// Gives a route with a leading slash: " settings " becomes "/settings", "/chats" stays as it is,
// and blank text becomes kDashboardRoute.
std::string normalize_route(std::string_view route) {
    // std::isspace is undefined for negative values other than EOF, hence the cast.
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

namespace {

// Runs one window operation; its failure becomes `failure` followed by the shell's text.
template <class F>
std::optional<std::string> attempt(const char* failure, F&& op) {
    // Only WindowError becomes a text; other exceptions pass through to the caller.
    try {
        op();
        return std::nullopt;
    } catch (const WindowError& e) {
        return std::string(failure) + e.what();
    }
}

// Shows the dashboard, then gives it the keyboard focus; stops at the first failure.
std::optional<std::string> show_and_focus(WindowHost& host, const char* show_failure, const char* focus_failure) {
    if (auto error = attempt(show_failure, [&] { host.show(kDashboardLabel); })) return error;
    return attempt(focus_failure, [&] { host.set_focus(kDashboardLabel); });
}

}  // namespace

std::optional<std::string> open_dashboard_window(AppContext& ctx, std::string_view raw_route) {
    const std::string route = normalize_route(raw_route);
    WindowHost& host = ctx.windows;
    if (host.exists(kDashboardLabel)) {
        // When no window receives the event, this returns before showing or focusing anything.
        if (!ctx.events.emit("dashboard-navigate", Json{{"path", route}}))
            return "Failed to emit dashboard navigation: no window received the event";
        return show_and_focus(host, "Failed to show dashboard window: ", "Failed to focus dashboard window: ");
    }
    // A new dashboard starts at the route itself: no navigation event.
    if (auto error = attempt("Failed to create dashboard window: ", [&] { create_dashboard_window(host, route); }))
        return error;
    return show_and_focus(host, "Failed to show new dashboard window: ", "Failed to focus new dashboard window: ");
}

std::optional<std::string> toggle_dashboard_window(AppContext& ctx) {
    WindowHost& host = ctx.windows;
    // Only this branch passes a route. An existing dashboard is shown again without a navigation
    // event, so toggling does not move it to another page.
    if (!host.exists(kDashboardLabel)) return open_dashboard_window(ctx, kDashboardRoute);
    bool visible = false;
    // `visible` is used only after a successful query; a failed one returns here instead of being
    // read as hidden.
    if (auto error = attempt("Failed to check dashboard visibility: ", [&] { visible = host.is_visible(kDashboardLabel); }))
        return error;
    if (visible) return attempt("Failed to hide dashboard window: ", [&] { host.hide(kDashboardLabel); });
    return show_and_focus(host, "Failed to show dashboard window: ", "Failed to focus dashboard window: ");
}

}  // namespace quorvel::windows
