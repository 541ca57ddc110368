#pragma once
// Latency lines: "[latency] key=value ..." under the log target "latency",
// written only while the environment turns them on. The switch is read at
// every line: QUORVEL_LATENCY_LOG exactly "1" or "true" in any letter case,
// or else SPDLOG_LEVEL (the logging facility's filter variable) containing
// "info".
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::latency_debug {

inline constexpr const char* kLatencyVar = "QUORVEL_LATENCY_LOG";
inline constexpr const char* kLogFilterVar = "SPDLOG_LEVEL";

using LatencyPair = std::pair<std::string, std::string>;

// Whether latency lines are on right now.
bool latency_enabled();

// "[latency]" followed by " key=value" for each pair, unquoted.
std::string format_latency_line(const std::vector<LatencyPair>& pairs);

// Writes the line at Info under "latency" when the switch is on; otherwise
// does nothing at all.
void log_latency(const std::vector<LatencyPair>& pairs);

}  // namespace quorvel::latency_debug

namespace quorvel::managed_api {

class HttpResponse;

// "request_id" value of a response: its "x-request-id" header when every byte
// is a tab or printable ASCII, else "-".
std::string latency_request_id(const HttpResponse& response);

// The standard pairs (stage, api_url, duration_ms, status, request_id) then
// `extra`; passed to log_latency.
std::vector<latency_debug::LatencyPair> request_latency_pairs(const std::string& stage, const std::string& url,
                                                              std::chrono::steady_clock::duration elapsed, int status,
                                                              const std::string& request_id,
                                                              std::vector<latency_debug::LatencyPair> extra);

void log_request_latency(const std::string& stage, const std::string& url, std::chrono::steady_clock::time_point start,
                         const HttpResponse& response, std::vector<latency_debug::LatencyPair> extra = {});

}  // namespace quorvel::managed_api
