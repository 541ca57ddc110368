#pragma once
// A top-level X11 window that shows a known colour pattern with no event
// loop: the pattern is the window's background pixmap, which the server
// paints by itself. Pixel (x, y) of the window is pattern_pixel(x, y).
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

inline std::array<std::uint8_t, 3> pattern_pixel(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>(0x40 + (x / 32 + y / 32) % 2 * 0x80)};
}

struct PatternWindowOptions {
    std::string title = "Pattern";
    std::string instance = "pattern";
    std::string klass = "PatternApp";
    int x = 0;
    int y = 0;
    std::uint16_t width = 400;
    std::uint16_t height = 300;
    std::uint32_t pid = 0;  // _NET_WM_PID when not 0
};

inline xcb_atom_t intern_atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

// Creates and maps the window on `c` (a 24- or 32-bit TrueColor screen).
inline xcb_window_t create_pattern_window(xcb_connection_t* c, const PatternWindowOptions& o) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, o.width, o.height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // Rows of B, G, R, X (the usual little-endian TrueColor layout), a band at a time.
    const std::uint16_t band = 16;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(o.width) * band * 4);
    for (std::uint16_t top = 0; top < o.height; top += band) {
        const std::uint16_t rows = std::min<std::uint16_t>(band, o.height - top);
        for (std::uint16_t r = 0; r < rows; ++r)
            for (std::uint16_t x = 0; x < o.width; ++x) {
                auto px = pattern_pixel(x, top + r);
                std::uint8_t* p = data.data() + (static_cast<std::size_t>(r) * o.width + x) * 4;
                p[0] = px[2], p[1] = px[1], p[2] = px[0], p[3] = 0;
            }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, o.width, rows, 0, static_cast<std::int16_t>(top), 0,
                      screen->root_depth, static_cast<std::uint32_t>(o.width) * rows * 4, data.data());
    }
    const std::uint32_t values[] = {pixmap};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(o.x),
                      static_cast<std::int16_t>(o.y), o.width, o.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern_atom(c, "_NET_WM_NAME"), intern_atom(c, "UTF8_STRING"),
                        8, static_cast<std::uint32_t>(o.title.size()), o.title.data());
    std::string wm_class = o.instance + std::string(1, '\0') + o.klass + std::string(1, '\0');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    if (o.pid != 0)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern_atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &o.pid);
    // WM_NORMAL_HINTS with a user-given position, so a window manager keeps it.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 4;  // USPosition | PPosition
    hints[1] = static_cast<std::uint32_t>(o.x);
    hints[2] = static_cast<std::uint32_t>(o.y);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c, window);
    xcb_free_gc(c, gc);
    xcb_flush(c);
    return window;
}

// Asks the window manager to minimize `window` (ICCCM WM_CHANGE_STATE).
inline void request_minimize(xcb_connection_t* c, xcb_window_t window) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = intern_atom(c, "WM_CHANGE_STATE");
    ev.data.data32[0] = 3;  // IconicState
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

// Waits until `check` holds, polling; false after `timeout`.
template <class F>
bool wait_until(F&& check, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
}

}  // namespace quorvel::testing
