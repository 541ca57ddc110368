#pragma once
#include <cstdint>

namespace quorvel::platform {

// Window-manager states the app asks for on a top-level window.
struct WindowStateHints {
    bool all_workspaces = false;  // shown on every workspace (virtual desktop)
    bool skip_taskbar = false;    // no taskbar entry
};

// `xcb_connection` is the toolkit's own connection to the display (an
// xcb_connection_t*), so these requests reach the server after the toolkit's
// own writes of the same properties; null opens a connection of its own.
// Sets the two states on the X11 window `native_window` as given (its
// _NET_WM_STATE, and _NET_WM_DESKTOP for every workspace, with the matching
// requests to a running window manager). Other states are left as they are.
// A toolkit may write the window's state afresh when it shows the window, so
// this is called after every show. Returns false when no X display can be reached
// or the window is not one of its windows.
bool apply_window_state_hints(std::uintptr_t native_window, WindowStateHints hints, void* xcb_connection = nullptr);

}  // namespace quorvel::platform
