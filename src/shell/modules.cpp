// Every module of the core is wired in here; each block is compiled when
// its library is part of the build (QUORVEL_HAS_<MODULE>). Adding a module:
// one include and one block below.
#include "shell/modules.h"

#include "api/api.h"
#include "app/app_context.h"
#include "app_log/app_log.h"
#include "windows/windows.h"

#ifdef QUORVEL_HAS_STEALTH
#include "stealth/stealth.h"
#endif
#ifdef QUORVEL_HAS_DATABASE
#include "database/sql_plugin.h"
#endif
#ifdef QUORVEL_HAS_SHORTCUTS
#include "platform/global_hotkeys.h"
#include "shortcuts/shortcuts.h"
#endif
#ifdef QUORVEL_HAS_SECURE_SETTINGS
#include "secure_settings/secure_storage.h"
#endif
#ifdef QUORVEL_HAS_SPEAKER
#include "speaker/speaker.h"
#endif
#ifdef QUORVEL_HAS_CLOUD_STT
#include "cloud_stt/stream_tasks.h"
#endif
#ifdef QUORVEL_HAS_NATIVE_STT
#include "native_stt/native_stt.h"
#endif
#ifdef QUORVEL_HAS_MANAGED_API
#include "managed_api/managed_api.h"
#endif
#ifdef QUORVEL_HAS_PLUGINS
#include "plugins/plugins.h"
#endif
#ifdef QUORVEL_HAS_UPDATER
#include "updater/updater.h"
#endif
#ifdef QUORVEL_HAS_ANALYTICS
#include "analytics/analytics.h"
#endif

namespace quorvel::shell {

ModuleWiring wire_modules(AppContext& ctx, std::function<void(std::function<void()>)> post_to_ui) {
    ModuleWiring w;

    // The capture-protection setting from the environment.
#ifdef QUORVEL_HAS_STEALTH
    auto initial = stealth::initial_stealth_enabled();
    w.initial_stealth = initial.enabled;
#endif

    // The application database: opened and migrated before any window exists.
#ifdef QUORVEL_HAS_DATABASE
    database::register_state(ctx);
    w.hooks.preload_database = [](AppContext& c) { return database::preload_app_database(c); };
#endif

    // State objects.
#ifdef QUORVEL_HAS_SPEAKER
    speaker::register_state(ctx);
#endif
#ifdef QUORVEL_HAS_SHORTCUTS
    shortcuts::register_state(ctx);
#endif
#ifdef QUORVEL_HAS_STEALTH
    stealth::register_state(ctx);
#endif

    // Commands.
    windows::register_commands(ctx);
    app_log::register_commands(ctx);
#ifdef QUORVEL_HAS_STEALTH
    stealth::register_commands(ctx);
    w.hooks.apply_initial_stealth = [](AppContext& c, bool enabled) { return stealth::apply_initial_stealth(c, enabled); };
#endif
#ifdef QUORVEL_HAS_DATABASE
    database::register_commands(ctx);
#endif
#ifdef QUORVEL_HAS_SHORTCUTS
    shortcuts::register_commands(ctx);
    w.hooks.start_global_shortcuts = [post_to_ui](AppContext& c) {
        std::shared_ptr<platform::GlobalHotkeys> hotkeys = platform::create_global_hotkeys();
        shortcuts::install(c, std::move(hotkeys), post_to_ui);
    };
    w.hooks.shortcuts_setup = [](AppContext& c) { shortcuts::setup(c); };
#endif
#ifdef QUORVEL_HAS_SECURE_SETTINGS
    secure_settings::register_commands(ctx);
#endif
#ifdef QUORVEL_HAS_SPEAKER
    speaker::register_commands(ctx);
#endif
#ifdef QUORVEL_HAS_CLOUD_STT
    cloud_stt::register_commands(ctx);
#endif
#ifdef QUORVEL_HAS_NATIVE_STT
    native_stt::register_commands(ctx);
#endif
#ifdef QUORVEL_HAS_MANAGED_API
    managed_api::register_commands(ctx);
#endif
    api::register_commands(ctx);
#ifdef QUORVEL_HAS_PLUGINS
    plugins::register_commands(ctx);
    w.hooks.start_autostart = [](AppContext&) { plugins::start_autostart(); };
#endif
#ifdef QUORVEL_HAS_UPDATER
    updater::register_commands(ctx);
#endif
#ifdef QUORVEL_HAS_ANALYTICS
    analytics::register_commands(ctx);
#endif
    return w;
}

}  // namespace quorvel::shell
