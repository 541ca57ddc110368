#include "capture/selection.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "capture/capture_state.h"
#include "stealth/stealth.h"

namespace quorvel::capture {

namespace {

constexpr std::size_t kPrefixLength = 16;  // "capture-overlay-"
constexpr int kBackgroundQuality = 85;

// Destroys every selection layer; failures are ignored.
void destroy_layers(WindowHost& host) {
    std::vector<std::string> labels;
    try {
        labels = host.labels();
    } catch (const WindowError&) {
        return;
    }
    for (const auto& label : labels) {
        if (!is_layer_label(label)) continue;
        try {
            host.close(label);
        } catch (const WindowError&) {
        }
    }
}

template <class F>
void ignore_failure(F&& op) {
    try {
        op();
    } catch (const WindowError&) {
    }
}

std::string layer_label(std::size_t index) { return kLayerPrefix + std::to_string(index); }

}  // namespace

bool is_layer_label(std::string_view label) {
    return label.size() >= kPrefixLength && std::memcmp(label.data(), kLayerPrefix, kPrefixLength) == 0;
}

std::vector<LayerBounds> layer_bounds(const std::vector<platform::ScreenMonitor>& monitors,
                                      const std::vector<MonitorInfo>& layout) {
    std::vector<LayerBounds> out;
    out.reserve(monitors.size());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (i < layout.size()) {
            const MonitorInfo& m = layout[i];
            const double scale = m.scale_factor;
            out.push_back({m.position.x / scale, m.position.y / scale, m.size.width / scale, m.size.height / scale,
                           scale});
        } else {
            const auto& m = monitors[i];
            out.push_back({static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                           static_cast<double>(m.height), 1.0});
        }
    }
    return out;
}

WindowOptions layer_options(std::size_t index, const LayerBounds& bounds, bool stealth) {
    WindowOptions o;
    o.label = layer_label(index);
    o.route = "/";
    o.title = kLayerTitle;
    // The shell takes the position in physical pixels and the size in logical ones.
    o.position = PhysicalPosition{static_cast<int>(std::lround(bounds.x * bounds.scale)),
                                  static_cast<int>(std::lround(bounds.y * bounds.scale))};
    o.width = static_cast<int>(std::lround(bounds.width));
    o.height = static_cast<int>(std::lround(bounds.height));
    o.resizable = false;
    o.visible = false;
    o.decorations = false;
    o.transparent = true;
    o.always_on_top = true;
    o.focus = true;
    o.skip_taskbar = true;
    o.content_protected = stealth;
    return o;
}

std::optional<CropRect> clamp_selection(const SelectionCoords& c, std::uint32_t width, std::uint32_t height) {
    if (c.x >= width || c.y >= height) return std::nullopt;
    return CropRect{c.x, c.y, std::min(c.width, width - c.x), std::min(c.height, height - c.y)};
}

void close_overlay_window(AppContext& ctx) {
    auto& state = ctx.state.get<CaptureState>();
    destroy_layers(ctx.windows);
    {
        std::lock_guard lock(state.captured_images->mutex);
        state.captured_images->images.clear();
        ++state.captured_images->generation;
    }
    state.capture_active->store(false);
    ctx.events.emit("capture-closed", nullptr);
}

void start_screen_capture(AppContext& ctx) {
    auto& state = ctx.state.get<CaptureState>();
    auto& platform = ctx.state.get<CapturePlatform>();
    std::lock_guard start_lock(state.start_mutex);

    std::vector<platform::ScreenMonitor> monitors;
    try {
        monitors = platform.facility->monitors();
    } catch (const platform::ScreenCaptureError& e) {
        throw CommandError(std::string("Failed to get monitors: ") + e.what());
    }
    if (monitors.empty()) throw CommandError("No monitors found");
    std::vector<MonitorInfo> layout;
    try {
        layout = ctx.windows.monitors();
    } catch (const WindowError& e) {
        throw CommandError(std::string("Failed to get monitor layout: ") + e.what());
    }
    if (monitors.size() != layout.size()) {
        std::fprintf(stderr,
                     "Monitor count mismatch between capture (%zu) and layout (%zu); falling back to capture "
                     "dimensions\n",
                     monitors.size(), layout.size());
    }

    if (state.capture_active->load()) close_overlay_window(ctx);
    state.capture_active->store(true);

    std::map<std::uint64_t, std::shared_ptr<const platform::RgbaImage>> images;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        try {
            images[i] = std::make_shared<const platform::RgbaImage>(platform.facility->capture_monitor(monitors[i]));
        } catch (const platform::ScreenCaptureError& e) {
            state.capture_active->store(false);
            throw CommandError("Failed to capture monitor " + std::to_string(i) + ": " + e.what());
        }
    }
    {
        std::lock_guard lock(state.captured_images->mutex);
        state.captured_images->images = std::move(images);
        ++state.captured_images->generation;
    }

    destroy_layers(ctx.windows);
    const bool stealth = stealth::read_stealth_enabled(ctx);
    const auto bounds = layer_bounds(monitors, layout);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const WindowOptions options = layer_options(i, bounds[i], stealth);
        try {
            ctx.windows.create(options);
        } catch (const WindowError& e) {
            state.capture_active->store(false);
            throw CommandError("Failed to create overlay window " + std::to_string(i) + ": " + e.what());
        }
        std::this_thread::sleep_for(platform.layer_delay);
        ignore_failure([&] { ctx.windows.show(options.label); });
        ignore_failure([&] { ctx.windows.set_always_on_top(options.label, true); });
        if (monitors[i].primary) ignore_failure([&] { ctx.windows.set_focus(options.label); });
    }
    std::this_thread::sleep_for(platform.layer_delay);

    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (!monitors[i].primary) continue;
        const std::string label = layer_label(i);
        ignore_failure([&] {
            if (ctx.windows.exists(label)) ctx.windows.set_focus(label);
        });
        break;
    }
    ctx.events.emit("capture-selection-started", nullptr);
}

std::string capture_selected_area(AppContext& ctx, const SelectionCoords& coords, std::uint64_t monitor_index) {
    auto& state = ctx.state.get<CaptureState>();
    const EncoderOptions encoder = ctx.state.get<CapturePlatform>().encoder;
    std::shared_ptr<const platform::RgbaImage> image;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.captured_images->mutex);
        auto it = state.captured_images->images.find(monitor_index);
        if (it == state.captured_images->images.end()) {
            state.capture_active->store(false);
            throw CommandError("No captured image found for monitor " + std::to_string(monitor_index));
        }
        image = it->second;
        generation = state.captured_images->generation;
    }
    if (coords.width == 0 || coords.height == 0) throw CommandError("Invalid selection dimensions");
    const auto rect = clamp_selection(coords, image->width, image->height);
    if (!rect) {
        throw CommandError("Invalid selection: it starts outside monitor " + std::to_string(monitor_index) + " (" +
                           std::to_string(image->width) + " x " + std::to_string(image->height) + " pixels)");
    }

    // The cut-out is made and encoded without the lock: a cancel or a new
    // selection meanwhile never waits for a slow encoding.
    platform::RgbaImage cut(rect->width, rect->height);
    for (std::uint32_t row = 0; row < rect->height; ++row) {
        const std::uint8_t* src = image->row(rect->y + row) + static_cast<std::size_t>(rect->x) * 4;
        std::memcpy(cut.row(row), src, static_cast<std::size_t>(rect->width) * 4);
    }
    image.reset();
    EncodeResult encoded = encode_screenshot_for_ai(cut, encoder);
    if (!encoded.ok) throw CommandError(encoded.text);

    {
        std::lock_guard lock(state.captured_images->mutex);
        if (state.captured_images->generation != generation)
            throw CommandError("The selection was closed before its screenshot was ready");
        state.captured_images->images.clear();
        ++state.captured_images->generation;
    }
    destroy_layers(ctx.windows);
    if (!ctx.events.emit("captured-selection", encoded.text))
        throw CommandError("Failed to emit captured-selection event: no window could receive it");
    state.capture_active->store(false);
    return std::move(encoded.text);
}

std::optional<std::string> selection_background(AppContext& ctx, std::string_view window_label) {
    std::uint64_t index = 0;
    const std::string_view suffix = is_layer_label(window_label) ? window_label.substr(kPrefixLength) : "";
    const auto [end, error] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), index);
    if (suffix.empty() || error != std::errc() || end != suffix.data() + suffix.size())
        throw CommandError("Only a screen selection window can ask for its monitor's image");

    auto& state = ctx.state.get<CaptureState>();
    auto& platform = ctx.state.get<CapturePlatform>();
    if (platform.facility->compositing()) return std::nullopt;
    std::shared_ptr<const platform::RgbaImage> image;
    {
        std::lock_guard lock(state.captured_images->mutex);
        auto it = state.captured_images->images.find(index);
        if (it == state.captured_images->images.end())
            throw CommandError("No captured image found for monitor " + std::to_string(index));
        image = it->second;
    }
    // Only a backdrop: a JPEG of good quality is a fraction of the raw image.
    std::vector<std::uint8_t> jpeg;
    std::string failure;
    if (!encode_jpeg(*image, kBackgroundQuality, jpeg, failure))
        throw CommandError("Failed to encode the image of monitor " + std::to_string(index) + ": " + failure);
    image.reset();
    std::string url = kJpegDataUrlPrefix;
    url += base64_encode(jpeg);
    return url;
}

}  // namespace quorvel::capture

namespace quorvel {

capture::SelectionCoords ArgReader<capture::SelectionCoords>::read(const Json& v) {
    capture::SelectionCoords c;
    if (v.is_array()) {
        if (v.size() != 4) throw ArgMismatch("invalid length " + std::to_string(v.size()) + ", expected 4 elements");
        c.x = ArgReader<std::uint32_t>::read(v[0]);
        c.y = ArgReader<std::uint32_t>::read(v[1]);
        c.width = ArgReader<std::uint32_t>::read(v[2]);
        c.height = ArgReader<std::uint32_t>::read(v[3]);
        return c;
    }
    if (!v.is_object()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected struct SelectionCoords");
    c.x = record_field<std::uint32_t>(v, "x");
    c.y = record_field<std::uint32_t>(v, "y");
    c.width = record_field<std::uint32_t>(v, "width");
    c.height = record_field<std::uint32_t>(v, "height");
    return c;
}

}  // namespace quorvel
