// The whole command table of the bridge, held in one place: every name the
// app registers (through the same wiring as the app itself), how it runs,
// and every command the front end calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/app_context.h"
#include "shell/modules.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

constexpr CommandMode S = CommandMode::Sync;
constexpr CommandMode A = CommandMode::Async;

struct Spec {
    const char* name;
    CommandMode mode;
};

// The 75 commands of the bridge.
const std::vector<Spec> kTable = {
    // screen-capture permission
    {"check_screen_capture_permission", S}, {"trigger_screen_capture_permission_prompt", S},
    // windows
    {"exit_app", S}, {"get_app_version", S}, {"set_always_on_top", S}, {"set_app_icon_visibility", S},
    {"move_window", S}, {"open_dashboard", S}, {"toggle_dashboard", S}, {"set_window_height", S},
    {"ensure_keyboard_focus", S},
    // capture protection
    {"get_stealth_mode", S}, {"set_stealth_mode", S}, {"is_stealth_env_override", S},
    {"apply_macos_stealth_hardening", S},
    // log
    {"get_support_log_info", S},
    // global shortcuts
    {"update_shortcuts", S}, {"validate_shortcut_key", S}, {"get_registered_shortcuts", S},
    {"check_shortcuts_registered", S},
    // secure settings file
    {"secure_storage_get", A}, {"secure_storage_save", A}, {"secure_storage_remove", A},
    // "/v1" client
    {"chat_stream_via_backend", A}, {"stt_transcribe_via_backend", A}, {"stt_warm_via_backend", A},
    {"embeddings_via_backend", A}, {"fetch_usage", A}, {"prep_chat_via_backend", A},
    {"prep_fetch_jd_via_backend", A}, {"prep_refine_via_backend", A}, {"prep_research_via_backend", A},
    // audio state, devices, capture
    {"get_capture_status", A}, {"update_vad_config", A}, {"get_vad_config", A}, {"get_input_devices", S},
    {"get_output_devices", S}, {"get_audio_sample_rate", S}, {"check_system_audio_access", S},
    {"probe_system_audio_access", S}, {"start_system_audio_capture", A}, {"stop_system_audio_capture", A},
    {"manual_stop_continuous", A}, {"request_microphone_access", A}, {"request_system_audio_access", A},
    // speech recognition
    {"start_cloud_stt_stream", A}, {"stop_cloud_stt_stream", A}, {"list_native_stt_locales", S},
    {"start_native_stt_capture", A},
    // knowledge base
    {"read_wiki_files", S}, {"read_wiki_files_absolute", S},
    {"scan_wiki_folder", S}, {"list_wiki_folder_paths", S},
    {"pick_wiki_folder", S}, {"pick_wiki_markdown_files", S},
    {"start_wiki_folder_watch", S}, {"stop_wiki_folder_watch", S},
    {"search_similar_embeddings", S}, {"ensure_local_embedding_model", A},
    {"create_local_embeddings", A}, {"create_openai_embeddings", A},
    // screen capture
    {"close_overlay_window", S}, {"probe_screen_capture_access", S},
    {"get_screen_capture_debug_info", S}, {"start_screen_capture", A},
    {"capture_selected_area", A}, {"capture_to_base64", A},
    {"capture_active_window_to_base64", A}, {"request_screen_capture_settings", A},
    // "/api" client
    {"get_activity", A}, {"create_system_prompt", A}, {"fetch_prompts", A},
    {"fetch_models", A}, {"transcribe_audio", A}, {"chat_stream_response", A},
};

// Registered besides the table: the restart after an installed update, and
// the picture a region-selection layer shows behind its frame.
const std::set<std::string> kBeyondTheTable = {"restart_app", "get_selection_background"};
// Registered by the Qt shell itself rather than by a core module.
const std::set<std::string> kQtShellCommands = {"plugin:window|start_dragging"};

struct Wired {
    quorvel::testing::TempDir dir;
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(dir.path())};
    Wired() {
        shell::wire_modules(ctx, [](std::function<void()> fn) { fn(); });
    }
};

// Every command name the front end passes to invoke() as a literal.
std::set<std::string> front_end_commands() {
    const std::regex call(R"re(\binvoke\s*(<[^()]*>)?\(\s*"([^"]+)")re");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QUORVEL_SOURCE_DIR "/ui/src")) {
        const std::string file = entry.path().filename().string();
        if (!entry.is_regular_file() || file.find(".test.") != std::string::npos) continue;
        if (!file.ends_with(".ts") && !file.ends_with(".tsx")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
            names.insert((*it)[2].str());
    }
    return names;
}

}  // namespace

TEST(CommandTable, TheTableItself) {
    std::set<std::string> names;
    std::size_t sync = 0, shortest = 1000, longest = 0;
    for (const auto& c : kTable) {
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        sync += c.mode == S ? 1 : 0;
        shortest = std::min(shortest, std::string(c.name).size());
        longest = std::max(longest, std::string(c.name).size());
    }
    EXPECT_EQ(names.size(), 75u);
    EXPECT_EQ(sync, 38u);
    EXPECT_EQ(shortest, 8u);  // exit_app
    EXPECT_EQ(longest, 40u);  // trigger_screen_capture_permission_prompt
}

TEST(CommandTable, EveryCommandIsRegisteredAndRunsAsSpecified) {
    Wired app;
    const CommandTable& commands = app.ctx.commands;
    for (const auto& c : kTable) {
        if (!commands.has(c.name)) {
            ADD_FAILURE() << "not registered: " << c.name;
            continue;
        }
        EXPECT_EQ(commands.mode(c.name) == S ? "sync" : "async", std::string(c.mode == S ? "sync" : "async"))
            << c.name;
    }

    // Nothing outside the table answers, besides the plugins' own commands.
    std::set<std::string> table;
    for (const auto& c : kTable) table.insert(c.name);
    for (const auto& name : commands.names()) {
        if (name.starts_with("plugin:")) continue;
        EXPECT_TRUE(table.count(name) || kBeyondTheTable.count(name)) << "not in the table: " << name;
    }
    for (const auto& name : kBeyondTheTable) EXPECT_TRUE(commands.has(name)) << name;
}

TEST(CommandTable, EveryCommandTheFrontEndCallsAnswers) {
    Wired app;
    const auto called = front_end_commands();
    EXPECT_GT(called.size(), 40u);  // the scan finds the front end's calls
    for (const auto& name : called) {
        EXPECT_TRUE(app.ctx.commands.has(name) || kQtShellCommands.count(name))
            << "the front end calls " << name << ", which no command answers";
    }
}
