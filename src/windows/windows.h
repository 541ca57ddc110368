#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/window_host.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::windows {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kFallbackMainLabel = "quorvel";
inline constexpr const char* kDashboardLabel = "dashboard";
inline constexpr const char* kDashboardRoute = "/dashboard";
inline constexpr const char* kDashboardTitle = "Quorvel \xE2\x80\x94 Dashboard";
inline constexpr int kOverlayTopOffset = 54;

// The overlay as the shell first creates it: 600 x 100, frameless,
// transparent, not resizable, no taskbar button, protected from capture,
// on every workspace.
WindowOptions main_window_options();

// The dashboard as `create_dashboard_window` builds it: hidden, decorated,
// centred, 800 x 600 (also its minimum), protected from capture.
WindowOptions dashboard_window_options(const std::string& route);

// Trimmed; empty -> "/dashboard"; a leading "/" added when missing.
std::string normalize_route(std::string_view route);

// Creates the hidden dashboard at `route`. Throws WindowError.
void create_dashboard_window(WindowHost& host, const std::string& route);

// Navigates (existing) or creates the dashboard, then shows and focuses it.
// Returns the error text on failure.
std::optional<std::string> open_dashboard_window(AppContext& ctx, std::string_view route);

// Hides a visible dashboard; shows and focuses a hidden one; opens it at
// "/dashboard" when it does not exist. Returns the error text on failure.
std::optional<std::string> toggle_dashboard_window(AppContext& ctx);

// The overlay's first placement: x = (monitor width - window width) / 2,
// y = 54, physical pixels of the virtual screen. Returns the error text.
std::optional<std::string> setup_main_window(WindowHost& host);

// Shows the overlay; failures are only written to standard error.
void ensure_main_overlay_visible(WindowHost& host);

// Set by `ensure_keyboard_focus`: whether the overlay asked for the keyboard.
bool overlay_keyboard_focus_requested();

// Set by `restart_app`: once the event loop has ended and everything is shut
// down, the shell starts the program anew.
bool restart_requested();

// The window commands and the two screen-capture permission commands.
void register_commands(AppContext& ctx);

}  // namespace quorvel::windows
