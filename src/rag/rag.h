#pragma once
// The knowledge base: the wiki folder (pick, list, read, watch), the local
// embedding model, the user's embeddings provider and similarity search.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/args.h"
#include "bridge/task_runtime.h"
#include "platform/folder_watcher.h"
#include "rag/local_embedder.h"
#include "rag/provider_embeddings.h"
#include "rag/wiki_watch.h"

namespace quorvel {
struct AppContext;
}

namespace quorvel::rag {

// The module's process-wide objects: LOCAL_EMBEDDER with EMBEDDING_CACHE_DIR,
// and WIKI_WATCHER.
struct RagState {
    RagState(EventBus& events, platform::FolderWatcherFactory watchers) : watch(events, std::move(watchers)) {}
    LocalEmbedder embedder;
    WikiWatch watch;
};

struct LocalEmbeddingsRequest {
    std::vector<std::string> texts;
};

void register_state(AppContext& ctx, platform::FolderWatcherFactory watchers = platform::create_folder_watcher);

// search_similar_embeddings; pick_wiki_folder, pick_wiki_markdown_files,
// list_wiki_folder_paths, scan_wiki_folder, read_wiki_files,
// read_wiki_files_absolute; start_wiki_folder_watch, stop_wiki_folder_watch;
// ensure_local_embedding_model, create_local_embeddings;
// create_openai_embeddings.
void register_commands(AppContext& ctx);

// Start-up's embedding step: stores the cache folder and starts the
// background warm-up (download, load, one embedding), not waited for; a
// failure is written to standard error.
void set_embedding_cache_dir(AppContext& ctx, const std::filesystem::path& folder);
TaskHandle embedding_download_task(AppContext& ctx, const std::filesystem::path& folder);

// At exit: ends downloads in progress and the folder watch.
void shutdown(AppContext& ctx);

// The shell's one line: state and commands, and the start-up and exit hooks
// (an exit hook already set still runs, after this module's).
void wire(AppContext& ctx, std::function<void(AppContext&, const std::filesystem::path&)>& embedding_warmup_hook,
          std::function<void(AppContext&)>& exit_hook);

}  // namespace quorvel::rag

namespace quorvel {

template <>
struct ArgReader<rag::LocalEmbeddingsRequest> {
    static rag::LocalEmbeddingsRequest read(const Json& v) {
        return rag::LocalEmbeddingsRequest{record_field<std::vector<std::string>>(v, "texts")};
    }
};
template <>
struct ArgReader<rag::CreateEmbeddingsRequest> {
    static rag::CreateEmbeddingsRequest read(const Json& v) { return rag::read_create_embeddings_request(v); }
};

}  // namespace quorvel
