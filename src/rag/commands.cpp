/*
 * Connects similarity search, the wiki folder, the local embedding model and the provider's
 * embeddings to the application's command table. Handlers turn arguments into calls and results
 * into JSON; those that need the shared RagState look it up at the moment they run. Work on the
 * local model goes through on_blocking_pool(), which brings the result or the error back to the
 * waiting caller. wire() ties it together: state first, then commands, then the hooks for model
 * warm-up and exit.
 */
#include <cstdio>
#include <future>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "rag/rag.h"
#include "rag/search_request.h"
#include "rag/similarity.h"
#include "rag/wiki_files.h"

namespace quorvel::rag {

namespace {

RagState& state(AppContext& ctx) { return ctx.state.get<RagState>(); }

// A blocking job that ended abnormally (not with its own error text).
class AbnormalEnd : public CommandError {
public:
    using CommandError::CommandError;
};

// Runs `job` on the blocking pool and waits for it. A CommandError of the job
// is the answer; any other failure is an abnormal end, reported as
// `abnormal` followed by its text.
template <class Job>
auto on_blocking_pool(AppContext& ctx, Job job, const std::string& abnormal) -> decltype(job(std::stop_token{})) {
    using Result = decltype(job(std::stop_token{}));
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // Whatever the job throws is stored in the promise and thrown again by get() in the waiting
    // caller, so it does not escape into the pool.
    ctx.tasks.spawn_blocking([promise, job = std::move(job)](std::stop_token stop) mutable {
        try {
            // For a void result set_value() takes no argument, so the two cases need separate
            // code.
            if constexpr (std::is_void_v<Result>) {
                job(stop);
                promise->set_value();
            } else {
                promise->set_value(job(stop));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        // Blocks the calling thread until the job is done. A CommandError passes on unchanged,
        // with the job's own wording. Another exception with the text x, under the prefix
        // "Embedding task failed: ", arrives as "Embedding task failed: x".
        return future.get();
    } catch (const CommandError&) {
        throw;
    } catch (const std::exception& e) {
        throw AbnormalEnd(abnormal + e.what());
    } catch (...) {
        throw AbnormalEnd(abnormal + "the job ended abnormally");
    }
}

Json vectors_json(const std::vector<std::vector<float>>& vectors) {
    Json out = Json::array();
    for (const auto& v : vectors) {
        Json row = Json::array();
        // Widening keeps the float's exact value, so 0.1f becomes about 0.1000000015, not 0.1.
        for (float x : v) row.push_back(static_cast<double>(x));
        out.push_back(std::move(row));
    }
    return out;
}

Json strings_json(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

}  // namespace

// Has to run before the first command or hook that calls state(), which looks up the object made
// here.
void register_state(AppContext& ctx, platform::FolderWatcherFactory watchers) {
    ctx.state.manage<RagState>(ctx.events, std::move(watchers));
}

void register_commands(AppContext& ctx) {
    // Handlers keep this bare pointer, so ctx must stay in place for as long as they can be
    // called.
    AppContext* c = &ctx;
    CommandTable& commands = ctx.commands;

    // Gets the raw argument text, where the other handlers get parsed arguments;
    // read_search_arguments() does the reading.
    commands.add_text(kSearchCommand, CommandMode::Sync, [](TextInvocation& inv) {
        return to_json(search_similar(read_search_arguments(inv.args_text)));
    });

    // The wiki folder.
    commands.add("pick_wiki_folder", CommandMode::Sync, [c](const Invocation&) -> Json {
        auto folder = c->windows.pick_folder("Choose wiki folder");
        return folder ? Json(*folder) : Json(nullptr);
    });
    commands.add("pick_wiki_markdown_files", CommandMode::Sync, [c](const Invocation&) {
        return strings_json(c->windows.pick_files("Choose markdown files", {"Markdown", {"md", "markdown"}}));
    });
    commands.add("list_wiki_folder_paths", CommandMode::Sync, [](const Invocation& inv) {
        return strings_json(list_wiki_folder_paths(inv.args.required<std::string>("path")));
    });
    commands.add("scan_wiki_folder", CommandMode::Sync, [](const Invocation& inv) {
        return to_json(scan_wiki_folder(inv.args.required<std::string>("path")));
    });
    commands.add("read_wiki_files", CommandMode::Sync, [](const Invocation& inv) {
        auto path = inv.args.required<std::string>("path");
        auto relative = inv.args.required<std::vector<std::string>>("relativePaths");
        return to_json(read_wiki_files(path, relative));
    });
    commands.add("read_wiki_files_absolute", CommandMode::Sync, [](const Invocation& inv) {
        return to_json(read_wiki_files_absolute(inv.args.required<std::vector<std::string>>("paths")));
    });
    commands.add("start_wiki_folder_watch", CommandMode::Sync, [c](const Invocation& inv) -> Json {
        state(*c).watch.start(inv.args.required<std::string>("path"));
        return nullptr;
    });
    commands.add("stop_wiki_folder_watch", CommandMode::Sync, [c](const Invocation&) -> Json {
        state(*c).watch.stop();
        return nullptr;
    });

    // The local model.
    commands.add("ensure_local_embedding_model", CommandMode::Async, [c](const Invocation&) -> Json {
        LocalEmbedder& embedder = state(*c).embedder;
        on_blocking_pool(*c, [&embedder](std::stop_token stop) { embedder.init(stop); },
                         "Embedding model download task failed: ");
        return nullptr;
    });
    commands.add("create_local_embeddings", CommandMode::Async, [c](const Invocation& inv) -> Json {
        auto request = inv.args.required<LocalEmbeddingsRequest>("request");
        // Answers before the embedder is touched, so an empty request neither loads nor downloads
        // the model.
        if (request.texts.empty()) return Json::array();
        LocalEmbedder& embedder = state(*c).embedder;
        return vectors_json(on_blocking_pool(
            *c, [&embedder, texts = std::move(request.texts)](std::stop_token stop) { return embedder.embed(texts, stop); },
            "Embedding task failed: "));
    });

    // The user's provider.
    commands.add("create_openai_embeddings", CommandMode::Async, [](const Invocation& inv) {
        // Runs in the handler itself, without on_blocking_pool(), and keeps the order of the
        // returned items.
        Json out = Json::array();
        for (const auto& v : create_openai_embeddings(inv.args.required<CreateEmbeddingsRequest>("request")))
            out.push_back(v);
        return out;
    });
}

void set_embedding_cache_dir(AppContext& ctx, const std::filesystem::path& folder) {
    state(ctx).embedder.set_cache_dir(folder);
}

TaskHandle embedding_download_task(AppContext& ctx, const std::filesystem::path& folder) {
    AppContext* c = &ctx;
    return ctx.tasks.spawn([c, folder](std::stop_token) {
        LocalEmbedder& embedder = state(*c).embedder;
        // AbnormalEnd is itself a CommandError, so its clause has to come first; the other way
        // round it would be printed too. Its text is dropped here, so the prefix passed along can
        // be empty.
        try {
            on_blocking_pool(*c, [&embedder, folder](std::stop_token stop) { embedder.prefetch(folder, stop); }, "");
        } catch (const AbnormalEnd&) {
            // Not reported.
        } catch (const CommandError& e) {
            std::fprintf(stderr, "Background embedding model download failed: %s\n", e.what());
        }
    });
}

void shutdown(AppContext& ctx) {
    RagState& s = state(ctx);
    s.embedder.cancel_downloads();
    s.watch.shutdown();
}

void wire(AppContext& ctx, std::function<void(AppContext&, const std::filesystem::path&)>& embedding_warmup_hook,
          std::function<void(AppContext&)>& exit_hook) {
    register_state(ctx);
    register_commands(ctx);
    embedding_warmup_hook = [](AppContext& c, const std::filesystem::path& folder) {
        // Set at once rather than left to prefetch() in the task, so a command that runs before
        // the download starts already uses this folder.
        set_embedding_cache_dir(c, folder);
        (void)embedding_download_task(c, folder);
    };
    // The earlier exit hook is moved into the new one and runs after shutdown(). It is tested
    // first because calling an empty std::function throws. The warm-up hook above is replaced
    // without such a chain.
    exit_hook = [previous = std::move(exit_hook)](AppContext& c) {
        shutdown(c);
        if (previous) previous(c);
    };
}

}  // namespace quorvel::rag
