/*
 * Exercises log rotation at start, the layout of written lines and the command that lists log
 * files, using real files in temporary folders. The rotation tests lay out files of chosen names
 * and sizes, pass a fixed time point to rotate_at_start and compare what remains, so the current
 * date has no influence. The layout test has to run init, the log calls and shutdown in that order
 * before it reads the file back. The last test registers the command on an AppContext and calls it
 * again as the folder fills up.
 */
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "bridge/task_runtime.h"
#include "support/fake_window_host.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Owns one folder for the length of a scope. Declare it before anything that uses files below it,
// since its destructor deletes the whole tree.
class TempDir {
public:
    TempDir() {
        // The process id separates test processes running side by side; the counter separates
        // folders within one process.
        path_ = fs::temp_directory_path() / ("quorvel-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        // Process ids get reused, and leftovers of an earlier run would upset the exact listings
        // compared below.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Writes in chunks of 64 KiB, the last one cut to fit: 10,485,761 bytes become 160 full chunks and
// one single byte. A size of 0 still leaves an empty file, because opening the stream creates it.
void write_file(const fs::path& p, std::uintmax_t size, char fill = 'x') {
    std::ofstream out(p, std::ios::binary);
    std::string chunk(64 * 1024, fill);
    while (size > 0) {
        auto n = std::min<std::uintmax_t>(size, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Directory iteration has no defined order, so a set makes listings comparable. Subfolders are
// included.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2025-01-31 09:05:07 UTC
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1738314307));

}  // namespace

TEST(LogRotation, DatedNameIsUtc) { EXPECT_EQ(app_log::dated_log_name(kNow), "quorvel_2025-01-31_09-05-07.log"); }

TEST(LogRotation, SizeThresholdIsStrictlyGreater) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // The limit is 10 * 1024 * 1024 = 10,485,760 bytes. A file of exactly that size stays in place
    // and one more byte moves it. Each case gets its own folder, so no dated copy carries over.
    for (Case c : {Case{10'485'760, false}, Case{10'485'761, true}, Case{0, false}}) {
        TempDir dir;
        write_file(dir.path() / "quorvel.log", c.size);
        app_log::rotate_at_start(dir.path(), kNow);
        EXPECT_EQ(fs::exists(dir.path() / "quorvel_2025-01-31_09-05-07.log"), c.rotated) << c.size;
        // Rotation only moves the file away; it does not start a new quorvel.log.
        EXPECT_EQ(fs::exists(dir.path() / "quorvel.log"), !c.rotated) << c.size;
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(dir.path() / "quorvel_2025-01-31_09-05-07.log"), c.size);
        }
    }
}

TEST(LogRotation, KeepsAtMostSevenFilesAndSparesOtherNames) {
    TempDir dir;
    // Eight dated copies (out of order on purpose) and some look-alikes.
    const char* dated[] = {"quorvel_2024-01-05_00-00-00.log", "quorvel_2024-01-01_00-00-00.log",
                           "quorvel_2024-01-03_00-00-00.log", "quorvel_2024-01-08_00-00-00.log",
                           "quorvel_2024-01-02_00-00-00.log", "quorvel_2024-01-07_00-00-00.log",
                           "quorvel_2024-01-04_00-00-00.log", "quorvel_2024-01-06_00-00-00.log"};
    for (auto* n : dated) write_file(dir.path() / n, 10);
    // A hyphen or an extra letter where the underscore should follow "quorvel" is enough to keep a
    // file out of both the count and the deletion.
    write_file(dir.path() / "quorvel-2020.log", 10);
    write_file(dir.path() / "quorvelx_2020.log", 10);
    write_file(dir.path() / "quorvel.log", app_log::kMaxLogBytes + 1);

    // The live file becomes the ninth dated copy and the three oldest, January 1 to 3, are
    // deleted. Six remain, which leaves room for the next quorvel.log within the seven.
    app_log::rotate_at_start(dir.path(), kNow);

    auto names = names_in(dir.path());
    std::set<std::string> expected = {"quorvel_2024-01-04_00-00-00.log", "quorvel_2024-01-05_00-00-00.log",
                                      "quorvel_2024-01-06_00-00-00.log", "quorvel_2024-01-07_00-00-00.log",
                                      "quorvel_2024-01-08_00-00-00.log", "quorvel_2025-01-31_09-05-07.log",
                                      "quorvel-2020.log",                "quorvelx_2020.log"};
    EXPECT_EQ(names, expected);
}

TEST(LogRotation, SixCopiesBecomeSixAfterRotation) {
    TempDir dir;
    // Six copies plus the rotated one make seven, so exactly the oldest, February 1, has to go.
    for (int d = 1; d <= 6; ++d) write_file(dir.path() / ("quorvel_2024-02-0" + std::to_string(d) + "_00-00-00.log"), 1);
    write_file(dir.path() / "quorvel.log", app_log::kMaxLogBytes + 1);
    app_log::rotate_at_start(dir.path(), kNow);
    auto names = names_in(dir.path());
    EXPECT_EQ(names.size(), 6u);
    EXPECT_FALSE(names.count("quorvel_2024-02-01_00-00-00.log"));
    EXPECT_TRUE(names.count("quorvel_2025-01-31_09-05-07.log"));
}

TEST(LogRotation, SameSecondRotationKeepsTheEarlierCopy) {
    TempDir dir;
    // Different fill bytes and sizes tell the two files apart: the earlier copy moves aside to
    // .bak and the newly rotated file takes the dated name.
    write_file(dir.path() / "quorvel_2025-01-31_09-05-07.log", 3, 'a');
    write_file(dir.path() / "quorvel.log", app_log::kMaxLogBytes + 1, 'b');
    app_log::rotate_at_start(dir.path(), kNow);
    EXPECT_EQ(read_all(dir.path() / "quorvel_2025-01-31_09-05-07.log.bak"), "aaa");
    EXPECT_EQ(fs::file_size(dir.path() / "quorvel_2025-01-31_09-05-07.log"), app_log::kMaxLogBytes + 1);
}

TEST(LogFile, LinesHaveTheFixedLayoutAndInfoThreshold) {
    TempDir dir;
    // Neither folder level exists yet, so init has to create both.
    auto logs = dir.path() / "nested" / "logs";
    app_log::init(logs);
    app_log::log_app_start(AppPaths{dir.path(), dir.path(), logs});
    app_log::log("quorvel-api", app_log::Level::warn, "slow answer");
    // The message itself starts with a bracketed word. It must stay in the message, after the
    // separate target field.
    app_log::log("latency", app_log::Level::err, "[latency] stage=x");
    app_log::overlay_log("dropped: debug");
    app_log::log("quorvel_lib::speaker::commands", app_log::Level::debug, "dropped too");
    // This call bypasses app_log, so it reaches the file only if init also set up spdlog's default
    // logger. Its target is then "quorvel".
    spdlog::info("through the default logger");
    // Closing the log comes before reading, so that no line is still waiting in a buffer. Logging
    // afterwards must do nothing rather than fail.
    app_log::shutdown();
    app_log::log("quorvel", app_log::Level::info, "after shutdown: dropped");

    auto text = read_all(logs / "quorvel.log");
    std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] (.*))");
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // The whole line has to match, so stray text fails here. Date and time are checked for
        // shape only and are not captured.
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        got.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
    }
    // Seven messages were sent. Both debug ones and the one after shutdown are absent, and the
    // rest keep their order.
    std::vector<std::string> expected = {
        "quorvel|INFO|Quorvel v0.1.30 starting (linux, log_dir=" + logs.string() + ")",
        "quorvel-api|WARN|slow answer",
        "latency|ERROR|[latency] stage=x",
        "quorvel|INFO|through the default logger",
    };
    EXPECT_EQ(got, expected);
}

TEST(SupportLogInfo, ListsPlainFilesSortedAndToleratesAMissingFolder) {
    TempDir dir;
    TaskRuntime rt;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx(rt, host, AppPaths::under(dir.path()));
    app_log::register_commands(ctx);

    auto missing = ctx.commands.call("get_support_log_info", Json::object());
    ASSERT_TRUE(missing.ok) << missing.error;
    // Comparing dumped text also checks the key order. A missing folder gives an empty list, not
    // an error.
    EXPECT_EQ(missing.value.dump(), Json({{"logDirectory", ctx.paths.log_dir.string()}, {"logFiles", Json::array()}}).dump());

    fs::create_directories(ctx.paths.log_dir / "sub");
    write_file(ctx.paths.log_dir / "quorvel.log", 1);
    write_file(ctx.paths.log_dir / "B.log", 1);
    write_file(ctx.paths.log_dir / "quorvel_2024-01-01_00-00-00.log", 1);
    // Neither this link nor the "sub" folder may appear in the list, although the link points to a
    // regular file.
    fs::create_symlink(ctx.paths.log_dir / "quorvel.log", ctx.paths.log_dir / "link.log");

    auto listed = ctx.commands.call("get_support_log_info", Json::object());
    ASSERT_TRUE(listed.ok) << listed.error;
    // The order is by byte value: "B" comes before lower case, and "." (0x2E) before "_" (0x5F).
    EXPECT_EQ(listed.value["logFiles"], Json({"B.log", "quorvel.log", "quorvel_2024-01-01_00-00-00.log"}));
    // Keys in the fixed order.
    EXPECT_EQ(listed.value.begin().key(), "logDirectory");

    // Names that are not valid UTF-8 are listed with U+FFFD in place of the
    // bad bytes, sorted as text.
    write_file(ctx.paths.log_dir / "a\xff.log", 1);
    // These two bytes are the start of a three-byte character. Together they become one U+FFFD,
    // not two.
    write_file(ctx.paths.log_dir / "z\xe2\x80.log", 1);
    auto odd = ctx.commands.call("get_support_log_info", Json::object());
    ASSERT_TRUE(odd.ok) << odd.error;
    EXPECT_EQ(odd.value["logFiles"], Json({"B.log", "a\xEF\xBF\xBD.log", "quorvel.log", "quorvel_2024-01-01_00-00-00.log",
                                           "z\xEF\xBF\xBD.log"}));
    // By default dump throws on malformed UTF-8, so this would fail if a raw file name had slipped
    // through.
    EXPECT_NO_THROW(odd.value.dump());
}
