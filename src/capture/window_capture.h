#pragma once
#include <string>
#include <vector>

#include "bridge/json.h"
#include "capture/encoder.h"
#include "platform/screen_capture.h"

namespace quorvel::capture {

using platform::ScreenWindow;

// Smallest window worth a screenshot (a window of exactly this size counts).
inline constexpr std::uint32_t kMinWindowWidth = 200;
inline constexpr std::uint32_t kMinWindowHeight = 120;
inline constexpr const char* kNoCapturableWindows = "No capturable windows found";

// The answer of `capture_active_window_to_base64`.
struct WindowCaptureResult {
    std::string image_base64;
    std::string app_name;
    std::string title;
    bool fallback = false;

    Json to_json() const;
};

// True for minimized windows, windows below 200 x 120, and windows of the
// system's own and the desktop's applications (whole name, ASCII case ignored).
bool is_excluded_window(const ScreenWindow& window);

// The windows that are not excluded, largest area first; equal areas keep
// their order (the one nearer the front first).
std::vector<ScreenWindow> list_capturable_windows(std::vector<ScreenWindow> windows);

// The best window captured and encoded, or the error text. Blocking.
struct WindowCaptureOutcome {
    bool ok = false;
    WindowCaptureResult result;
    std::string error;
};
WindowCaptureOutcome capture_best_window(platform::ScreenCapture& facility, const EncoderOptions& encoder = {});

}  // namespace quorvel::capture
