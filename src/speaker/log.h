#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_log/app_log.h"

namespace quorvel::speaker {

inline constexpr const char* kCommandsTarget = "quorvel_lib::speaker::commands";

inline void log_error(std::string_view text) { log_target(kCommandsTarget, app_log::Level::err, text); }
inline void log_warning(std::string_view text) { log_target(kCommandsTarget, app_log::Level::warn, text); }

// Writes one "[latency]" line of key=value pairs when latency logging is on
// (QUORVEL_LATENCY_LOG is "1" or "true", or SPDLOG_LEVEL mentions info).
void log_latency(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quorvel::speaker
