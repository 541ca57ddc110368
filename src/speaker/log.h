#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_log/app_log.h"
#include "managed_api/latency_debug.h"

namespace quorvel::speaker {

inline constexpr const char* kCommandsTarget = "quorvel_lib::speaker::commands";

inline void log_error(std::string_view text) { log_target(kCommandsTarget, app_log::Level::err, text); }
inline void log_warning(std::string_view text) { log_target(kCommandsTarget, app_log::Level::warn, text); }

// "[latency]" lines of the capture loop share the AI client's writer.
using latency_debug::log_latency;

}  // namespace quorvel::speaker
