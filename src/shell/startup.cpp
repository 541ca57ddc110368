/*
 * Finishes start-up on an already built app context, and runs a given function on a thread with an
 * 8 MiB stack. Setup sorts its failures: a failed overlay placement or shortcut start throws
 * FatalStartupError, which run() turns into process exit, while trouble with the cache folder,
 * dashboard, autostart or capture protection is reported and setup goes on. Each hook is optional
 * and tested before its call. The thread helper blocks its caller until the function ends and
 * passes its exception back.
 */
#include "shell/startup.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "windows/windows.h"

namespace quorvel::shell {

void app_setup(AppContext& ctx, bool initial_stealth, const StartupHooks& hooks) {
    // 1. The start banner.
    app_log::log_app_start(ctx.paths);

    // 2. The overlay's first placement.
    if (auto error = windows::setup_main_window(ctx.windows))
        throw FatalStartupError("Failed to setup main window: " + *error);

    // 3. Embedding cache folder and the background model warm-up.
    if (!ctx.paths.local_data_dir.empty()) {
        auto cache = ctx.paths.local_data_dir / kEmbeddingCacheFolder;
        std::error_code ec;
        // With an error_code this reports failure through ec; a folder that already exists leaves
        // ec clear, so later starts reach the warm-up too.
        std::filesystem::create_directories(cache, ec);
        if (ec) {
            std::fprintf(stderr, "Failed to create embedding cache folder %s: %s\n", cache.string().c_str(),
                         ec.message().c_str());
        } else if (hooks.start_embedding_warmup) {
            hooks.start_embedding_warmup(ctx, cache);
        }
    }

    // 4. The dashboard, created hidden so it opens instantly later.
    if (!ctx.windows.exists(windows::kDashboardLabel)) {
        try {
            windows::create_dashboard_window(ctx.windows, windows::kDashboardRoute);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to pre-create dashboard window on startup: %s\n", e.what());
        }
    }

    // 5. Start with the desktop session.
    if (hooks.start_autostart) {
        try {
            hooks.start_autostart(ctx);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to initialize autostart plugin: %s\n", e.what());
        }
    }

    // 6-7. Global shortcuts (none registered until the overlay sends them).
    if (hooks.start_global_shortcuts) {
        try {
            hooks.start_global_shortcuts(ctx);
        } catch (const std::exception& e) {
            throw FatalStartupError(std::string("Failed to initialize global shortcut plugin: ") + e.what());
        }
    }
    // Nothing catches here: an exception from this hook skips the remaining steps and ends the
    // process in run().
    if (hooks.shortcuts_setup) hooks.shortcuts_setup(ctx);

    // 8-9. The initial capture protection of every window.
    app_log::overlay_log("setup: applying initial stealth mode");
    // Follows step 4 so that a dashboard created there already exists when the protection is
    // applied.
    if (hooks.apply_initial_stealth) {
        if (auto error = hooks.apply_initial_stealth(ctx, initial_stealth)) {
            std::fprintf(stderr, "Failed to apply stealth mode: %s\n", error->c_str());
            app_log::overlay_log("setup: apply_stealth_mode failed: " + *error);
        }
    }

    // 10-11. Show the overlay.
    app_log::overlay_log("setup: ensuring main overlay visible");
    windows::ensure_main_overlay_visible(ctx.windows);
}

namespace {
struct ThreadCall {
    // Borrowed from the caller, which stays blocked in the join while the thread uses it.
    const std::function<void()>* fn;
    // Written by the thread and read only after the join, so it needs no lock.
    std::exception_ptr error;
};

void* thread_main(void* arg) {
    auto* call = static_cast<ThreadCall*>(arg);
    // An exception leaving a thread's start function would terminate the process, so every type is
    // caught and stored.
    try {
        (*call->fn)();
    } catch (...) {
        call->error = std::current_exception();
    }
    return nullptr;
}
}  // namespace

void run_on_large_stack(const std::function<void()>& fn) {
    constexpr std::size_t kStack = 8 * 1024 * 1024;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw FatalStartupError("unable to create thread with 8MiB stack");
    pthread_attr_setstacksize(&attr, kStack);
    ThreadCall call{&fn, nullptr};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &thread_main, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw FatalStartupError("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    // Rethrowing keeps the original type: run() exits with 1 for FatalStartupError and 101 for
    // other standard exceptions.
    if (call.error) std::rethrow_exception(call.error);
}

}  // namespace quorvel::shell
