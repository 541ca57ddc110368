/*
 * Centres the main window near the top of the screen and makes sure it is shown. The two entry
 * points report differently: setup_main_window returns an error text, while
 * ensure_main_overlay_visible writes window failures to stderr and the overlay log and returns
 * nothing.
 */
#include <cstdint>
#include <cstdio>

#include "app_log/app_log.h"
#include "windows/windows.h"

namespace quorvel::windows {

std::optional<std::string> setup_main_window(WindowHost& host) {
    std::string label;
    if (host.exists(kMainLabel)) {
        label = kMainLabel;
    } else if (host.exists(kFallbackMainLabel)) {
        label = kFallbackMainLabel;
    } else {
        // Last resort: the first window the host lists is positioned in place of the main one.
        auto all = host.labels();
        if (all.empty()) return std::string("No window found");
        label = all.front();
    }
    try {
        auto monitor = host.current_monitor(label);
        // No monitor is not an error; the window simply stays where it is.
        if (!monitor) return std::nullopt;
        // With a 1920 pixel wide monitor and a 600 pixel wide window, x is (1920 - 600) / 2 = 660.
        // The sizes are made signed before subtracting, so a window wider than the monitor gets a
        // negative x: 500 and 600 give -50.
        auto size = host.outer_size(label);
        // Measured from the virtual screen's origin; the monitor's own position
        // is deliberately not added. Halving truncates toward zero.
        std::int32_t x = (static_cast<std::int32_t>(monitor->size.width) - static_cast<std::int32_t>(size.width)) / 2;
        host.set_outer_position(label, PhysicalPosition{x, kOverlayTopOffset});
    } catch (const WindowError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

namespace {
// A failed query becomes "None" instead of an exception, so logging the state cannot keep the
// window from being shown.
std::string visibility_text(WindowHost& host) {
    try {
        return host.is_visible(kMainLabel) ? "Some(true)" : "Some(false)";
    } catch (const WindowError&) {
        return "None";
    }
}
}  // namespace

void ensure_main_overlay_visible(WindowHost& host) {
    if (!host.exists(kMainLabel)) {
        std::fprintf(stderr, "Main overlay window not found during visibility ensure\n");
        app_log::overlay_log("ensure_main_overlay_visible: main window not found");
        return;
    }
    app_log::overlay_log("ensure_main_overlay_visible: visible_before=" + visibility_text(host));
    try {
        host.show(kMainLabel);
    } catch (const WindowError& e) {
        std::fprintf(stderr, "Failed to show main overlay window: %s\n", e.what());
        // No return here: the state after a failed attempt is logged as well.
        app_log::overlay_log(std::string("ensure_main_overlay_visible: window.show failed: ") + e.what());
    }
    app_log::overlay_log("ensure_main_overlay_visible: visible_after=" + visibility_text(host));
}

}  // namespace quorvel::windows
