/*
 * Reports what screen capture can reach on this desktop, as a struct and then as JSON. The probe
 * makes a real capture of one monitor and reduces the outcome to a bool; the report runs that
 * probe first, then lists, ranks and formats the windows. A ScreenCaptureError from the facility
 * turns into false or zeroed fields, so the report is still filled in when capture fails.
 */
#include <filesystem>
#include <system_error>

#include "capture/window_capture.h"
#include "permissions/permissions.h"

namespace quorvel::permissions {

Json ScreenCaptureDebugInfo::to_json() const {
    Json j = Json::object();
    j["executable_path"] = executable_path;
    j["cgpreflight"] = false;
    j["tcc_screen_capture"] = nullptr;
    j["tcc_audio_capture"] = nullptr;
    j["monitor_capture_ok"] = monitor_capture_ok;
    j["window_count"] = window_count;
    j["capturable_window_count"] = capturable_window_count;
    j["frontmost_app"] = nullptr;
    j["top_windows"] = top_windows;
    return j;
}

bool probe_screen_capture_access(platform::ScreenCapture& facility) {
    try {
        const auto monitors = facility.monitors();
        if (monitors.empty()) return false;
        // The first monitor stands unless the loop finds a primary one. The pointer refers into
        // `monitors`, so that vector must stay alive and unchanged until the capture is done.
        const platform::ScreenMonitor* chosen = &monitors.front();
        for (const auto& m : monitors) {
            if (m.primary) {
                chosen = &m;
                break;
            }
        }
        (void)facility.capture_monitor(*chosen);
        // The image is discarded: getting here without an exception is the whole test.
        return true;
    } catch (const platform::ScreenCaptureError&) {
        return false;
    }
}

std::vector<std::string> format_top_windows(const std::vector<platform::ScreenWindow>& ranked, std::size_t limit) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) {
        const auto& w = ranked[i];
        out.push_back("id=" + std::to_string(w.id) + " app=" + w.app_name + " title=" + w.title + " " +
                      std::to_string(w.width) + "x" + std::to_string(w.height));
    }
    return out;
}

ScreenCaptureDebugInfo screen_capture_debug_info(platform::ScreenCapture& facility,
                                                 const std::optional<std::string>& executable_path) {
    ScreenCaptureDebugInfo info;
    info.executable_path = executable_path.value_or("unknown");
    info.monitor_capture_ok = probe_screen_capture_access(facility);
    try {
        auto windows = facility.windows();
        // Counted before the move below gives the list away.
        info.window_count = windows.size();
        const auto ranked = capture::list_capturable_windows(std::move(windows));
        info.capturable_window_count = ranked.size();
        info.top_windows = format_top_windows(ranked);
    } catch (const platform::ScreenCaptureError&) {
        // The throw may come after some fields were set, so all three are reset together;
        // monitor_capture_ok keeps the probe's answer.
        info.window_count = 0;
        info.capturable_window_count = 0;
        info.top_windows.clear();
    }
    return info;
}

std::optional<std::string> current_executable_path() {
    std::error_code ec;
    // On Linux this link leads to the running binary. With `ec` passed, a failed read is reported
    // there instead of thrown.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path.string();
}

}  // namespace quorvel::permissions
