#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/window_hints.h"

namespace quorvel::platform {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kNetWmStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
    auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A message to the window manager about `window`, as EWMH asks for changes
// to a window that is already mapped.
void send_to_wm(xcb_connection_t* conn, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::uint32_t d0, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3) {
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = d3;
    xcb_send_event(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

bool show_on_all_workspaces(std::uintptr_t native_window) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || native_window == 0) return false;
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return false;
    }
    const auto window = static_cast<xcb_window_t>(native_window);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data != nullptr ? it.data->root : XCB_WINDOW_NONE;

    const xcb_atom_t desktop = intern(conn, "_NET_WM_DESKTOP");
    const xcb_atom_t state = intern(conn, "_NET_WM_STATE");
    const xcb_atom_t sticky = intern(conn, "_NET_WM_STATE_STICKY");
    bool ok = desktop != XCB_ATOM_NONE && state != XCB_ATOM_NONE && sticky != XCB_ATOM_NONE;
    if (ok) {
        // Read by the window manager when the window is mapped.
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
        std::vector<xcb_atom_t> states;
        auto cookie = xcb_get_property(conn, 0, window, state, XCB_ATOM_ATOM, 0, 64);
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(conn, cookie, nullptr)) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
            if (reply->format == 32) states.assign(atoms, atoms + n);
            std::free(reply);
        }
        bool has_sticky = false;
        for (auto a : states) has_sticky = has_sticky || a == sticky;
        if (!has_sticky) {
            states.push_back(sticky);
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(states.size()), states.data());
        }
        // And told to a running window manager, for a window already shown.
        if (root != XCB_WINDOW_NONE) {
            send_to_wm(conn, root, window, desktop, kAllDesktops, kSourceApplication, 0, 0);
            send_to_wm(conn, root, window, state, kNetWmStateAdd, sticky, 0, kSourceApplication);
        }
        xcb_generic_error_t* error = xcb_request_check(
            conn, xcb_change_property_checked(conn, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1,
                                              &kAllDesktops));
        if (error != nullptr) {
            ok = false;  // not a window of this display
            std::free(error);
        }
    }
    xcb_disconnect(conn);
    return ok;
}

}  // namespace quorvel::platform
