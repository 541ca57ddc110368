/*
 * Registers the page commands that act on windows and keeps two process-wide flags that other code
 * reads through accessors. A handler reads its arguments, calls WindowHost and turns a WindowError
 * into a CommandError with a prefix naming the step. Some handlers act on the main window, others
 * on inv.window. Handlers keep references to the context or its host, so the context must outlive
 * the registered commands.
 */
#include "windows/windows.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "bridge/command_error.h"

namespace quorvel::windows {

namespace {

// Both flags are atomic, so their accessors can be called from another thread without a lock.
std::atomic<bool> g_keyboard_focus{false};
std::atomic<bool> g_restart{false};

// Being noreturn, it tells the compiler that a handler does not continue past a catch block that
// calls it.
[[noreturn]] void fail(const char* prefix, const WindowError& e) { throw CommandError(std::string(prefix) + e.what()); }

void require_main(WindowHost& host) {
    if (!host.exists(kMainLabel)) throw CommandError("Main window not found");
}

// Signed 32-bit arithmetic that wraps instead of overflowing.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    // The sum is formed in unsigned arithmetic, where wrapping is defined; signed overflow would
    // be undefined behaviour.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Values above INT_MAX are capped, so 3000000000 becomes 2147483647 instead of a negative size.
int to_int(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

}  // namespace

bool overlay_keyboard_focus_requested() { return g_keyboard_focus.load(); }

bool restart_requested() { return g_restart.load(); }

void register_commands(AppContext& ctx) {
    auto& commands = ctx.commands;
    WindowHost& host = ctx.windows;

    commands.add("get_app_version", CommandMode::Sync, [](const Invocation&) { return Json(kAppVersion); });

    commands.add("exit_app", CommandMode::Sync, [&host](const Invocation&) {
        host.exit(0);
        return Json(nullptr);
    });

    // Called by the front end once an update is installed: ends the process
    // like exit_app, and the shell starts the (new) program again.
    commands.add("restart_app", CommandMode::Sync, [&host](const Invocation&) {
        // Set before exit is called, so code that runs as part of the exit already sees it. The
        // flag is the only difference from exit_app, as both exit with code 0.
        g_restart = true;
        host.exit(0);
        return Json(nullptr);
    });

    commands.add("set_always_on_top", CommandMode::Sync, [&host](const Invocation& inv) {
        bool enabled = inv.args.required<bool>("enabled");
        require_main(host);
        try {
            host.set_always_on_top(kMainLabel, enabled);
        } catch (const WindowError& e) {
            fail("Failed to set always on top: ", e);
        }
        return Json(nullptr);
    });

    commands.add("set_app_icon_visibility", CommandMode::Sync, [&host](const Invocation& inv) {
        bool visible = inv.args.required<bool>("visible");
        // A missing main window is only logged here and the command succeeds, unlike
        // set_always_on_top and move_window, which throw.
        if (!host.exists(kMainLabel)) {
            std::fprintf(stderr, "Main window not found on Windows\n");
            return Json(nullptr);
        }
        try {
            // The meaning flips: a visible icon means the taskbar must not skip the window.
            host.set_skip_taskbar(kMainLabel, !visible);
        } catch (const WindowError& e) {
            fail("Failed to set taskbar visibility: ", e);
        }
        return Json(nullptr);
    });

    // Reads the current position, shifts one axis by `step` and writes it back: from x = 100,
    // "left" with 30 gives 70. A negative step moves the opposite way. An unknown direction throws
    // before anything is written.
    commands.add("move_window", CommandMode::Sync, [&host](const Invocation& inv) {
        auto direction = inv.args.required<std::string>("direction");
        auto step = inv.args.required<std::int32_t>("step");
        require_main(host);
        PhysicalPosition pos;
        try {
            pos = host.outer_position(kMainLabel);
        } catch (const WindowError& e) {
            fail("Failed to get window position: ", e);
        }
        if (direction == "right") pos.x = wrapping_add(pos.x, step);
        else if (direction == "left") pos.x = wrapping_sub(pos.x, step);
        else if (direction == "down") pos.y = wrapping_add(pos.y, step);
        else if (direction == "up") pos.y = wrapping_sub(pos.y, step);
        else throw CommandError("Invalid direction: " + direction);
        try {
            host.set_outer_position(kMainLabel, pos);
        } catch (const WindowError& e) {
            fail("Failed to set window position: ", e);
        }
        return Json(nullptr);
    });

    commands.add("open_dashboard", CommandMode::Sync, [&ctx](const Invocation& inv) {
        // A missing path opens the default route; a blank one ends up there too, through
        // normalize_route.
        auto path = inv.args.optional<std::string>("path").value_or(kDashboardRoute);
        if (auto error = open_dashboard_window(ctx, path)) throw CommandError(*error);
        return Json(nullptr);
    });

    commands.add("toggle_dashboard", CommandMode::Sync, [&ctx](const Invocation&) {
        if (auto error = toggle_dashboard_window(ctx)) throw CommandError(*error);
        return Json(nullptr);
    });

    commands.add("set_window_height", CommandMode::Sync, [&host](const Invocation& inv) {
        auto height = inv.args.required<std::uint32_t>("height");
        auto width = inv.args.optional<std::uint32_t>("width");
        // An omitted width means 600, while a given one is raised to at least 400: width 250 with
        // height 40 gives 400x100.
        std::uint32_t w = width ? std::max<std::uint32_t>(*width, 400) : 600;
        std::uint32_t h = std::max<std::uint32_t>(height, 100);
        app_log::log("overlay", app_log::Level::debug,
                     "set_window_height: label=" + inv.window + " size=" + std::to_string(w) + "x" + std::to_string(h));
        try {
            // Resizes the window named by the invocation, which need not be the main one.
            host.set_logical_size(inv.window, to_int(w), to_int(h));
        } catch (const WindowError& e) {
            fail("Failed to resize window: ", e);
        }
        return Json(nullptr);
    });

    commands.add("ensure_keyboard_focus", CommandMode::Sync, [&host](const Invocation& inv) {
        bool active = inv.args.required<bool>("active");
        // Switching off only clears the flag; the focus stays where it is.
        if (!active) {
            g_keyboard_focus = false;
            return Json(nullptr);
        }
        // Only the main window sets the flag. An active request from another window clears it,
        // though that window still gets the focus.
        g_keyboard_focus = inv.window == kMainLabel;
        try {
            host.set_focus(inv.window);
        } catch (const WindowError& e) {
            fail("Failed to focus window: ", e);
        }
        return Json(nullptr);
    });

    // Screen capture needs no permission prompt on this desktop.
    commands.add("check_screen_capture_permission", CommandMode::Sync, [](const Invocation&) { return Json(true); });
    // Gives the same answer as the check above, so a caller that prompts first also sees
    // permission granted.
    commands.add("trigger_screen_capture_permission_prompt", CommandMode::Sync,
                 [](const Invocation&) { return Json(true); });
}

}  // namespace quorvel::windows
