/*
 * Applies two window states, shown on all workspaces and left out of the taskbar, to an X11
 * window. It first finds the window's root and interns the atoms it needs; if any of these is
 * missing, nothing is changed. Each state then goes out two ways, as a property on the window and
 * as a client message to the root. The connection is the caller's, or one opened and closed within
 * the call.
 */
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/window_hints.h"

namespace quorvel::platform {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kNetWmStateRemove = 0;
constexpr std::uint32_t kNetWmStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

// The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE here means that the
// request itself failed.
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
    // Clears the fifth data word too, which no argument fills.
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = d3;
    // Sent to the root with the substructure masks because a window manager selects those events
    // there; the window itself is only named inside the event.
    xcb_send_event(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

// Returns false with nothing changed when the window id is 0, no display can be opened, the window
// is not found or an atom is missing. A connection passed in must be an xcb_connection_t and stays
// open.
bool apply_window_state_hints(std::uintptr_t native_window, WindowStateHints hints, void* xcb_connection) {
    if (native_window == 0) return false;
    xcb_connection_t* conn = static_cast<xcb_connection_t*>(xcb_connection);
    const bool own = conn == nullptr;
    if (own) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return false;
        conn = xcb_connect(nullptr, nullptr);
        // xcb_connect returns an object even on failure, so the error must be asked for and the
        // object still released.
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            return false;
        }
    }
    const auto window = static_cast<xcb_window_t>(native_window);
    // The root of the window's own screen.
    xcb_window_t root = XCB_WINDOW_NONE;
    {
        xcb_generic_error_t* error = nullptr;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), &error);
        // No reply leaves root at XCB_WINDOW_NONE, which turns ok false below.
        if (geometry != nullptr) root = geometry->root;
        std::free(geometry);
        std::free(error);
    }

    const xcb_atom_t desktop = intern(conn, "_NET_WM_DESKTOP");
    const xcb_atom_t state = intern(conn, "_NET_WM_STATE");
    // Each state this call decides, with whether it is wanted.
    const std::pair<xcb_atom_t, bool> managed[] = {
        {intern(conn, "_NET_WM_STATE_STICKY"), hints.all_workspaces},
        {intern(conn, "_NET_WM_STATE_SKIP_TASKBAR"), hints.skip_taskbar},
    };
    // The window must exist on this display.
    bool ok = root != XCB_WINDOW_NONE && desktop != XCB_ATOM_NONE && state != XCB_ATOM_NONE;
    for (const auto& [a, on] : managed) ok = ok && a != XCB_ATOM_NONE;
    if (ok) {
        // The properties are what a window manager reads when the window is
        // mapped; the messages tell one that runs about a window already shown.
        if (hints.all_workspaces) {
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
            send_to_wm(conn, root, window, desktop, kAllDesktops, kSourceApplication, 0, 0);
        }
        std::vector<xcb_atom_t> states;
        // Reads up to 64 atoms. Lengths come back in bytes: three atoms give 12, and 12 / 4 is 3.
        // A window without the property answers with format 0, so the list stays empty.
        auto cookie = xcb_get_property(conn, 0, window, state, XCB_ATOM_ATOM, 0, 64);
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(conn, cookie, nullptr)) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
            if (reply->format == 32) states.assign(atoms, atoms + n);
            std::free(reply);
        }
        bool changed = false;
        // States not managed here must survive, since the property is replaced whole. With {A,
        // STICKY} stored, all_workspaces off and skip_taskbar on, STICKY is erased and
        // SKIP_TASKBAR appended, giving {A, SKIP_TASKBAR}. The search runs afresh each turn
        // because push_back and erase invalidate iterators.
        for (const auto& [a, on] : managed) {
            auto at = std::find(states.begin(), states.end(), a);
            const bool present = at != states.end();
            if (on && !present) states.push_back(a);
            if (!on && present) states.erase(at);
            changed = changed || on != present;
            // Sent even when the property already agrees. The 0 fills the slot for a second state,
            // so each message carries one.
            send_to_wm(conn, root, window, state, on ? kNetWmStateAdd : kNetWmStateRemove, a, 0, kSourceApplication);
        }
        if (changed)
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(states.size()), states.data());
    }
    // Requests sit in xcb's buffer until flushed, and disconnecting would not send them.
    xcb_flush(conn);
    if (own) xcb_disconnect(conn);
    // True means that the requests were sent, not that a window manager acted on them.
    return ok;
}

}  // namespace quorvel::platform
