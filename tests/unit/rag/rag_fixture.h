#pragma once
// A core with the knowledge base's state and commands, a fake window host
// and a fake folder watcher; data folders below a temp folder.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_context.h"
#include "platform/fake/fake_folder_watcher.h"
#include "rag/rag.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// Writes a file (and its folders); `mode` may append.
inline void write_file(const std::filesystem::path& p, const std::string& text,
                       std::ios::openmode mode = std::ios::trunc) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::out | mode) << text;
}

struct RagCore {
    TaskRuntime runtime;
    FakeWindowHost host;
    TempDir temp{"quorvel-rag"};
    platform::fake::FakeFolderWatchers watchers;
    AppContext ctx{runtime, host, AppPaths::under(temp.path())};
    EventRecorder events{ctx.events};

    explicit RagCore(bool real_watcher = false) {
        if (real_watcher) rag::register_state(ctx);
        else rag::register_state(ctx, watchers.factory());
        rag::register_commands(ctx);
    }
    rag::RagState& state() { return ctx.state.get<rag::RagState>(); }
    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }
};

}  // namespace quorvel::testing
