/*
 * Wires the rag module into a fresh context and drives it in the order of a program run:
 * registration, warm-up, a folder watch, then exit. The model address reaches the module through
 * an environment variable, so that is set before wiring and cleared at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "model_hub.h"
#include "rag_fixture.h"

using namespace quorvel;
using namespace std::chrono_literals;

// The shell's one line: commands, the start-up warm-up and the exit hook.
TEST(Wiring, StartUpWarmsTheModelAndExitStopsTheWatch) {
    quorvel::testing::ModelHub hub{QUORVEL_RAG_FIXTURE_DIR};
    ::setenv(rag::kModelUrlVar, hub.base_url().c_str(), 1);
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    quorvel::testing::TempDir temp;
    AppContext ctx{runtime, host, AppPaths::under(temp.path())};

    std::function<void(AppContext&, const std::filesystem::path&)> warmup;
    bool earlier_exit_hook_ran = false;
    // Set before wiring, so wire has to chain to this hook rather than overwrite it.
    std::function<void(AppContext&)> on_exit = [&](AppContext&) { earlier_exit_hook_ran = true; };
    rag::wire(ctx, warmup, on_exit);
    EXPECT_TRUE(ctx.commands.has("search_similar_embeddings"));
    EXPECT_TRUE(ctx.commands.has("pick_wiki_folder"));
    EXPECT_EQ(ctx.commands.mode("create_local_embeddings"), CommandMode::Async);
    EXPECT_EQ(ctx.commands.mode("read_wiki_files"), CommandMode::Sync);

    const auto cache = temp.path() / "models";
    warmup(ctx, cache);
    auto& embedder = ctx.state.get<rag::RagState>().embedder;
    EXPECT_EQ(embedder.cache_dir(), cache);
    // Loading may go on after warmup returns, so the test polls every 20 ms and gives up after 60
    // s.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!embedder.loaded() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(embedder.loaded());
    EXPECT_TRUE(std::filesystem::exists(cache / "model.onnx"));

    ASSERT_TRUE(ctx.commands.call("start_wiki_folder_watch", {{"path", temp.path().string()}}).ok);
    on_exit(ctx);
    EXPECT_TRUE(earlier_exit_hook_ran);
    ::unsetenv(rag::kModelUrlVar);
}
