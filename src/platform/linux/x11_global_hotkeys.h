#pragma once
#include <memory>
#include <string>

#include "platform/global_hotkeys.h"

namespace quorvel::platform {

// Global hotkeys as passive key grabs on the root window of an X display.
// `display_name` empty: the DISPLAY variable. Returns null and sets `error`
// when the display cannot be opened.
std::unique_ptr<GlobalHotkeys> open_x11_global_hotkeys(const std::string& display_name, std::string* error);

}  // namespace quorvel::platform
