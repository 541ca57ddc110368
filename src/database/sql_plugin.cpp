/*
 * Keeps the open SQLite connections in a table keyed by url and owning window, and offers them to
 * the windows as commands. A handler reads its arguments, passes the calling window as the owner,
 * and SqlPlugin finds that window's connection and hands it the statement. A url's migration list
 * has to be set before its load, because a connection that is already open is returned without
 * migrating again. load_mutex_ is taken before mutex_, and mutex_ guards only the two maps, so
 * statements and migrations run without it.
 */
#include "database/sql_plugin.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "app/app_context.h"
#include "bridge/command_error.h"

namespace quorvel::database {

SqlPlugin::SqlPlugin(std::filesystem::path data_dir, ConnectionOptions options)
    : data_dir_(std::move(data_dir)), options_(options) {}

SqlPlugin::~SqlPlugin() { close_all(); }

void SqlPlugin::set_migrations(const std::string& url, std::span<const Migration> list) {
    std::lock_guard lock(mutex_);
    // Only the span is stored, so the array it points to must outlive the plugin. A second call
    // for the same url replaces the list for later loads.
    migrations_[url] = list;
}

std::filesystem::path SqlPlugin::resolve(const std::string& url) const {
    constexpr std::string_view prefix = "sqlite:";
    auto invalid = [&] {
        return DatabaseError("Invalid database url " + url +
                             ": expected sqlite: followed by a file name inside the application data folder");
    };
    if (url.rfind(prefix, 0) != 0) throw invalid();
    std::filesystem::path relative(url.substr(prefix.size()));
    // is_absolute() alone is not enough on Windows: "C:x.db" has a root name and "\x.db" a root
    // directory, yet neither is absolute, and joining such a path can discard part or all of
    // data_dir_.
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        throw invalid();
    // Compares whole components: "a/../b.db" is refused even though it would stay inside the
    // folder, while "a..b.db" passes.
    for (const auto& part : relative)
        if (part == "..") throw invalid();
    // A url such as "sqlite:sub/" names a folder and leaves no file to open.
    if (relative.filename().empty()) throw invalid();
    return data_dir_ / relative;
}

std::string SqlPlugin::load(const std::string& url, const std::string& owner) {
    std::lock_guard load_lock(load_mutex_);
    // Tested under load_mutex_, so a second load of the same url and window waits for the first
    // and then finds its connection.
    if (is_loaded(url, owner)) return url;

    std::filesystem::path file = resolve(url);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The error code is tested and not the return value, which is also false when the folder
    // already exists.
    if (ec) throw DatabaseError("Failed to create app data directory: " + ec.message());

    std::shared_ptr<Connection> conn = Connection::open(file, options_);
    std::span<const Migration> list;
    {
        std::lock_guard lock(mutex_);
        auto it = migrations_.find(url);
        if (it != migrations_.end()) list = it->second;
    }
    if (!list.empty()) {
        try {
            MigrationOutcome outcome = conn->migrate(list);
            if (!outcome.applied.empty())
                spdlog::info("database: {} migrated from version {} to {}", url, outcome.from_version,
                             outcome.to_version);
        } catch (const DatabaseError& e) {
            // The connection is dropped: the next load tries the missing steps again.
            spdlog::error("database: {} could not be migrated: {}", url, e.what());
            throw;
        }
    }
    // The connection enters the table only after its migrations succeeded, so no statement can
    // reach one whose schema is behind.
    std::lock_guard lock(mutex_);
    connections_[{url, owner}] = std::move(conn);
    return url;
}

bool SqlPlugin::is_loaded(const std::string& url, const std::string& owner) const {
    std::lock_guard lock(mutex_);
    return connections_.count({url, owner}) != 0;
}

std::shared_ptr<Connection> SqlPlugin::connection(const std::string& url, const std::string& owner) const {
    std::lock_guard lock(mutex_);
    auto it = connections_.find({url, owner});
    if (it == connections_.end()) throw DatabaseError("Database " + url + " is not loaded");
    // The caller gets its own share of the connection, so a close() during a statement removes the
    // table entry but cannot destroy the connection under the running call.
    return it->second;
}

ExecResult SqlPlugin::execute(const std::string& url, const std::string& sql, const Json& values,
                              const std::string& owner) {
    return connection(url, owner)->execute(sql, values);
}

Json SqlPlugin::select(const std::string& url, const std::string& sql, const Json& values, const std::string& owner) {
    return connection(url, owner)->select(sql, values);
}

std::string SqlPlugin::select_text(const std::string& url, const std::string& sql, const Json& values,
                                   const std::string& owner) {
    return connection(url, owner)->select_text(sql, values);
}

bool SqlPlugin::close(const std::optional<std::string>& url, const std::string& owner) {
    // Declared outside the locked block so that the connections are released after mutex_ is free;
    // finishing queued statements would otherwise hold up every other window's lookup.
    std::vector<std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Without a url, each connection of this owner matches; other windows' connections to
            // the same file stay open.
            if (it->first.second == owner && (!url || it->first.first == *url)) {
                closing.push_back(std::move(it->second));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each connection finishes its queued statements and closes when its
    // last user lets go.
    return !closing.empty();
}

void SqlPlugin::close_all() {
    // Declared before the lock, so it is destroyed after the lock is released and the connections
    // close outside mutex_.
    std::map<Key, std::shared_ptr<Connection>> closing;
    std::lock_guard lock(mutex_);
    closing.swap(connections_);
}

void register_state(AppContext& ctx) {
    if (ctx.state.has<SqlPlugin>()) return;
    auto& plugin = ctx.state.manage<SqlPlugin>(ctx.paths.data_dir);
    plugin.set_migrations(kAppDatabaseUrl, app_migrations());
}

namespace {

// Turns a DatabaseError into the CommandError a command reports, keeping its text. Other
// exceptions pass through unchanged, including those from reading arguments, which happens before
// the guarded call.
template <class F>
auto guarded(F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const DatabaseError& e) {
        throw CommandError(e.what());
    }
}

// The arguments of "plugin:sql|execute" and "plugin:sql|select", read in this order.
struct Statement {
    std::string db;
    std::string query;
    Json values;
};

Statement statement_args(const Invocation& inv) {
    Statement s;
    s.db = inv.args.required<std::string>("db");
    s.query = inv.args.required<std::string>("query");
    auto values = inv.args.optional<std::vector<Json>>("values");
    // Absent values become an empty array, so a statement without parameters takes the same path
    // as one with them.
    s.values = values ? Json(std::move(*values)) : Json::array();
    return s;
}

}  // namespace

void register_commands(AppContext& ctx) {
    register_state(ctx);
    // The handlers below capture this reference, so the plugin must stay at the same address for
    // as long as the commands can run.
    SqlPlugin& plugin = ctx.state.get<SqlPlugin>();

    ctx.commands.add("plugin:sql|load", CommandMode::Async, [&plugin](const Invocation& inv) {
        auto db = inv.args.required<std::string>("db");
        return guarded([&] { return Json(plugin.load(db, inv.window)); });
    });
    ctx.commands.add("plugin:sql|execute", CommandMode::Async, [&plugin](const Invocation& inv) {
        Statement s = statement_args(inv);
        return guarded([&] {
            ExecResult r = plugin.execute(s.db, s.query, s.values, inv.window);
            return Json{{"rowsAffected", r.rows_affected}, {"lastInsertId", r.last_insert_id}};
        });
    });
    // A page takes the rows as text, written straight from the statement.
    ctx.commands.add(
        "plugin:sql|select", CommandMode::Async,
        [&plugin](const Invocation& inv) {
            Statement s = statement_args(inv);
            return guarded([&] { return plugin.select(s.db, s.query, s.values, inv.window); });
        },
        [&plugin](const Invocation& inv) {
            Statement s = statement_args(inv);
            return guarded([&] { return plugin.select_text(s.db, s.query, s.values, inv.window); });
        });
    ctx.commands.add("plugin:sql|close", CommandMode::Async, [&plugin](const Invocation& inv) {
        auto db = inv.args.optional<std::string>("db");
        // Without "db" this closes all of the calling window's connections. A url that is not open
        // gives false, not an error.
        return Json(plugin.close(db, inv.window));
    });
}

std::optional<std::string> preload_app_database(AppContext& ctx) {
    register_state(ctx);
    try {
        // Loads under the default owner, so a window with a name of its own still has to load its
        // own connection.
        ctx.state.get<SqlPlugin>().load(kAppDatabaseUrl);
        // An empty optional means success; the catch below takes every std::exception, not just
        // DatabaseError, so such a failure to open does not end start-up here.
        return std::nullopt;
    } catch (const std::exception& e) {
        spdlog::error("database: failed to open {}: {}", kAppDatabaseUrl, e.what());
        return std::string(e.what());
    }
}

}  // namespace quorvel::database
