/*
 * Writes the application's log to one file through spdlog and lists the log folder for support. At
 * start, init moves an oversized file aside, opens the sink and stores it with a default logger in
 * a mutex-guarded registry; log then finds or creates a logger per target name, each writing to
 * that shared sink. Rotation has to come before the file is opened, because a sink that is already
 * open would keep writing to the renamed file. Records sent through log before init or after
 * shutdown find no sink and are dropped.
 */
#include "app_log/app_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "bridge/utf8.h"

namespace fs = std::filesystem;

namespace quorvel::app_log {

namespace {

constexpr std::string_view kDatedPrefix = "quorvel_";
constexpr std::string_view kDatedSuffix = ".log";
constexpr const char* kDefaultTarget = "quorvel";

// The level in capitals, as the log lines carry it.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::critical:
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            default: name = "TRACE"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag is added before set_pattern because the pattern is compiled there, and '*' must
    // already be known at that point. With UTC time, an info record of target overlay ends its
    // header with [overlay][INFO].
    f->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return f;
}

// The mutex guards both the sink and the map. A null sink means logging is not running. The
// transparent comparator lets log search with a string_view, so a known target costs no string
// allocation.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog::level::info);
    // Each record that passes the level check is flushed at once, so the last lines before a crash
    // have already left the process buffer.
    logger->flush_on(spdlog::level::info);
    // spdlog hands write failures to this handler instead of throwing at the caller. It prints to
    // stderr because logging the failure would go back to the same sink.
    logger->set_error_handler(
        [](const std::string& msg) { std::fprintf(stderr, "Failed to write log record: %s\n", msg.c_str()); });
    return logger;
}

// A match has at least 12 characters, 8 of prefix and 4 of suffix, so the length subtraction in
// stamp cannot wrap. The current file does not match: it has a dot where the prefix has an
// underscore.
bool is_dated_copy(const std::string& name) {
    return name.size() >= kDatedPrefix.size() + kDatedSuffix.size() && name.starts_with(kDatedPrefix) &&
           name.ends_with(kDatedSuffix);
}

}  // namespace

std::string dated_log_name(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[64];
    // Fields are zero-padded to a fixed width, which is what makes text order equal time order.
    // 07:08:09 UTC gives 07-08-09. Resolution is one second, so two rotations within the same
    // second get the same name.
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &utc);
    return std::string(kDatedPrefix) + buf + std::string(kDatedSuffix);
}

void rotate_at_start(const fs::path& log_dir, std::chrono::system_clock::time_point now) {
    fs::create_directories(log_dir);
    const fs::path current = log_dir / kLogFileName;
    std::error_code ec;
    if (!fs::is_regular_file(current, ec)) return;
    const auto size = fs::file_size(current, ec);
    // A file of exactly kMaxLogBytes stays; one byte more rotates it. If the size cannot be read,
    // the file is left alone and start-up goes on.
    if (ec || size <= kMaxLogBytes) return;

    // Dated copies, oldest first: the date text sorts in time order.
    std::vector<std::string> dated;
    for (const auto& entry : fs::directory_iterator(log_dir)) {
        if (!entry.is_regular_file(ec)) continue;
        auto name = entry.path().filename().string();
        if (is_dated_copy(name)) dated.push_back(std::move(name));
    }
    auto stamp = [](const std::string& n) {
        return std::string_view(n).substr(kDatedPrefix.size(), n.size() - kDatedPrefix.size() - kDatedSuffix.size());
    };
    std::sort(dated.begin(), dated.end(), [&](const auto& a, const auto& b) { return stamp(a) < stamp(b); });
    // With seven dated copies the excess is 2, so the two oldest go and five stay; the rename
    // below then makes six. With five or fewer nothing is deleted. A failed removal is ignored and
    // the loop carries on.
    std::size_t excess = dated.size() > kMaxDatedCopiesBeforeRotation ? dated.size() - kMaxDatedCopiesBeforeRotation : 0;
    for (std::size_t i = 0; i < excess; ++i) fs::remove(log_dir / dated[i], ec);

    const fs::path target = log_dir / dated_log_name(now);
    // A POSIX rename silently replaces its target, so a file already holding this name is first
    // moved to the same name plus .bak.
    if (fs::exists(target, ec)) {
        fs::path bak = target;
        bak += ".bak";
        fs::rename(target, bak);
    }
    fs::rename(current, target);
}

void init(const fs::path& log_dir) {
    try {
        rotate_at_start(log_dir, std::chrono::system_clock::now());
    } catch (const fs::filesystem_error& e) {
        throw std::runtime_error(std::string("Failed to prepare the log folder: ") + e.what());
    }
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        // The false argument means append, so a file that was too small to rotate keeps its
        // earlier records. The mt sink has its own lock, which lets several loggers share it
        // across threads.
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((log_dir / kLogFileName).string(), false);
    } catch (const spdlog::spdlog_ex& e) {
        throw std::runtime_error(std::string("Failed to open the log file: ") + e.what());
    }
    sink->set_formatter(make_formatter());
    sink->set_level(spdlog::level::info);

    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sink = sink;
    // Loggers from an earlier init still point at the old sink, so they are dropped and get
    // rebuilt on demand with the new one.
    r.loggers.clear();
    auto def = make_logger(kDefaultTarget, sink);
    r.loggers.emplace(kDefaultTarget, def);
    // Modules that log through spdlog directly land in the same file.
    spdlog::set_default_logger(def);
}

void shutdown() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [name, logger] : r.loggers) logger->flush();
    r.loggers.clear();
    r.sink.reset();
    // spdlog's default logger also holds the sink, so the file cannot close until that logger is
    // replaced.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(kDefaultTarget));  // no sinks: drops
}

void log(std::string_view target, Level level, std::string_view message) {
    if (level < spdlog::level::info) return;
    std::shared_ptr<spdlog::logger> logger;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.sink) return;
        auto it = r.loggers.find(target);
        if (it == r.loggers.end()) it = r.loggers.emplace(std::string(target), make_logger(std::string(target), r.sink)).first;
        // The shared_ptr copy keeps the logger and its sink alive after the lock is released, even
        // if shutdown clears the map meanwhile. Writing outside the lock keeps file output from
        // blocking lookups.
        logger = it->second;
    }
    // The message is passed as an argument, not as the format string, so braces in it are written
    // literally.
    logger->log(level, "{}", message);
}

void overlay_log(std::string_view message) { log("overlay", spdlog::level::debug, message); }

void log_app_start(const AppPaths& paths) {
    std::string dir = paths.log_dir.empty() ? std::string("unknown") : paths.log_dir.string();
    log(kDefaultTarget, spdlog::level::info,
        std::string("Quorvel v") + kAppVersion + " starting (linux, log_dir=" + dir + ")");
}

Json support_log_info(const fs::path& log_dir) {
    Json info = Json::object();
    info["logDirectory"] = log_dir.string();
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that does not exist gives an empty logFiles list rather than an error.
    if (fs::exists(log_dir, ec)) {
        fs::directory_iterator it(log_dir, ec);
        if (ec) throw CommandError(ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw CommandError(ec.message());
            // Plain files only: no folders, no symbolic links.
            auto st = it->symlink_status(ec);
            if (ec) throw CommandError(ec.message());
            if (fs::is_regular_file(st)) names.push_back(to_utf8_lossy(it->path().filename().string()));
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops without
        // reaching its own check; the error is caught here.
        if (ec) throw CommandError(ec.message());
    }
    std::sort(names.begin(), names.end());
    info["logFiles"] = names;
    return info;
}

void register_commands(AppContext& ctx) {
    // The context is captured by reference and its path is read at each call, so ctx must outlive
    // the command table.
    ctx.commands.add("get_support_log_info", CommandMode::Sync,
                     [&ctx](const Invocation&) { return support_log_info(ctx.paths.log_dir); });
}

}  // namespace quorvel::app_log
