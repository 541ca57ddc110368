// Start-up check of an up-to-date database and message reads through the SQL
// command (also as the answer text the shell sends the page), beside the floor
// of the same query stepped with SQLite alone (every column read, nothing
// built) on a connection with the same page cache as the command's. Targets:
// check under 20 ms, a 1,000-row select under 1 ms and a 100,000-row one under
// 50 ms. Rows per select: 1 (the fixed cost), 1,000 and 100,000; with
// QUORVEL_BENCH_SMALL=1, 1 and 100 for a quick run.
//
// Beside the times: the first select of a fresh connection (its page cache
// still empty; the file itself is in the system's cache), how much SQLite's
// heap and the process grew across the selects, and a peer: the answer-text
// select on a connection set back to SQLite's default page cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <sqlite3.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
        // Only the window's connection stays open, so SQLite's heap is its.
        plugin.close(std::string(kAppDatabaseUrl));
    }
    std::filesystem::path file() const { return AppPaths::under(dir.path).data_dir / "quorvel.db"; }
};

// The resident size of the process in MiB.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double sqlite_heap_mib() { return static_cast<double>(sqlite3_memory_used()) / (1 << 20); }

// The page cache a new connection has unless told otherwise (PRAGMA
// cache_size: pages, or KiB when negative).
std::int64_t default_cache_size() {
    sqlite3* db = nullptr;
    std::int64_t size = 0;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            size = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return size;
}

// What is asked of the command: the rows as a JSON value (what a C++ caller
// takes), the answer as the JSON text the shell sends the page (the form a page
// asks for), the same on a connection with SQLite's default page cache, or the
// value written to text by nlohmann's dump (the writer the shell used before,
// for comparison).
enum class Answered { Tree, Text, TextDefaultCache, NlohmannText };

void select_through_command(benchmark::State& state, Answered answered) {
    Fixture f(static_cast<int>(state.range(0)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    if (answered == Answered::TextDefaultCache) {
        const std::string pragma = "PRAGMA cache_size = " + std::to_string(default_cache_size());
        Answer set =
            f.ctx.commands.call("plugin:sql|execute", Json{{"db", kAppDatabaseUrl}, {"query", pragma}}, "main");
        if (!set.ok) {
            state.SkipWithError(set.error.c_str());
            return;
        }
    }
    const Json args = {{"db", kAppDatabaseUrl}, {"query", kSelect}, {"values", {"c"}}};
    const bool as_text = answered == Answered::Text || answered == Answered::TextDefaultCache;
    const AnswerForm form = as_text ? AnswerForm::Text : AnswerForm::Value;
    const double heap_before = sqlite_heap_mib();
    const auto first_start = quorvel::bench::Clock::now();
    Answer first = f.ctx.commands.call("plugin:sql|select", args, "main", form);
    const double first_ms = quorvel::bench::ms_since(first_start);
    if (!first.ok) {
        state.SkipWithError(first.error.c_str());
        return;
    }
    first = Answer{};
    const double resident_before = resident_mib();
    std::size_t rows = 0, bytes = 0;
    for (auto _ : state) {
        Answer a = f.ctx.commands.call("plugin:sql|select", args, "main", form);
        if (!a.ok) {
            state.SkipWithError(a.error.c_str());
            break;
        }
        if (as_text) {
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
    if (as_text) rows = f.ctx.commands.call("plugin:sql|select", args, "main").value.size();
    if (rows != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong row count");
    state.counters["rows"] = static_cast<double>(rows);
    if (answered != Answered::Tree) state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["first_ms"] = first_ms;
    state.counters["heap_MiB"] = sqlite_heap_mib();
    state.counters["heap_growth_MiB"] = sqlite_heap_mib() - heap_before;
    state.counters["rss_growth_MiB"] = resident_mib() - resident_before;
}

void BM_SelectMessages(benchmark::State& state) { select_through_command(state, Answered::Tree); }
void BM_SelectMessagesAnswerText(benchmark::State& state) { select_through_command(state, Answered::Text); }
void BM_SelectMessagesAnswerTextDefaultCache(benchmark::State& state) {
    select_through_command(state, Answered::TextDefaultCache);
}
void BM_SelectMessagesNlohmannText(benchmark::State& state) {
    select_through_command(state, Answered::NlohmannText);
}

// The floor: the same statement stepped by SQLite alone on its own
// connection, with the page cache the command's connections have, touching
// every column as the command does.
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
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(ConnectionOptions{}.page_cache_kib);
    sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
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
                               : kind == "BM_SelectMessagesAnswerTextDefaultCache"
                                   ? "through the command, as answer text, SQLite's default page cache (peer)"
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
        benchmark::RegisterBenchmark("BM_SelectMessagesAnswerTextDefaultCache", BM_SelectMessagesAnswerTextDefaultCache)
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


