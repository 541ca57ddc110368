#include "capture/window_capture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::capture {

namespace {

constexpr std::array<std::string_view, 10> kExcludedApps = {
    "dock",         "tandrel",        "quorvel", "spotlight", "loginwindow", "window server",
    "control center", "systemuiserver", "Velborn", "Notification Center",
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

Json WindowCaptureResult::to_json() const {
    Json j = Json::object();
    j["image_base64"] = image_base64;
    j["app_name"] = app_name;
    j["title"] = title;
    j["fallback"] = fallback;
    return j;
}

bool is_excluded_window(const ScreenWindow& window) {
    if (window.minimized) return true;
    if (window.width < kMinWindowWidth || window.height < kMinWindowHeight) return true;
    return std::any_of(kExcludedApps.begin(), kExcludedApps.end(),
                       [&](std::string_view name) { return equals_ignoring_ascii_case(window.app_name, name); });
}

std::vector<ScreenWindow> list_capturable_windows(std::vector<ScreenWindow> windows) {
    std::erase_if(windows, [](const ScreenWindow& w) { return is_excluded_window(w); });
    std::stable_sort(windows.begin(), windows.end(), [](const ScreenWindow& a, const ScreenWindow& b) {
        return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
    });
    return windows;
}

WindowCaptureOutcome capture_best_window(platform::ScreenCapture& facility, const EncoderOptions& encoder) {
    WindowCaptureOutcome outcome;
    std::vector<ScreenWindow> listed;
    try {
        listed = facility.windows();
    } catch (const platform::ScreenCaptureError& e) {
        outcome.error = std::string("Failed to list windows: ") + e.what();
        return outcome;
    }
    std::string last_error = kNoCapturableWindows;
    for (const auto& window : list_capturable_windows(std::move(listed))) {
        platform::RgbaImage image;
        try {
            image = facility.capture_window(window);
        } catch (const platform::ScreenCaptureError& e) {
            last_error = std::string("Failed to capture window: ") + e.what();
            continue;
        }
        EncodeResult encoded = encode_screenshot_for_ai(image, encoder);
        if (!encoded.ok) {
            outcome.error = std::move(encoded.text);
            return outcome;
        }
        outcome.ok = true;
        outcome.result = {std::move(encoded.text), window.app_name, window.title, false};
        return outcome;
    }
    outcome.error =
        "Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then "
        "press Screenshot. (" +
        last_error + ")";
    return outcome;
}

}  // namespace quorvel::capture
