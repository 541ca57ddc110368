/*
 * Binds global hotkeys to actions and carries those actions out. update_shortcuts takes a
 * configuration, replaces the registrations and stores the action map; install routes presses and
 * releases to handler, which looks up the action in that map and passes it to
 * handle_shortcut_action or to a window mover. The shared state lives in ctx.state, each part with
 * its own mutex, so register_state has to run before the other entry points. Hotkeys can be
 * registered only after install has supplied the facility.
 */
#include "shortcuts/shortcuts.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "shortcuts/shortcut_parser.h"
#include "windows/windows.h"

namespace quorvel::shortcuts {

namespace {

constexpr const char* kMainLabel = "main";
constexpr const char* kDashboardLabel = "dashboard";
// handler strips this prefix to get the direction, so "move_window_up" gives "up".
// update_shortcuts spells the same prefix in its own format string; the two must stay equal.
constexpr std::string_view kMovePrefix = "move_window_";

// Shortcut diagnostics go to standard error, one whole line per write.
void eprint(const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

std::string trim(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Emits to every window; the failure line names the event's role.
void emit_or_report(AppContext& ctx, const std::string& event, const Json& payload, const char* failure_format) {
    // fmt::runtime gives up the compile-time check, so failure_format may refer to one argument at
    // most; a second placeholder would throw when the message is built.
    if (!ctx.events.emit(event, payload)) eprint(fmt::format(fmt::runtime(failure_format), "no window received the event"));
}

// Returns a copy of the shared pointer, which keeps the facility alive after the lock is released.
// It is null until install has run, so callers test it before use.
std::shared_ptr<platform::GlobalHotkeys> facility(AppContext& ctx) {
    auto& f = ctx.state.get<ShortcutFacility>();
    std::lock_guard lock(f.mutex);
    return f.hotkeys;
}

const char* kNoFacility = "Global shortcuts are not available: the shortcut facility is not installed";

// Separates a window that was just shown from one already on screen, because the audio actions
// take focus only in the first case.
enum class ShowResult { AlreadyVisible, Shown, Failed };

// Shows the main window when it is hidden; a failed visibility question
// counts as visible.
ShowResult show_if_hidden(WindowHost& windows, std::string* error) {
    bool visible = true;
    try {
        visible = windows.is_visible(kMainLabel);
    } catch (const std::exception&) {
        visible = true;
    }
    if (visible) return ShowResult::AlreadyVisible;
    try {
        windows.show(kMainLabel);
        return ShowResult::Shown;
    } catch (const std::exception& e) {
        // error may be null for callers that ignore the reason, as focus_input does.
        if (error) *error = e.what();
        return ShowResult::Failed;
    }
}

// A missing dashboard is created, a visible one is hidden, and a hidden one is shown and focused.
void toggle_dashboard(AppContext& ctx) {
    auto& windows = ctx.windows;
    if (!windows.exists(kDashboardLabel)) {
        if (auto error = windows::open_dashboard_window(ctx, "/dashboard"))
            eprint(fmt::format("Failed to create/show dashboard window: {}", *error));
        else
            eprint("Dashboard window created and shown successfully");
        return;
    }
    bool visible = false;
    try {
        visible = windows.is_visible(kDashboardLabel);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to check dashboard visibility: {}", e.what()));
        // With the visibility unknown, neither hiding nor showing is attempted.
        return;
    }
    if (visible) {
        try {
            windows.hide(kDashboardLabel);
        } catch (const std::exception& e) {
            eprint(fmt::format("Failed to hide dashboard window: {}", e.what()));
        }
        return;
    }
    try {
        windows.show(kDashboardLabel);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to show dashboard window: {}", e.what()));
    }
    // Has its own try block, so focus is still requested when show failed.
    try {
        windows.set_focus(kDashboardLabel);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to focus dashboard window: {}", e.what()));
    }
}

// The event carries the new flag: the first toggle sends true and stops there, the second sends
// false and then shows the window, focuses it and asks for the text input. The flag stays flipped
// even when a window call fails.
void toggle_window(AppContext& ctx) {
    auto& vis = ctx.state.get<WindowVisibility>();
    // Held throughout, so two toggles are strictly ordered.
    std::lock_guard lock(vis.mutex);
    // Nothing called from here on may lock vis.mutex again on this thread, since std::mutex is not
    // recursive.
    vis.hidden = !vis.hidden;
    emit_or_report(ctx, "toggle-window-visibility", vis.hidden, "Failed to emit toggle-window-visibility event: {}");
    if (vis.hidden) return;  // hiding the overlay's content is the front end's work
    try {
        ctx.windows.show(kMainLabel);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to show window: {}", e.what()));
    }
    try {
        ctx.windows.set_focus(kMainLabel);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to focus window: {}", e.what()));
    }
    emit_or_report(ctx, "focus-text-input", Json::object(), "Failed to emit focus-text-input event: {}");
}

// Ends on either signal: stop for this direction, runtime_stop for the task runner. The flag is
// shared by value, so it survives the removal of its map entry. ctx must outlive the task. With 12
// pixels a step and at least 16 ms between steps, the speed stays below about 750 pixels a second.
void move_window_mover_task(AppContext* ctx, std::string direction, std::shared_ptr<std::atomic<bool>> stop,
                            std::stop_token runtime_stop) {
    // Check, step, wait: a release right after the press still gives one step.
    while (!stop->load() && !runtime_stop.stop_requested()) {
        move_main_window_step(*ctx, direction);
        std::this_thread::sleep_for(std::chrono::milliseconds(kMoveIntervalMs));
    }
}

// Keeps the text next to its parsed form: the hotkey is what gets registered, the text is what the
// map and the failure messages show.
struct ParsedBinding {
    std::string action;
    std::string text;
    platform::Hotkey hotkey;
};

}  // namespace

std::string format_shortcut_failures(const std::vector<ShortcutRegistrationFailure>& failures) {
    std::string out;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) out += "; ";
        out += fmt::format("{} ({}) - {}", failures[i].action, failures[i].key, failures[i].error);
    }
    return out;
}

// The other functions fetch these objects with ctx.state.get, so this comes first, before install
// and setup.
void register_state(AppContext& ctx) {
    ctx.state.manage<WindowVisibility>();
    ctx.state.manage<RegisteredShortcuts>();
    ctx.state.manage<MoveWindowState>();
    ctx.state.manage<ShortcutFacility>();
}

// hotkeys must not be null. The callback keeps a plain pointer to ctx, so ctx must outlive the
// facility. The callback is set before the facility is published, so a hotkey registered through
// it already has a receiver.
void install(AppContext& ctx, std::shared_ptr<platform::GlobalHotkeys> hotkeys,
             std::function<void(std::function<void()>)> post_to_ui) {
    AppContext* app = &ctx;
    hotkeys->set_handler([app, post = std::move(post_to_ui)](const platform::Hotkey& hotkey, platform::HotkeyState state) {
        // The posted closure holds copies of hotkey and state, because it may run after the
        // facility's call has returned and the reference is gone.
        if (post)
            post([app, hotkey, state] { handler(*app, hotkey, state); });
        else
            handler(*app, hotkey, state);
    });
    auto& f = ctx.state.get<ShortcutFacility>();
    std::lock_guard lock(f.mutex);
    f.hotkeys = std::move(hotkeys);
}

// Leaves the map as it is; bindings arrive later through update_shortcuts.
void setup(AppContext& ctx) {
    auto& reg = ctx.state.get<RegisteredShortcuts>();
    std::lock_guard lock(reg.mutex);
    eprint("Global shortcuts state initialized, waiting for frontend config");
}

// The facility reports a hotkey, not an action, so the stored texts are parsed again and compared
// by value. Different spellings therefore match: "ctrl+k" and "Control+KeyK" are equal.
void handler(AppContext& ctx, const platform::Hotkey& hotkey, platform::HotkeyState state) {
    std::string action;
    {
        // The lock covers the search alone. The name is copied out and the action runs afterwards,
        // so code it triggers can take reg.mutex.
        auto& reg = ctx.state.get<RegisteredShortcuts>();
        std::lock_guard lock(reg.mutex);
        // The map is ordered by name, so if two actions hold the same hotkey, the alphabetically
        // first one wins.
        for (const auto& [name, text] : reg.map) {
            try {
                if (parse_shortcut(text) == hotkey) {
                    action = name;
                    break;
                }
            } catch (const ShortcutParseError&) {
            }
        }
    }
    // A press or release can still arrive after its binding has been replaced; it then matches
    // nothing and is dropped.
    if (action.empty()) return;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    const bool mover = action.rfind(kMovePrefix, 0) == 0;
    if (state == platform::HotkeyState::Pressed) {
        if (mover) {
            start_move_window(ctx, action.substr(kMovePrefix.size()));
        } else {
            eprint(fmt::format("Shortcut triggered: {}", action));
            handle_shortcut_action(ctx, action);
        }
    } else if (mover) {
        // A release matters to movers alone; the other actions have already run on the press.
        stop_move_window(ctx, action.substr(kMovePrefix.size()));
    }
}

void handle_shortcut_action(AppContext& ctx, const std::string& action) {
    // Handled ahead of the main window check, because the dashboard can be opened without a main
    // window.
    if (action == "toggle_dashboard") {
        toggle_dashboard(ctx);
        return;
    }
    auto& windows = ctx.windows;
    if (!windows.exists(kMainLabel)) return;

    if (action == "screenshot") {
        emit_or_report(ctx, "trigger-screenshot", Json::object(), "Failed to emit screenshot event: {}");
    } else if (action == "focus_input") {
        // Best effort: failures to show or focus are ignored and the event is emitted regardless.
        show_if_hidden(windows, nullptr);
        try {
            windows.set_focus(kMainLabel);
        } catch (const std::exception&) {
        }
        ctx.events.emit("focus-text-input", Json::object());
    } else if (action == "system_audio" || action == "audio_recording") {
        // Both audio actions share this path and differ in the event sent and in whether a failed
        // show is reported.
        const bool audio = action == "system_audio";
        std::string error;
        auto shown = show_if_hidden(windows, &error);
        // Returning here keeps the audio event from being sent while the window could not be
        // shown.
        if (shown == ShowResult::Failed) {
            if (audio) eprint(fmt::format("Failed to show window: {}", error));
            return;
        }
        // A window that was already visible is not focused, so the shortcut does not pull the
        // keyboard away from another application.
        if (shown == ShowResult::Shown) {
            try {
                windows.set_focus(kMainLabel);
            } catch (const std::exception& e) {
                eprint(fmt::format("Failed to focus window: {}", e.what()));
            }
        }
        if (audio)
            emit_or_report(ctx, "toggle-system-audio", Json::object(), "Failed to emit system audio event: {}");
        else
            emit_or_report(ctx, "start-audio-recording", Json::object(), "Failed to emit audio recording event: {}");
    } else if (action == "toggle_window") {
        toggle_window(ctx);
    } else {
        // Names not handled above are passed on as custom actions, with the name as payload, so a
        // new front-end action needs no change here.
        emit_or_report(ctx, "custom-shortcut-triggered", Json{{"action", action}},
                       "Failed to emit custom shortcut event: {}");
    }
}

// Works from the texts in the map and does not clear it; update_shortcuts replaces the map
// afterwards. A failed entry is logged and the loop goes on.
void unregister_all_shortcuts(AppContext& ctx) {
    // Fetched before reg.mutex is locked, so the facility's mutex and this one are not held
    // together.
    auto hotkeys = facility(ctx);
    auto& reg = ctx.state.get<RegisteredShortcuts>();
    std::lock_guard lock(reg.mutex);
    for (const auto& [action, text] : reg.map) {
        platform::Hotkey hotkey;
        try {
            hotkey = parse_shortcut(text);
        } catch (const ShortcutParseError&) {
            continue;
        }
        try {
            // A missing facility is raised as a HotkeyError so that it takes the same reporting
            // path as a refused call.
            if (!hotkeys) throw platform::HotkeyError(kNoFacility);
            hotkeys->unregister_hotkey(hotkey);
            eprint(fmt::format("Unregistered shortcut: {} -> {}", action, text));
        } catch (const platform::HotkeyError& e) {
            eprint(fmt::format("Failed to unregister shortcut {}: {}", text, e.what()));
        }
    }
}

// Works in two phases. Every enabled binding is parsed first, and a bad one throws while the old
// shortcuts are still in force. Only then are the old ones removed and the new ones registered. A
// refused registration does not undo the others: they stay active, and the call still throws at
// the end with the list of failures.
void update_shortcuts(AppContext& ctx, const ShortcutsConfig& config) {
    eprint(fmt::format("Updating shortcuts with {} bindings", config.bindings.size()));

    std::vector<ParsedBinding> parsed;
    for (const auto& [name, binding] : config.bindings) {
        // Skipped bindings cause no error. Being absent from the new map, they end up
        // unregistered.
        if (!binding.enabled || binding.key.empty()) continue;
        // Here the key holds modifiers only and expands to four hotkeys: "ctrl+alt" becomes
        // "ctrl+alt+up" for move_window_up, and so on. A key that already names a main key, such
        // as "ctrl+k", becomes "ctrl+k+up" and is rejected by the parser.
        if (name == "move_window") {
            std::string modifiers = trim(binding.key);
            // A key of blanks passes the empty test above; without this check it would become
            // "+up" and fail the whole update.
            if (modifiers.empty()) continue;
            for (const char* direction : {"up", "down", "left", "right"}) {
                std::string text = fmt::format("{}+{}", modifiers, direction);
                try {
                    parsed.push_back({fmt::format("move_window_{}", direction), text, parse_shortcut(text)});
                } catch (const ShortcutParseError& e) {
                    std::string message = fmt::format("Invalid shortcut '{}' for move_window: {}", text, e.what());
                    eprint(message);
                    throw CommandError(message);
                }
            }
            continue;
        }
        try {
            // The action name is the key of the bindings map; the action field inside the binding
            // is not consulted.
            parsed.push_back({name, binding.key, parse_shortcut(binding.key)});
        } catch (const ShortcutParseError& e) {
            std::string message = fmt::format("Invalid shortcut '{}' for action '{}': {}", binding.key, name, e.what());
            eprint(message);
            throw CommandError(message);
        }
    }

    // Comes before the registrations change: once the map is replaced, the release of a held key
    // may no longer match its mover, which would then keep running.
    stop_all_move_windows(ctx);
    // Has to run while the map still holds the old texts, and before registering, so that a hotkey
    // kept in the new configuration is free to be taken again.
    unregister_all_shortcuts(ctx);

    auto hotkeys = facility(ctx);
    std::map<std::string, std::string> registered;
    std::vector<ShortcutRegistrationFailure> failures;
    for (const auto& p : parsed) {
        try {
            if (!hotkeys) throw platform::HotkeyError(kNoFacility);
            hotkeys->register_hotkey(p.hotkey);
            eprint(fmt::format("Registered shortcut: {} -> {}", p.action, p.text));
            // Only accepted hotkeys enter the new map, so the query commands and handler do not
            // see failed ones.
            registered[p.action] = p.text;
        } catch (const platform::HotkeyError& e) {
            eprint(fmt::format("Failed to register {} shortcut: {}", p.action, e.what()));
            failures.push_back({p.action, p.text, e.what()});
        }
    }

    {
        // The finished map is moved in under the lock, so readers see the old set or the new one,
        // not a mixture.
        auto& reg = ctx.state.get<RegisteredShortcuts>();
        std::lock_guard lock(reg.mutex);
        reg.map = std::move(registered);
    }

    if (failures.empty()) return;
    if (ctx.windows.exists(kMainLabel)) {
        Json payload = Json::array();
        // Each failure travels as a three-element array in the order action, key, error.
        for (const auto& f : failures) payload.push_back(Json::array({f.action, f.key, f.error}));
        if (!ctx.events.emit("shortcut-registration-error", payload))
            eprint("Failed to emit shortcut registration error event: no window received the event");
    }
    throw CommandError("Some shortcuts could not be registered: " + format_shortcut_failures(failures));
}

// A held key may report repeated presses; the existing entry makes them no-ops, so a direction has
// one mover at a time. Different directions can run together, which gives diagonal movement.
void start_move_window(AppContext& ctx, const std::string& direction) {
    auto& state = ctx.state.get<MoveWindowState>();
    std::lock_guard lock(state.mutex);
    if (state.movers.count(direction) != 0) return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    AppContext* app = &ctx;
    // The lambda copies the flag before it is moved into the map. The entry is added last, so if
    // spawn throws, no stale entry blocks later starts.
    ctx.tasks.spawn([app, direction, stop](std::stop_token token) { move_window_mover_task(app, direction, stop, token); });
    state.movers.emplace(direction, std::move(stop));
}

// Erasing the entry lets the next press start a new mover at once with its own flag, even if the
// old one is still asleep. Reusing the flag could bring the old mover back to life. A release
// without a mover does nothing.
void stop_move_window(AppContext& ctx, const std::string& direction) {
    auto& state = ctx.state.get<MoveWindowState>();
    std::lock_guard lock(state.mutex);
    auto it = state.movers.find(direction);
    if (it == state.movers.end()) return;
    // This copy keeps the flag alive past the erase, which drops the map's reference.
    auto stop = it->second;
    state.movers.erase(it);
    stop->store(true);
}

void stop_all_move_windows(AppContext& ctx) {
    auto& state = ctx.state.get<MoveWindowState>();
    std::lock_guard lock(state.mutex);
    auto movers = std::move(state.movers);
    // A moved-from map is valid but its contents are unspecified, so it is cleared explicitly.
    state.movers.clear();
    // Signals without waiting: a mover already past its check may still make one more step.
    for (auto& [direction, stop] : movers) stop->store(true);
}

// Reads the current position on each step, so movement from elsewhere is kept. A failure is logged
// and skipped, and a running mover simply tries again at its next step.
void move_main_window_step(AppContext& ctx, const std::string& direction) {
    auto& windows = ctx.windows;
    if (!windows.exists(kMainLabel)) {
        eprint("Main window not found");
        return;
    }
    PhysicalPosition pos;
    try {
        pos = windows.outer_position(kMainLabel);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to get window position: {}", e.what()));
        return;
    }
    // Screen y grows downwards, so "up" subtracts: from (100, 50) the window goes to (100, 38).
    // The result is not clamped to the screen.
    if (direction == "up")
        pos.y -= kMoveStepPixels;
    else if (direction == "down")
        pos.y += kMoveStepPixels;
    else if (direction == "left")
        pos.x -= kMoveStepPixels;
    else if (direction == "right")
        pos.x += kMoveStepPixels;
    else {
        eprint(fmt::format("Invalid direction: {}", direction));
        return;
    }
    try {
        windows.set_outer_position(kMainLabel, pos);
    } catch (const std::exception& e) {
        eprint(fmt::format("Failed to set window position: {}", e.what()));
    }
}

// The handlers that use state capture a plain pointer to ctx, which must outlive the command
// table.
void register_commands(AppContext& ctx) {
    AppContext* app = &ctx;
    ctx.commands.add("update_shortcuts", CommandMode::Sync, [app](const Invocation& inv) -> Json {
        update_shortcuts(*app, inv.args.required<ShortcutsConfig>("config"));
        return nullptr;
    });
    ctx.commands.add("validate_shortcut_key", CommandMode::Sync, [](const Invocation& inv) -> Json {
        auto key = inv.args.required<std::string>("key");
        try {
            // Validates a complete shortcut, so a modifiers-only text such as "ctrl+alt" gives
            // false even though move_window accepts it as its key.
            parse_shortcut(key);
            return true;
        } catch (const ShortcutParseError& e) {
            eprint(fmt::format("Invalid shortcut '{}': {}", key, e.what()));
            return false;
        }
    });
    ctx.commands.add("get_registered_shortcuts", CommandMode::Sync, [app](const Invocation&) -> Json {
        auto& reg = app->state.get<RegisteredShortcuts>();
        std::lock_guard lock(reg.mutex);
        Json out = Json::object();
        // The move_window binding appears here as its separate direction entries, not under its
        // configured name.
        for (const auto& [action, text] : reg.map) out[action] = text;
        return out;
    });
    ctx.commands.add("check_shortcuts_registered", CommandMode::Sync, [app](const Invocation&) -> Json {
        auto& reg = app->state.get<RegisteredShortcuts>();
        std::lock_guard lock(reg.mutex);
        // One successful registration is enough for true, even if others failed.
        return !reg.map.empty();
    });
}

}  // namespace quorvel::shortcuts
