/*
 * Registers the commands through which the page controls autostart, opens links and folders, and
 * writes to the log. Handlers read and check their arguments, call a helper and report a problem
 * as a CommandError. A link passes refuse_chosen_program() and check_openable_url() before
 * open_target() hands it to the opener. The autostart handlers share one Autostart and the opening
 * handlers one opener, held by shared pointers that keep them alive as long as the handlers exist.
 */
#include "plugins/plugins.h"

#include <fmt/format.h>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "bridge/command_error.h"

namespace quorvel::plugins {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWebviewLogTarget = "webview";

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void refuse_chosen_program(const Invocation& inv) {
    // Starting a program named by the page is not offered: only the
    // desktop's default handler opens things.
    if (inv.args.optional<std::string>("with"))
        throw CommandError("Opening with a chosen program is not supported; the default handler is used");
}

// Callers see a CommandError instead of the platform's OpenError; `what` names the kind of target
// in its message.
void open_target(platform::Opener& opener, const std::string& target, const char* what) {
    try {
        opener.open(target);
    } catch (const platform::OpenError& e) {
        throw CommandError(fmt::format("Failed to open {}: {}", what, e.what()));
    }
}

// An unknown config folder becomes an empty entry path rather than a failure, so registration goes
// on and require_entry() refuses later, when enable or disable is called.
Autostart default_autostart() {
    auto entry = autostart_entry_path();
    return Autostart(entry.value_or(fs::path()), current_executable());
}

void require_entry(const Autostart& autostart, const char* action) {
    if (autostart.entry().empty())
        throw CommandError(fmt::format("Failed to {} autostart: cannot find the user's config folder (HOME is not set)",
                                       action));
}

}  // namespace

void check_openable_url(std::string_view url) {
    // unsigned char keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative and
    // being refused.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) throw CommandError("Failed to open URL: the URL contains control characters");
    auto colon = url.find(':');
    // Without a colon the scheme stays empty, matches neither case below and is refused.
    std::string scheme = colon == std::string_view::npos ? std::string() : lower_ascii(url.substr(0, colon));
    auto rest = colon == std::string_view::npos ? std::string_view() : url.substr(colon + 1);
    bool allowed = false;
    if (scheme == "mailto" || scheme == "tel") {
        allowed = !rest.empty();
    } else if (scheme == "http" || scheme == "https") {
        // "//" and a host name.
        if (rest.size() > 2 && rest.substr(0, 2) == "//") {
            // The search starts behind the slashes and the count is relative to them. In
            // //u@h:80/x the next slash is at 8, so the 6 characters u@h:80 are taken. When
            // nothing is found, npos - 2 is still a huge count, which substr cuts off at the end.
            auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
            // The last @ ends the user part: u@h:80 leaves h:80 as the host. //u@/ leaves nothing
            // and //:80 starts with the port, so both are refused.
            auto at = authority.rfind('@');
            auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
            allowed = !host.empty() && host.front() != ':';
        }
    }
    if (!allowed)
        throw CommandError(fmt::format(
            "Failed to open URL: {} is not allowed; only http, https, mailto and tel links can be opened", url));
}

void register_commands(AppContext& ctx) {
    register_commands(ctx, PluginOptions{platform::default_opener(), std::nullopt});
}

void register_commands(AppContext& ctx, PluginOptions options) {
    auto opener = options.opener ? options.opener : platform::default_opener();
    auto autostart = std::make_shared<Autostart>(options.autostart ? *options.autostart : default_autostart());

    ctx.commands.add("plugin:autostart|enable", CommandMode::Sync, [autostart](const Invocation&) -> Json {
        require_entry(*autostart, "enable");
        autostart->enable();
        return nullptr;
    });
    ctx.commands.add("plugin:autostart|disable", CommandMode::Sync, [autostart](const Invocation&) -> Json {
        require_entry(*autostart, "disable");
        autostart->disable();
        return nullptr;
    });
    ctx.commands.add("plugin:autostart|is_enabled", CommandMode::Sync, [autostart](const Invocation&) -> Json {
        // Without a config folder the answer is false, not an error as for the other two commands.
        return !autostart->entry().empty() && autostart->is_enabled();
    });

    ctx.commands.add("plugin:opener|open_url", CommandMode::Async, [opener](const Invocation& inv) -> Json {
        auto url = inv.args.required<std::string>("url");
        refuse_chosen_program(inv);
        check_openable_url(url);
        open_target(*opener, url, "URL");
        return nullptr;
    });
    ctx.commands.add("plugin:shell|open", CommandMode::Async, [opener](const Invocation& inv) -> Json {
        auto path = inv.args.required<std::string>("path");
        refuse_chosen_program(inv);
        // The argument is called path but has to be a link as well: /tmp/x has no scheme and is
        // refused.
        check_openable_url(path);
        open_target(*opener, path, "URL");
        return nullptr;
    });
    ctx.commands.add("plugin:opener|reveal_item_in_dir", CommandMode::Async, [opener](const Invocation& inv) -> Json {
        std::vector<std::string> paths;
        if (auto one = inv.args.optional<std::string>("path")) paths.push_back(*one);
        if (auto many = inv.args.optional<std::vector<std::string>>("paths"))
            paths.insert(paths.end(), many->begin(), many->end());
        if (paths.empty()) throw CommandError("Failed to reveal item: no path given");
        // Checks every path before the first folder is opened, so one bad path in the list means
        // nothing is opened.
        for (const auto& p : paths) {
            fs::path item(p);
            std::error_code ec;
            if (!item.is_absolute()) throw CommandError(fmt::format("Failed to reveal {}: the path is not absolute", p));
            if (!fs::exists(item, ec)) throw CommandError(fmt::format("Failed to reveal {}: no such file or folder", p));
        }
        // The folder that holds each item; xdg-open cannot select the item itself.
        for (const auto& p : paths) {
            fs::path folder = fs::path(p).lexically_normal();
            // After a trailing slash there is no filename, and the first parent_path() only drops
            // that slash. So /a/b/c gives /a/b, /a/b/ gives /a, and the root gives itself.
            if (folder.has_filename()) folder = folder.parent_path();
            else folder = folder.parent_path().parent_path();
            if (folder.empty()) folder = "/";
            open_target(*opener, folder.string(), "folder");
        }
        return nullptr;
    });

    ctx.commands.add("plugin:log|log", CommandMode::Sync, [](const Invocation& inv) -> Json {
        auto level = inv.args.required<int>("level");
        auto message = inv.args.required<std::string>("message");
        app_log::Level lvl;
        // A number outside 1 to 5 throws, so lvl is set whenever the code below reads it.
        switch (level) {
            case 1: lvl = app_log::Level::trace; break;
            case 2: lvl = app_log::Level::debug; break;
            case 3: lvl = app_log::Level::info; break;
            case 4: lvl = app_log::Level::warn; break;
            case 5: lvl = app_log::Level::err; break;
            default: throw CommandError(fmt::format("Failed to log: unknown level {}", level));
        }
        log_target(kWebviewLogTarget, lvl, message);
        return nullptr;
    });
}

}  // namespace quorvel::plugins
