#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel {
struct AppContext;
}

namespace quorvel::shell {

inline constexpr const char* kEmbeddingCacheFolder = "embedding-models";

// A start-up failure that ends the process; the message is printed.
class FatalStartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the modules contribute to start-up. Every hook is optional: a module
// that is not built simply leaves its hook empty.
struct StartupHooks {
    // Opens and migrates the application database before any window exists.
    std::function<std::optional<std::string>(AppContext&)> preload_database;
    // Hands the embedding cache folder to the knowledge base and starts the
    // background model warm-up (not waited for).
    std::function<void(AppContext&, const std::filesystem::path&)> start_embedding_warmup;
    // Start with the desktop session; throws on failure (start-up goes on).
    std::function<void(AppContext&)> start_autostart;
    // Global shortcuts; throws on failure (start-up ends).
    std::function<void(AppContext&)> start_global_shortcuts;
    // The shortcut module's setup step (registers nothing).
    std::function<void(AppContext&)> shortcuts_setup;
    // Applies the initial capture-protection flag to every window; returns
    // the error text on failure.
    std::function<std::optional<std::string>(AppContext&, bool)> apply_initial_stealth;
    // Runs when the process is about to end.
    std::function<void(AppContext&)> on_exit;
};

// The one-time setup step, run once the overlay exists and before any window
// can send a command. Throws FatalStartupError for the failures that end the
// process; every other failure is written to standard error and skipped.
void app_setup(AppContext& ctx, bool initial_stealth, const StartupHooks& hooks);

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. Throws
// FatalStartupError("unable to create thread with 8MiB stack") when the
// thread cannot start; an exception inside `fn` is passed on.
void run_on_large_stack(const std::function<void()>& fn);

}  // namespace quorvel::shell
