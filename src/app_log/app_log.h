#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "bridge/json.h"

namespace quorvel {
struct AppContext;
struct AppPaths;
}  // namespace quorvel

namespace quorvel::app_log {

using Level = spdlog::level::level_enum;

inline constexpr const char* kLogFileName = "quorvel.log";
inline constexpr std::uintmax_t kMaxLogBytes = 10'485'760;
// Dated copies kept after a rotation; with the new current file, seven files.
inline constexpr std::size_t kMaxDatedCopiesBeforeRotation = 5;

// Rotates "quorvel.log" in `log_dir` when it is larger than kMaxLogBytes:
// dated copies beyond the newest five are deleted and the file moves to
// "quorvel_YYYY-MM-DD_HH-MM-SS.log" (UTC time `now`). Creates the folder.
// Throws std::filesystem::filesystem_error when the folder is unusable.
void rotate_at_start(const std::filesystem::path& log_dir, std::chrono::system_clock::time_point now);

// The dated name for a rotation at `now`.
std::string dated_log_name(std::chrono::system_clock::time_point now);

// Rotates, opens "quorvel.log" for appending and makes it the one destination
// of every log record (the default spdlog logger included) at level Info.
// Throws std::runtime_error when the folder or file cannot be opened.
void init(const std::filesystem::path& log_dir);

// Closes the file and drops every logger; later records are dropped.
void shutdown();

// One record under `target` ("quorvel", "overlay", "quorvel-api", "latency",
// or a module path). Dropped before `init` and below Info.
void log(std::string_view target, Level level, std::string_view message);

// The overlay's diagnostic logger: Debug level, target "overlay".
void overlay_log(std::string_view message);

// The start banner: "Quorvel v0.1.30 starting (<platform>, log_dir=<folder>)".
void log_app_start(const AppPaths& paths);

// {"logDirectory": ..., "logFiles": [...]} for `log_dir`; throws CommandError
// with the system's text when the folder cannot be listed.
Json support_log_info(const std::filesystem::path& log_dir);

// get_support_log_info.
void register_commands(AppContext& ctx);

}  // namespace quorvel::app_log

namespace quorvel {
// Shorthand used by modules: one record under a fixed target.
inline void log_target(std::string_view target, app_log::Level level, std::string_view message) {
    app_log::log(target, level, message);
}
}  // namespace quorvel
