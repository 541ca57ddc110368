#pragma once
#include <cstdint>

namespace quorvel::platform {

// Asks the window manager to keep a top-level window on every workspace
// (virtual desktop). `native_window` is the window's X11 id. Works on the
// window before it is first shown as well as on a shown one. Returns false
// when no X display can be reached; the window then stays on its workspace.
bool show_on_all_workspaces(std::uintptr_t native_window);

}  // namespace quorvel::platform
