#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/args.h"
#include "bridge/json.h"
#include "platform/global_hotkeys.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::shortcuts {

// Action name -> the shortcut text it is registered under.
struct RegisteredShortcuts {
    std::mutex mutex;
    std::map<std::string, std::string> map;
};

// The overlay's hidden flag, flipped by the "toggle_window" action.
struct WindowVisibility {
    std::mutex mutex;
    bool hidden = false;
};

// Direction -> stop flag of its running mover.
struct MoveWindowState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> movers;
};

// The global-shortcut facility installed at start-up (empty before that).
struct ShortcutFacility {
    std::mutex mutex;
    std::shared_ptr<platform::GlobalHotkeys> hotkeys;
};

struct ShortcutBinding {
    std::string action;
    std::string key;
    bool enabled = false;
};

struct ShortcutsConfig {
    std::map<std::string, ShortcutBinding> bindings;
};

struct ShortcutRegistrationFailure {
    std::string action;
    std::string key;
    std::string error;
};

// "{action} ({key}) - {error}" items joined with "; ".
std::string format_shortcut_failures(const std::vector<ShortcutRegistrationFailure>& failures);

inline constexpr int kMoveStepPixels = 12;
inline constexpr int kMoveIntervalMs = 16;

// WindowVisibility, RegisteredShortcuts, MoveWindowState (in that order) and
// the empty ShortcutFacility.
void register_state(AppContext& ctx);

// update_shortcuts, validate_shortcut_key, get_registered_shortcuts,
// check_shortcuts_registered.
void register_commands(AppContext& ctx);

// Start-up: makes `hotkeys` the facility and routes its presses and releases
// to `handler`, each one run through `post_to_ui` (which must run it on the
// UI thread; empty: run on the facility's thread).
void install(AppContext& ctx, std::shared_ptr<platform::GlobalHotkeys> hotkeys,
             std::function<void(std::function<void()>)> post_to_ui);

// Start-up step after install: registers nothing, announces that the core
// waits for the front end's configuration.
void setup(AppContext& ctx);

// One press or release of a registered hotkey (UI thread).
void handler(AppContext& ctx, const platform::Hotkey& hotkey, platform::HotkeyState state);

void handle_shortcut_action(AppContext& ctx, const std::string& action);

// The configuration replacement behind update_shortcuts; throws CommandError.
void update_shortcuts(AppContext& ctx, const ShortcutsConfig& config);
void unregister_all_shortcuts(AppContext& ctx);

void start_move_window(AppContext& ctx, const std::string& direction);
void stop_move_window(AppContext& ctx, const std::string& direction);
void stop_all_move_windows(AppContext& ctx);
void move_main_window_step(AppContext& ctx, const std::string& direction);

}  // namespace quorvel::shortcuts

namespace quorvel {
template <>
struct ArgReader<shortcuts::ShortcutBinding> {
    static shortcuts::ShortcutBinding read(const Json& v) {
        return {record_field<std::string>(v, "action"), record_field<std::string>(v, "key"),
                record_field<bool>(v, "enabled")};
    }
};

template <>
struct ArgReader<shortcuts::ShortcutsConfig> {
    static shortcuts::ShortcutsConfig read(const Json& v) {
        if (!v.is_object()) throw ArgMismatch("invalid type: " + json_type_name(v) + ", expected struct ShortcutsConfig");
        auto it = v.find("bindings");
        if (it == v.end()) throw ArgMismatch("missing field `bindings`");
        if (!it->is_object()) throw ArgMismatch("invalid type: " + json_type_name(*it) + ", expected a map");
        shortcuts::ShortcutsConfig config;
        for (const auto& [name, binding] : it->items())
            config.bindings.emplace(name, ArgReader<shortcuts::ShortcutBinding>::read(binding));
        return config;
    }
};
}  // namespace quorvel
