#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::platform {

// An 8-bit RGBA image: rows from the top, each row from the left, 4 bytes a
// pixel (red, green, blue, alpha; alpha not premultiplied), no row padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    RgbaImage() = default;
    RgbaImage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
};

// One monitor of the desktop, in physical pixels of the virtual screen.
struct ScreenMonitor {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
};

// One top-level window of the desktop.
struct ScreenWindow {
    std::uint32_t id = 0;      // the window system's id of the window
    std::string title;
    std::string app_name;      // display name of the owning application
    std::uint32_t width = 0;   // client area, physical pixels
    std::uint32_t height = 0;
    bool minimized = false;
};

// A failure of the capture facility; the message is its own description.
class ScreenCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop's monitors and top-level windows, and their images. Every call
// may block (it talks to the display server) and throws ScreenCaptureError.
// Safe to call from several threads at once.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // Monitors in the display server's order.
    virtual std::vector<ScreenMonitor> monitors() = 0;
    // Top-level windows, front-most first. Left out: windows that are neither
    // shown nor minimized, windows without a class, nameless utility windows,
    // the desktop, zero-sized windows and this process's own windows.
    virtual std::vector<ScreenWindow> windows() = 0;

    virtual RgbaImage capture_monitor(const ScreenMonitor& monitor) = 0;
    virtual RgbaImage capture_window(const ScreenWindow& window) = 0;
    // Whether a compositing manager runs, so that a transparent window shows
    // the desktop beneath it rather than black. False when unknown; never throws.
    virtual bool compositing() { return false; }
};

// The X11 facility on the display named by DISPLAY. Creating it never fails;
// each call connects and reports a missing display as its failure.
std::shared_ptr<ScreenCapture> create_screen_capture();

}  // namespace quorvel::platform
