#pragma once
// The process's local embedding model: one slot behind one lock, filled by
// the first successful load (downloading the files the cache folder lacks)
// and kept until the process ends; every load and every use holds the lock.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "rag/sentence_model.h"

namespace quorvel::rag {

// The cache folder used while none has been set.
std::filesystem::path default_embedding_cache_dir();

class LocalEmbedder {
public:
    LocalEmbedder();
    ~LocalEmbedder();

    // EMBEDDING_CACHE_DIR.
    void set_cache_dir(const std::filesystem::path& folder);
    std::filesystem::path cache_dir() const;

    // ensure_local_embedding_model's job: creates the cache folder, then
    // loads the model if it is not loaded. The three jobs throw CommandError
    // with the commands' error texts.
    void init(std::stop_token stop = {});
    // The start-up warm-up: sets the folder, loads, embeds one text.
    void prefetch(const std::filesystem::path& folder, std::stop_token stop = {});
    // create_local_embeddings' job: loads when needed and embeds the texts.
    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop = {});

    // Ends downloads in progress (at exit).
    void cancel_downloads() { cancel_.request_stop(); }
    bool loaded();
    // Inference threads of a model loaded from now on.
    void set_threads(int threads) { threads_ = threads; }

private:
    using Guard = std::unique_lock<std::mutex>;
    Guard lock();                                  // "Local embedder lock failed: {}"
    void load(const Guard& held, std::stop_token stop);  // "Failed to load local embedding model: {}"

    std::mutex model_mutex_;  // LOCAL_EMBEDDER
    std::unique_ptr<SentenceModel> model_;
    mutable std::mutex dir_mutex_;  // EMBEDDING_CACHE_DIR
    std::optional<std::filesystem::path> dir_;
    std::stop_source cancel_;
    int threads_ = default_inference_threads();
};

}  // namespace quorvel::rag
