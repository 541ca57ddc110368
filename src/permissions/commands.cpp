#include "app/app_context.h"
#include "app_log/app_log.h"
#include "bridge/command_error.h"
#include "capture/capture_state.h"
#include "permissions/permissions.h"

namespace quorvel::permissions {

void register_commands(AppContext& ctx) {
    auto& t = ctx.commands;
    t.add("probe_screen_capture_access", CommandMode::Sync, [&ctx](const Invocation&) -> Json {
        return probe_screen_capture_access(*ctx.state.get<capture::CapturePlatform>().facility);
    });
    t.add("get_screen_capture_debug_info", CommandMode::Sync, [&ctx](const Invocation&) -> Json {
        auto& facility = *ctx.state.get<capture::CapturePlatform>().facility;
        return screen_capture_debug_info(facility, current_executable_path()).to_json();
    });
    // The desktops this build runs on have no screen-capture privacy page:
    // the call answers as opening one had failed.
    t.add("request_screen_capture_settings", CommandMode::Async, [](const Invocation&) -> Json {
        app_log::log(kLogTarget, app_log::Level::err, std::string("Failed to open screen capture settings: ") + kNoSettingsPage);
        throw CommandError(kNoSettingsPage);
    });
}

}  // namespace quorvel::permissions
