/*
 * Decides whether a window may run a plugin command, from two fixed lists of plugins and their
 * commands. The constructor turns the lists into sorted keys with the label patterns allowed for
 * each, and check() finds a key by binary search and tries its patterns with label_matches(). The
 * table does not change after construction. A plugin command that is in neither list is refused.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <map>

namespace quorvel::shell {

// A mismatch after a "*" lets that star take one more character and tries again. With "a*bc"
// against "abbc" the star first takes nothing, "c" fails against the second "b", the star then
// takes one "b" and the rest matches. Without a star the first mismatch ends the search, so "main"
// does not match "main2".
bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with backtracking over the last "*".
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern characters left over here have nothing to match. Trailing stars were skipped above
    // since "*" also matches an empty run.
    return p == pattern.size();
}

namespace {

struct Namespace {
    const char* plugin;
    std::vector<const char*> commands;
};

// Queries and helpers of the shell core, granted to every window kind.
const std::vector<Namespace>& core_namespaces() {
    static const std::vector<Namespace> list = {
        {"app", {"bundle_type", "identifier", "name", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
          "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
          "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "scale_factor", "theme", "title"}},
    };
    return list;
}

// Plugins for the app's two own windows only.
const std::vector<Namespace>& window_plugins() {
    // Dragging stands here and not in the core "window" list, which is what withholds it from the
    // selection layers.
    static const std::vector<Namespace> list = {
        {"window", {"start_dragging"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"global-shortcut", {"is_registered", "register", "unregister"}},
        {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
        {"keychain", {"get_item", "remove_item", "save_item"}},
        {"log", {"log"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"posthog", {"alias", "capture", "get_config", "get_distinct_id", "identify", "reset"}},
        {"shell", {"open"}},
        {"sql", {"close", "execute", "load", "select"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
    };
    return list;
}

// Has to produce the same spelling that callers pass to check(): "window" and "theme" give
// "plugin:window|theme".
std::string key_of(const char* plugin, const char* command) {
    return std::string("plugin:") + plugin + "|" + command;
}

}  // namespace

PermissionTable::PermissionTable() {
    // An ordered map, because check() needs keys_ sorted for its binary search. Should both lists
    // name one command, its grants add up under a single key.
    std::map<std::string, std::vector<Grant>> table;
    const Grant app_windows{{"main", "dashboard"}};
    const Grant selection_layers{{"capture-overlay-*"}};
    for (const auto& ns : core_namespaces())
        for (const char* c : ns.commands) {
            auto& grants = table[key_of(ns.plugin, c)];
            grants.push_back(app_windows);
            grants.push_back(selection_layers);
        }
    for (const auto& ns : window_plugins())
        for (const char* c : ns.commands) table[key_of(ns.plugin, c)].push_back(app_windows);
    for (auto& [key, grants] : table) {
        // Both vectors grow in the same step, so a position in keys_ is also the position of its
        // grants.
        keys_.push_back(key);
        grants_.push_back(std::move(grants));
    }
}

const PermissionTable& PermissionTable::app() {
    static const PermissionTable table;
    return table;
}

std::string PermissionTable::check(std::string_view command, std::string_view label, bool from_app_page) const {
    // A name shorter than seven characters yields a shorter piece and simply compares unequal, so
    // it passes as one of the application's own commands.
    if (command.substr(0, 7) != "plugin:") return {};
    std::string refusal = "Command " + std::string(command) + " not allowed by ACL";
    if (!from_app_page) return refusal;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), command);
    // lower_bound() gives the first key not less than the command, which may be a different one,
    // hence the comparison.
    if (it == keys_.end() || *it != command) return refusal;
    for (const Grant& g : grants_[static_cast<std::size_t>(it - keys_.begin())])
        for (const auto& pattern : g.windows)
            if (label_matches(pattern, label)) return {};
    return refusal;
}

}  // namespace quorvel::shell
