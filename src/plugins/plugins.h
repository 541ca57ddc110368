#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::plugins {

// Start at login through an XDG autostart entry.
class Autostart {
public:
    // `entry` is the .desktop file; `executable` the program it starts.
    Autostart(std::filesystem::path entry, std::filesystem::path executable)
        : entry_(std::move(entry)), executable_(std::move(executable)) {}

    // Writes the entry (replacing an older one). Throws CommandError.
    void enable() const;
    // Removes the entry; a missing entry is fine. Throws CommandError.
    void disable() const;
    // The entry exists and is not marked hidden.
    bool is_enabled() const;

    const std::filesystem::path& entry() const { return entry_; }
    std::string desktop_entry_text() const;

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

inline constexpr const char* kAutostartFileName = "quorvel.desktop";

// $XDG_CONFIG_HOME/autostart/quorvel.desktop (an absolute XDG_CONFIG_HOME),
// otherwise ~/.config/autostart/quorvel.desktop; nothing when neither is known.
std::optional<std::filesystem::path> autostart_entry_path();

// Start-up of the autostart plugin: checks that the entry's place and the
// program to start are known. Throws std::runtime_error with the reason;
// start-up reports it and goes on.
void start_autostart();

// The running program (/proc/self/exe).
std::filesystem::path current_executable();

// One Exec argument quoted and escaped for a desktop entry's Exec value.
std::string desktop_exec_argument(std::string_view argument);

// Throws CommandError unless `url` is an http, https, mailto or tel URL
// without control characters.
void check_openable_url(std::string_view url);

struct PluginOptions {
    std::shared_ptr<platform::Opener> opener;
    // Empty: the user's autostart entry for the running program.
    std::optional<Autostart> autostart;
};

// plugin:autostart|enable, |disable, |is_enabled; plugin:opener|open_url,
// |reveal_item_in_dir; plugin:shell|open; plugin:log|log.
void register_commands(AppContext& ctx);
void register_commands(AppContext& ctx, PluginOptions options);

}  // namespace quorvel::plugins
