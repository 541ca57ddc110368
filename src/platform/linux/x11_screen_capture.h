#pragma once
#include <memory>
#include <string>

#include "platform/screen_capture.h"

namespace quorvel::platform {

// The capture facility on one X11 display: monitors from RandR (the root
// window's size where RandR has none), top-level windows from the window
// manager's client list (the root's shown children where no window manager
// runs), images through MIT-SHM where the server shares memory with us, else
// through plain GetImage requests. `display` empty means DISPLAY. Every call
// opens its own connection, so calls from several threads do not meet.
std::shared_ptr<ScreenCapture> open_x11_screen_capture(std::string display = "");

}  // namespace quorvel::platform
