/*
 * Loads a sentence model on first need, fetching model files that are missing, and turns texts
 * into vectors with it. init(), prefetch() and embed() take the model lock and pass it to load(),
 * which does nothing once a model is there. The folder has a mutex of its own, so it can be read
 * or changed while a long download holds the model lock.
 */
#include "rag/local_embedder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "rag/model_download.h"

namespace quorvel::rag {

namespace fs = std::filesystem;

namespace {

// Stops when either the caller or the embedder's own cancel fires.
class EitherStop {
public:
    EitherStop(std::stop_token a, std::stop_token b)
        : a_(a, [this] { source_.request_stop(); }), b_(b, [this] { source_.request_stop(); }) {}
    std::stop_token token() const { return source_.get_token(); }

private:
    // Declared first so that it exists before either callback can run, which happens inside the
    // constructor when a token is already stopped, and is destroyed after both are unregistered.
    std::stop_source source_;
    std::stop_callback<std::function<void()>> a_;
    std::stop_callback<std::function<void()>> b_;
};

void create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw CommandError("Failed to create embedding cache dir: " + ec.message());
}

}  // namespace

// A relative XDG_CACHE_HOME is ignored. With HOME=/home/u the base is /home/u/.cache; with HOME
// unset or empty it is /tmp/.cache.
fs::path default_embedding_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".cache";
    }
    return base / kAppIdentifier / "embedding-models";
}

LocalEmbedder::LocalEmbedder() = default;
LocalEmbedder::~LocalEmbedder() = default;

void LocalEmbedder::set_cache_dir(const fs::path& folder) {
    try {
        std::lock_guard lock(dir_mutex_);
        dir_ = folder;
    } catch (const std::system_error&) {
        // An unusable lock drops the folder without a message.
    }
}

fs::path LocalEmbedder::cache_dir() const {
    try {
        std::lock_guard lock(dir_mutex_);
        if (dir_) return *dir_;
    } catch (const std::system_error&) {
    }
    return default_embedding_cache_dir();
}

LocalEmbedder::Guard LocalEmbedder::lock() {
    try {
        return Guard(model_mutex_);
    } catch (const std::system_error& e) {
        throw CommandError(std::string("Local embedder lock failed: ") + e.what());
    }
}

// Waits for the model lock, so it can take as long as a download running in another call.
bool LocalEmbedder::loaded() {
    Guard held = lock();
    return model_ != nullptr;
}

// The unnamed Guard makes the caller show that it holds the model lock. model_ is set only after
// the fetch and the constructor succeed, so a failed try leaves it null and the next call tries
// again.
void LocalEmbedder::load(const Guard&, std::stop_token stop) {
    if (model_) return;
    const fs::path folder = cache_dir();
    try {
        EitherStop either(stop, cancel_.get_token());
        fetch_missing_model_files(folder, model_base_url(), either.token());
        model_ = std::make_unique<SentenceModel>(folder, threads_);
    } catch (const std::exception& e) {
        throw CommandError(std::string("Failed to load local embedding model: ") + e.what());
    }
}

void LocalEmbedder::init(std::stop_token stop) {
    create_folder(cache_dir());
    Guard held = lock();
    load(held, stop);
}

void LocalEmbedder::prefetch(const fs::path& folder, std::stop_token stop) {
    create_folder(folder);
    set_cache_dir(folder);
    Guard held = lock();
    load(held, stop);
    if (!model_) throw CommandError("Local embedding model is unavailable");
    // Runs one throwaway text to show that the loaded model works; if that fails, the model stays
    // loaded.
    try {
        (void)model_->embed({"prefetch"});
    } catch (const std::exception& e) {
        throw CommandError(std::string("Prefetch embedding failed: ") + e.what());
    }
}

// The lock is held through the embedding, so calls run one after another. `stop` reaches only the
// loading step; the embedding itself gets no token.
std::vector<std::vector<float>> LocalEmbedder::embed(const std::vector<std::string>& texts, std::stop_token stop) {
    Guard held = lock();
    load(held, stop);
    if (!model_) throw CommandError("Local embedding model is unavailable");
    try {
        return model_->embed(texts);
    } catch (const std::exception& e) {
        throw CommandError(std::string("Local embedding failed: ") + e.what());
    }
}

}  // namespace quorvel::rag
