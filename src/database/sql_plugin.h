#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "bridge/json.h"
#include "database/connection.h"
#include "database/migrations.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::database {

// The application database as the windows name it.
inline constexpr const char* kAppDatabaseUrl = "sqlite:quorvel.db";
inline constexpr const char* kAppDatabaseFile = "quorvel.db";

// The SQL service behind the "plugin:sql|..." commands: named connections
// ("sqlite:<file>", the file inside the application data folder), shared by
// every window, each with its own worker thread. Loading a connection that has
// a migration list brings its schema up to date first.
class SqlPlugin {
public:
    explicit SqlPlugin(std::filesystem::path data_dir, ConnectionOptions options = {});
    ~SqlPlugin();

    void set_migrations(const std::string& url, std::span<const Migration> list);

    // Opens the connection of `owner` (a window) to `url` unless it is open
    // already, bringing the file to the latest version first; returns the connection
    // key the other calls take (the url itself). Each window has its own
    // connection, so one window's transaction never takes in another
    // window's statements.
    std::string load(const std::string& url, const std::string& owner = {});
    ExecResult execute(const std::string& url, const std::string& sql, const Json& values,
                       const std::string& owner = {});
    Json select(const std::string& url, const std::string& sql, const Json& values, const std::string& owner = {});
    // The rows of select() as their JSON text, written without building them.
    std::string select_text(const std::string& url, const std::string& sql, const Json& values,
                            const std::string& owner = {});
    // Closes one connection of `owner`, or every one of its connections when
    // `url` is empty. Statements already queued finish first. True when
    // something was closed.
    bool close(const std::optional<std::string>& url, const std::string& owner = {});
    // Closes every connection of every owner.
    void close_all();

    bool is_loaded(const std::string& url, const std::string& owner = {}) const;
    // The file a connection url names; throws DatabaseError for a url that is
    // not "sqlite:" followed by a relative path inside the data folder.
    std::filesystem::path resolve(const std::string& url) const;

private:
    using Key = std::pair<std::string, std::string>;  // url, owner
    std::shared_ptr<Connection> connection(const std::string& url, const std::string& owner) const;

    std::filesystem::path data_dir_;
    ConnectionOptions options_;
    std::mutex load_mutex_;  // one load at a time, so a url is opened once
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Connection>> connections_;
    std::map<std::string, std::span<const Migration>> migrations_;
};

// Registers the SqlPlugin with the application's migration list for
// "sqlite:quorvel.db" (idempotent).
void register_state(AppContext& ctx);

// Adds "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select" and
// "plugin:sql|close" (registers the state first when needed).
void register_commands(AppContext& ctx);

// Start-up: opens "sqlite:quorvel.db" in the data folder and applies the
// missing migrations before any window can query. On failure the error is
// logged and returned; the file stays at its last good version.
std::optional<std::string> preload_app_database(AppContext& ctx);

}  // namespace quorvel::database
