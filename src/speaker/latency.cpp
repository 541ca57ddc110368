/*
 * Writes one "[latency]" line of key=value pairs at info level if the environment asks for it,
 * reading the variables again on each call.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "speaker/log.h"

namespace quorvel::speaker {

namespace {
bool latency_enabled() {
    // This variable can only switch the lines on: a value such as "0" falls through to
    // SPDLOG_LEVEL, where lowercase "info" anywhere in the text is enough.
    if (const char* v = std::getenv("QUORVEL_LATENCY_LOG")) {
        std::string s(v);
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        if (s == "1" || s == "true") return true;
    }
    if (const char* v = std::getenv("SPDLOG_LEVEL")) return std::string(v).find("info") != std::string::npos;
    return false;
}
}  // namespace

void log_latency(const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (!latency_enabled()) return;
    std::string line = "[latency]";
    for (const auto& [k, v] : pairs) line += " " + k + "=" + v;
    log_target("latency", app_log::Level::info, line);
}

}  // namespace quorvel::speaker
