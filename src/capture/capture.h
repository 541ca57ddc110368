#pragma once

namespace quorvel {
struct AppContext;
}

namespace quorvel::capture {

// Registers CaptureState, the capture platform (X11 unless one is already
// registered) and the window-capture and region-selection commands.
void register_module(AppContext& ctx);

}  // namespace quorvel::capture
