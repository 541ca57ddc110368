#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_host.h"
#include "bridge/args.h"
#include "platform/screen_capture.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::capture {

inline constexpr const char* kLayerPrefix = "capture-overlay-";
inline constexpr const char* kLayerTitle = "Screen Capture";

// A rectangle of a monitor image in its physical pixels, from its top-left corner.
struct SelectionCoords {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where a selection layer goes, in logical units of the window shell.
struct LayerBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1.0;  // the monitor's scale factor (1 where the layout has no entry)
};

// "capture-overlay-" and at least nothing more, compared byte by byte.
bool is_layer_label(std::string_view label);

// The layer bounds of each captured monitor: layout entry i divided by its
// scale where there is one, else the monitor's own physical bounds.
std::vector<LayerBounds> layer_bounds(const std::vector<platform::ScreenMonitor>& monitors,
                                      const std::vector<MonitorInfo>& layout);

// The window of selection layer `index`: frameless, transparent, on top,
// hidden until shown, no taskbar entry, protected when `stealth`.
WindowOptions layer_options(std::size_t index, const LayerBounds& bounds, bool stealth);

// The cut-out of `coords` (of non-zero size) within an image of `width` x
// `height`, with the far edges clamped to the image; none when the rectangle
// starts at or beyond the image's right or bottom edge.
struct CropRect {
    std::uint32_t x, y, width, height;
};
std::optional<CropRect> clamp_selection(const SelectionCoords& coords, std::uint32_t width, std::uint32_t height);

// The commands. Each throws CommandError with its error text.
void start_screen_capture(AppContext& ctx);
std::string capture_selected_area(AppContext& ctx, const SelectionCoords& coords, std::uint64_t monitor_index);
void close_overlay_window(AppContext& ctx);

// What selection layer `window_label` paints beneath the selection: none where
// a compositing manager shows the desktop through the transparent layer, else
// its monitor's frozen image as a JPEG data URL (without a compositor the
// layer would be black). Only a selection layer may ask, and only for its own
// monitor. Throws CommandError with the error text.
std::optional<std::string> selection_background(AppContext& ctx, std::string_view window_label);

}  // namespace quorvel::capture

namespace quorvel {

// Read from {"x","y","width","height"} (other keys ignored) or [x, y, width, height].
template <>
struct ArgReader<capture::SelectionCoords> {
    static capture::SelectionCoords read(const Json& v);
};

}  // namespace quorvel
