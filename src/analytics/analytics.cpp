/*
 * Gives the pages their analytics settings and a per-installation id through two bridge commands.
 * Settings come from the environment first and the compiled-in macros second, looked up again on
 * each request. The id is one line of text in the local data folder: it is read back and checked
 * each time, and made anew when the file is missing or its text is not a UUID. When a new id
 * cannot be stored, the caller gets a CommandError and no id.
 */
#include "analytics/analytics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "bridge/command_error.h"

#ifndef QUORVEL_ANALYTICS_KEY
#define QUORVEL_ANALYTICS_KEY ""
#endif
#ifndef QUORVEL_ANALYTICS_HOST
#define QUORVEL_ANALYTICS_HOST ""
#endif

namespace quorvel::analytics {

namespace {

constexpr const char* kIdFile = "analytics_id";

// A variable set to empty text counts as unset, so it cannot blank out the fallback.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string random_uuid() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& c : b) c = static_cast<unsigned char>(rd());
    // Only the high four bits change: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 dashes and the closing zero.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// Checks the shape only: hex digits of either case around the four dashes. The version and variant
// bits are not looked at.
bool is_uuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

}  // namespace

AnalyticsSettings AnalyticsSettings::built_in() {
    return AnalyticsSettings{env_or("QUORVEL_ANALYTICS_KEY", QUORVEL_ANALYTICS_KEY),
                             env_or("QUORVEL_ANALYTICS_HOST", QUORVEL_ANALYTICS_HOST)};
}

std::string installation_id(const std::filesystem::path& folder) {
    // Held over both the read and the write, so two threads making the first request together get
    // one id instead of two.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto file = folder / kIdFile;
    {
        std::ifstream in(file);
        std::string id;
        if (in && std::getline(in, id) && is_uuid(id)) return id;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw CommandError("Failed to create the analytics id: " + ec.message());
    std::string id = random_uuid();
    // Written whole to a temporary file, then renamed, so a crash never leaves half an id.
    const auto tmp = folder / (std::string(kIdFile) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw CommandError("Failed to create the analytics id: cannot write " + tmp.string());
    std::string line = id + "\n";
    // A short write counts as a failure, and the data is flushed before the rename so that the
    // final name never points at unwritten content.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        // Passing ec keeps a failed clean-up from throwing in place of the error below.
        std::filesystem::remove(tmp, ec);
        throw CommandError("Failed to create the analytics id: cannot write " + file.string());
    }
    return id;
}

void register_commands(AppContext& ctx) {
    ctx.commands.add("plugin:posthog|get_config", CommandMode::Sync, [](const Invocation&) -> Json {
        auto s = AnalyticsSettings::built_in();
        return Json{{"apiKey", s.api_key.empty() ? Json() : Json(s.api_key)},
                    {"apiHost", s.api_host.empty() ? Json() : Json(s.api_host)},
                    {"options", nullptr}};
    });
    // The handler keeps a reference to ctx, so ctx must outlive the registered command.
    ctx.commands.add("plugin:posthog|get_distinct_id", CommandMode::Async,
                     [&ctx](const Invocation&) -> Json { return installation_id(ctx.paths.local_data_dir); });
}

}  // namespace quorvel::analytics
