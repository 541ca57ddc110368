#pragma once
#include <filesystem>

#include "app/managed_state.h"
#include "app/window_host.h"
#include "bridge/command_table.h"
#include "bridge/event_bus.h"
#include "bridge/task_runtime.h"

namespace quorvel {

inline constexpr const char* kAppIdentifier = "com.brendivar.quorvel";
inline constexpr const char* kProductName = "Quorvel";
inline constexpr const char* kAppVersion = "0.1.30";

// The data folders of the application.
struct AppPaths {
    std::filesystem::path data_dir;        // app_data_dir
    std::filesystem::path local_data_dir;  // app_local_data_dir
    std::filesystem::path log_dir;         // app_log_dir

    // XDG locations joined with the application identifier.
    static AppPaths resolve();
    // Everything below one root folder (tests).
    static AppPaths under(const std::filesystem::path& root);
};

// Everything a module needs to register and run its commands. Built once by
// start-up; tests build their own with a fake window host.
struct AppContext {
    explicit AppContext(TaskRuntime& runtime, WindowHost& window_host, AppPaths app_paths)
        : tasks(runtime), windows(window_host), paths(std::move(app_paths)), commands(runtime) {}

    TaskRuntime& tasks;
    WindowHost& windows;
    AppPaths paths;
    EventBus events;
    ManagedState state;
    CommandTable commands;
};

}  // namespace quorvel
