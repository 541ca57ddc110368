// Every module of the core is wired in here. Adding a module: list its folder
// in src/CMakeLists.txt, then one include and one line below.
#include "shell/modules.h"

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "windows/windows.h"
#include "stealth/stealth.h"
#include "database/sql_plugin.h"
#include "platform/global_hotkeys.h"
#include "shortcuts/shortcuts.h"
#include "secure_settings/secure_storage.h"
#include "speaker/speaker.h"
#include "cloud_stt/stream_tasks.h"
#include "native_stt/native_stt.h"
#include "managed_api/managed_api.h"
#include "plugins/plugins.h"
#include "updater/updater.h"
#include "analytics/analytics.h"
#include "capture/capture.h"
#include "permissions/permissions.h"
#include "rag/rag.h"
#include "api/api.h"

namespace quorvel::shell {

ModuleWiring wire_modules(AppContext& ctx, std::function<void(std::function<void()>)> post_to_ui) {
    ModuleWiring w;

    // The capture-protection setting from the environment.
    auto initial = stealth::initial_stealth_enabled();
    w.initial_stealth = initial.enabled;

    // State objects; the application database is opened and migrated before any window exists.
    database::register_state(ctx);
    speaker::register_state(ctx);
    shortcuts::register_state(ctx);
    stealth::register_state(ctx);

    // Commands: one line per module.
    windows::register_commands(ctx);
    app_log::register_commands(ctx);
    stealth::register_commands(ctx);
    database::register_commands(ctx);
    shortcuts::register_commands(ctx);
    secure_settings::register_commands(ctx);
    speaker::register_commands(ctx);
    cloud_stt::register_commands(ctx);
    native_stt::register_commands(ctx);
    managed_api::register_commands(ctx);
    plugins::register_commands(ctx);
    updater::register_commands(ctx);
    analytics::register_commands(ctx);
    capture::register_module(ctx);
    permissions::register_commands(ctx);
    rag::wire(ctx, w.hooks.start_embedding_warmup, w.hooks.on_exit);
    api::register_commands(ctx);

    // What start-up calls later.
    w.hooks.preload_database = [](AppContext& c) { return database::preload_app_database(c); };
    w.hooks.apply_initial_stealth = [](AppContext& c, bool enabled) { return stealth::apply_initial_stealth(c, enabled); };
    w.hooks.shortcuts_setup = [](AppContext& c) { shortcuts::setup(c); };
    w.hooks.start_global_shortcuts = [post_to_ui](AppContext& c) {
        std::shared_ptr<platform::GlobalHotkeys> hotkeys = platform::create_global_hotkeys();
        shortcuts::install(c, std::move(hotkeys), post_to_ui);
    };
    w.hooks.start_autostart = [](AppContext&) { plugins::start_autostart(); };
    return w;
}

}  // namespace quorvel::shell
