// Start-up check of an up-to-date database and a window-sized message read
// through the SQL command. Targets: check under 20 ms, 1,000-row select under 10 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/app_context.h"
#include "app/window_host.h"
#include "database/sql_plugin.h"

using namespace quorvel;
using namespace quorvel::database;

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Windows are not needed here; every call fails if anything reaches them.
struct NoWindows : WindowHost {
    std::vector<std::string> labels() override { return {}; }
    bool exists(const std::string&) override { return false; }
    [[noreturn]] static void none() { throw WindowError("no windows"); }
    void create(const WindowOptions&) override { none(); }
    void close(const std::string&) override { none(); }
    bool is_visible(const std::string&) override { none(); }
    void show(const std::string&) override { none(); }
    void hide(const std::string&) override { none(); }
    void set_focus(const std::string&) override { none(); }
    PhysicalPosition outer_position(const std::string&) override { none(); }
    void set_outer_position(const std::string&, PhysicalPosition) override { none(); }
    PhysicalSize outer_size(const std::string&) override { none(); }
    void set_logical_size(const std::string&, int, int) override { none(); }
    double scale_factor(const std::string&) override { none(); }
    std::optional<MonitorInfo> current_monitor(const std::string&) override { none(); }
    std::vector<MonitorInfo> monitors() override { return {}; }
    void set_always_on_top(const std::string&, bool) override { none(); }
    void set_skip_taskbar(const std::string&, bool) override { none(); }
    void set_ignore_cursor_events(const std::string&, bool) override { none(); }
    void set_content_protected(const std::string&, bool) override { none(); }
    void exit(int) override { none(); }
};

void BM_MigrationCheckAtLatestVersion(benchmark::State& state) {
    TempDir dir;
    SqlPlugin plugin(dir.path);
    plugin.set_migrations(kAppDatabaseUrl, app_migrations());
    plugin.load(kAppDatabaseUrl);  // first start: creates and migrates
    plugin.close(std::nullopt);
    for (auto _ : state) {
        // What every later start does: open, foreign keys on, version check.
        plugin.load(kAppDatabaseUrl);
        state.PauseTiming();
        plugin.close(std::nullopt);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MigrationCheckAtLatestVersion)->Unit(benchmark::kMillisecond);

void BM_SelectThousandMessages(benchmark::State& state) {
    TempDir dir;
    TaskRuntime runtime;
    NoWindows windows;
    AppContext ctx(runtime, windows, AppPaths::under(dir.path));
    register_commands(ctx);
    if (auto error = preload_app_database(ctx)) {
        state.SkipWithError(error->c_str());
        return;
    }
    auto& plugin = ctx.state.get<SqlPlugin>();
    plugin.execute(kAppDatabaseUrl, "INSERT INTO conversations VALUES ('c', 'Interview', 1, 1)", Json::array());
    plugin.execute(kAppDatabaseUrl, "BEGIN", Json::array());
    const std::string content(240, 'x');
    for (int i = 0; i < 1000; ++i) {
        plugin.execute(kAppDatabaseUrl,
                       "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) "
                       "VALUES (?, 'c', ?, ?, ?, ?)",
                       {"m" + std::to_string(i), i % 2 ? "assistant" : "user", content, 1700000000000LL + i,
                        i % 10 ? Json() : Json("[{\"name\":\"shot.png\"}]")});
    }
    plugin.execute(kAppDatabaseUrl, "COMMIT", Json::array());

    const Json args = {{"db", kAppDatabaseUrl},
                       {"query", "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC"},
                       {"values", {"c"}}};
    std::size_t rows = 0;
    for (auto _ : state) {
        Answer a = ctx.commands.call("plugin:sql|select", args);
        if (!a.ok) {
            state.SkipWithError(a.error.c_str());
            break;
        }
        rows = a.value.size();
        benchmark::DoNotOptimize(a);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SelectThousandMessages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
