#pragma once
#include <functional>

#include "shell/startup.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::shell {

// What start-up learns from the modules before the windows exist.
struct ModuleWiring {
    bool initial_stealth = true;  // the capture-protection flag to apply at setup
    StartupHooks hooks;
};

// The one place that knows every module: reads the stealth setting, registers
// the state objects and the commands of every module, and
// returns the hooks start-up calls later. `post_to_ui` runs a function on the
// UI thread (for the global-shortcut handler).
ModuleWiring wire_modules(AppContext& ctx, std::function<void(std::function<void()>)> post_to_ui);

}  // namespace quorvel::shell
