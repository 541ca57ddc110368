#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "platform/screen_capture.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::permissions {

inline constexpr const char* kLogTarget = "quorvel_lib::permissions";
inline constexpr std::size_t kTopWindowLimit = 8;
// What stands in for the screen-capture privacy page, which Linux does not have.
inline constexpr const char* kNoSettingsPage =
    "Screen capture needs no permission on Linux, so there is no settings page to open. Screenshots need an X11 "
    "session (or XWayland).";

// The answer of `get_screen_capture_debug_info`.
struct ScreenCaptureDebugInfo {
    std::string executable_path;
    bool monitor_capture_ok = false;
    std::uint64_t window_count = 0;
    std::uint64_t capturable_window_count = 0;
    std::vector<std::string> top_windows;

    // With the four fixed keys of platforms that ask for capture access.
    Json to_json() const;
};

// Captures the primary monitor (the first when none is primary); true when
// that works. Every failure is false.
bool probe_screen_capture_access(platform::ScreenCapture& facility);

// "id={} app={} title={} {}x{}" for each of the first `limit` ranked windows.
std::vector<std::string> format_top_windows(const std::vector<platform::ScreenWindow>& ranked,
                                            std::size_t limit = kTopWindowLimit);

// What the capture code sees; never fails. `executable_path` none: "unknown".
ScreenCaptureDebugInfo screen_capture_debug_info(platform::ScreenCapture& facility,
                                                 const std::optional<std::string>& executable_path);

// The running executable's path, when the system can tell it.
std::optional<std::string> current_executable_path();

// probe_screen_capture_access, get_screen_capture_debug_info and
// request_screen_capture_settings. Needs the capture module's platform.
void register_commands(AppContext& ctx);

}  // namespace quorvel::permissions
