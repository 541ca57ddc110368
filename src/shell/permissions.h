#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

// Who may call a shell plugin command ("plugin:{plugin}|{command}").
// Every grant applies to the app's own pages only.
struct Grant {
    std::vector<std::string> windows;  // label patterns; "*" matches any run
};

// Glob over the whole label.
bool label_matches(std::string_view pattern, std::string_view label);

class PermissionTable {
public:
    // The application's table: "main" and "dashboard" get every command,
    // "capture-overlay-*" the shell-core queries except window dragging.
    static const PermissionTable& app();

    // Empty text when the call may run; otherwise the refusal text
    // "Command {key} not allowed by ACL". Names without the "plugin:" prefix
    // are the application's own commands and are never checked.
    std::string check(std::string_view command, std::string_view window_label, bool from_app_page) const;

    bool is_permitted(std::string_view command, std::string_view window_label, bool from_app_page) const {
        return check(command, window_label, from_app_page).empty();
    }

    std::size_t size() const { return keys_.size(); }
    const std::vector<std::string>& keys() const { return keys_; }

private:
    PermissionTable();
    std::vector<std::string> keys_;
    std::vector<std::vector<Grant>> grants_;  // parallel to keys_, sorted by key
};

}  // namespace quorvel::shell
