// Start-up check of an up-to-date database and message reads through the SQL
// command (also as the answer text the shell sends the page), beside the floor
// of the same query stepped with SQLite alone (every column read, nothing
// built). Targets: check under 20 ms, a 1,000-row select under 1 ms and a
// 100,000-row one under 50 ms. Rows per select: 1 (the fixed cost), 1,000 and
// 100,000; with QUORVEL_BENCH_SMALL=1, 1 and 100 for a quick run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "app/app_context.h"
#include "bench_helpers.h"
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

constexpr const char* kSelect = "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC";

// The app with its database migrated and `rows` messages in one conversation,
// loaded for the "main" window as its page does.
struct Fixture {
    TempDir dir;
    TaskRuntime runtime;
    NoWindows windows;
    AppContext ctx{runtime, windows, AppPaths::under(dir.path)};
    std::string error;

    explicit Fixture(int rows) {
        register_commands(ctx);
        if (auto e = preload_app_database(ctx)) {
            error = *e;
            return;
        }
        Answer loaded = ctx.commands.call("plugin:sql|load", Json{{"db", kAppDatabaseUrl}}, "main");
        if (!loaded.ok) {
            error = loaded.error;
            return;
        }
        auto& plugin = ctx.state.get<SqlPlugin>();
        plugin.execute(kAppDatabaseUrl, "INSERT INTO conversations VALUES ('c', 'Interview', 1, 1)", Json::array());
        plugin.execute(kAppDatabaseUrl, "BEGIN", Json::array());
        const std::string content(240, 'x');
        for (int i = 0; i < rows; ++i) {
            plugin.execute(kAppDatabaseUrl,
                           "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) "
                           "VALUES (?, 'c', ?, ?, ?, ?)",
                           {"m" + std::to_string(i), i % 2 ? "assistant" : "user", content, 1700000000000LL + i,
                            i % 10 ? Json() : Json("[{\"name\":\"shot.png\"}]")});
        }
        plugin.execute(kAppDatabaseUrl, "COMMIT", Json::array());
    }
    std::filesystem::path file() const { return AppPaths::under(dir.path).data_dir / "quorvel.db"; }
};

// What is asked of the command: the rows as a JSON value (what a C++ caller
// takes), the answer as the JSON text the shell sends the page (the form a page
// asks for), or the value written to text by nlohmann's dump (the writer the
// shell used before, for comparison).
enum class Answered { Tree, Text, NlohmannText };

void select_through_command(benchmark::State& state, Answered answered) {
    Fixture f(static_cast<int>(state.range(0)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const Json args = {{"db", kAppDatabaseUrl}, {"query", kSelect}, {"values", {"c"}}};
    std::size_t rows = 0, bytes = 0;
    const AnswerForm form = answered == Answered::Text ? AnswerForm::Text : AnswerForm::Value;
    for (auto _ : state) {
        Answer a = f.ctx.commands.call("plugin:sql|select", args, "main", form);
        if (!a.ok) {
            state.SkipWithError(a.error.c_str());
            break;
        }
        if (answered == Answered::Text) {
            bytes = a.text.size();
        } else {
            rows = a.value.size();
        }
        if (answered == Answered::NlohmannText) {
            std::string text = a.value.dump(-1, ' ', false, Json::error_handler_t::replace);
            bytes = text.size();
            benchmark::DoNotOptimize(text);
        }
        benchmark::DoNotOptimize(a);
    }
    // The text form's rows are counted once, outside the timing.
    if (answered == Answered::Text) rows = f.ctx.commands.call("plugin:sql|select", args, "main").value.size();
    if (rows != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong row count");
    state.counters["rows"] = static_cast<double>(rows);
    if (answered != Answered::Tree) state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SelectMessages(benchmark::State& state) { select_through_command(state, Answered::Tree); }
void BM_SelectMessagesAnswerText(benchmark::State& state) { select_through_command(state, Answered::Text); }
void BM_SelectMessagesNlohmannText(benchmark::State& state) {
    select_through_command(state, Answered::NlohmannText);
}

// The floor: the same statement stepped by SQLite alone on its own
// connection, touching every column as the command does.
void BM_SelectMessagesSqliteFloor(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.file().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        sqlite3_close_v2(db);
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, "c", 1, SQLITE_STATIC);
        rows = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
                benchmark::DoNotOptimize(sqlite3_column_name(stmt, c));
                if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
                    bytes += std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
                } else {
                    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
                }
            }
            ++rows;
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close_v2(db);
    state.counters["rows"] = static_cast<double>(rows);
}

// Prints the usual table, then each select beside its floor.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : times_) {
            const auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string kind = name.substr(0, slash);
            const char* what = kind == "BM_SelectMessages"             ? "through the command"
                               : kind == "BM_SelectMessagesAnswerText" ? "through the command, as answer text"
                               : kind == "BM_SelectMessagesNlohmannText"
                                   ? "through the command, as text by nlohmann's dump (comparison)"
                                   : nullptr;
            auto floor = times_.find("BM_SelectMessagesSqliteFloor" + name.substr(slash));
            if (what != nullptr && floor != times_.end())
                std::printf("select of %s rows %s: %.3f ms, %s SQLite's own step (%.3f ms)\n",
                            name.substr(slash + 1).c_str(), what, time,
                            quorvel::bench::ratio(time, floor->second).c_str(), floor->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

int g_rows_small = 1000;
int g_rows_large = 100000;

}  // namespace

int main(int argc, char** argv) {
    if (quorvel::bench::small_run()) {
        g_rows_small = 100;
        g_rows_large = 0;
    }
    benchmark::Initialize(&argc, argv);
    // One row: the fixed cost of a select through the command (thread hand-offs).
    for (int rows : {1, g_rows_small, g_rows_large}) {
        if (rows == 0) continue;
        benchmark::RegisterBenchmark("BM_SelectMessages", BM_SelectMessages)->Arg(rows)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SelectMessagesAnswerText", BM_SelectMessagesAnswerText)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SelectMessagesNlohmannText", BM_SelectMessagesNlohmannText)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SelectMessagesSqliteFloor", BM_SelectMessagesSqliteFloor)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}


