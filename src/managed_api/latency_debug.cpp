/*
 * Builds latency lines from key/value pairs and logs them only while the environment asks for
 * them. `log_request_latency` stops the clock first, gathers the pairs from the response and hands
 * them to `log_latency`, which asks `latency_enabled` before it formats anything. The pairs are
 * therefore built even when the switch is off. Nothing is cached between calls.
 */
#include "managed_api/latency_debug.h"

#include <cstdlib>
#include <string_view>

#include "app_log/app_log.h"
#include "managed_api/http_client.h"
#include "managed_api/text_util.h"

namespace quorvel::latency_debug {

namespace {

bool flag_on(std::string_view v) {
    if (v == "1") return true;
    // Four characters are required before the loop indexes `v[0]` to `v[3]`. "TRUE" passes after
    // folding; "true " with a trailing space fails here.
    if (v.size() != 4) return false;
    const char* t = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = v[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != t[i]) return false;
    }
    return true;
}

}  // namespace

bool latency_enabled() {
    if (const char* v = std::getenv(kLatencyVar); v != nullptr && managed_api::is_valid_utf8(v) && flag_on(v))
        return true;
    // Reached also when the first variable is set to something else, so "0" there does not veto
    // this one. The match is a case-sensitive substring: "debug,http=info" turns the lines on,
    // "INFO" does not.
    if (const char* f = std::getenv(kLogFilterVar); f != nullptr && managed_api::is_valid_utf8(f))
        return std::string_view(f).find("info") != std::string_view::npos;
    return false;
}

std::string format_latency_line(const std::vector<LatencyPair>& pairs) {
    std::string line = "[latency]";
    for (const auto& [k, v] : pairs) {
        line += ' ';
        line += k;
        line += '=';
        line += v;
    }
    return line;
}

void log_latency(const std::vector<LatencyPair>& pairs) {
    if (!latency_enabled()) return;
    log_target("latency", spdlog::level::info, format_latency_line(pairs));
}

}  // namespace quorvel::latency_debug

namespace quorvel::managed_api {

std::string latency_request_id(const HttpResponse& response) {
    auto value = response.header("x-request-id");
    if (!value) return "-";
    // Reading bytes as unsigned makes those from 0x80 up fail the upper bound instead of turning
    // negative. Line breaks are refused too, so the value cannot split the log line. An empty
    // header value passes and is returned empty.
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return "-";
    }
    return *value;
}

std::vector<latency_debug::LatencyPair> request_latency_pairs(const std::string& stage, const std::string& url,
                                                              std::chrono::steady_clock::duration elapsed, int status,
                                                              const std::string& request_id,
                                                              std::vector<latency_debug::LatencyPair> extra) {
    // The cast truncates: 1999 microseconds are reported as 1 ms.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::vector<latency_debug::LatencyPair> pairs;
    pairs.reserve(5 + extra.size());
    pairs.emplace_back("stage", stage);
    pairs.emplace_back("api_url", url);
    pairs.emplace_back("duration_ms", std::to_string(ms));
    pairs.emplace_back("status", std::to_string(status));
    pairs.emplace_back("request_id", request_id);
    for (auto& p : extra) pairs.push_back(std::move(p));
    return pairs;
}

void log_request_latency(const std::string& stage, const std::string& url, std::chrono::steady_clock::time_point start,
                         const HttpResponse& response, std::vector<latency_debug::LatencyPair> extra) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    latency_debug::log_latency(request_latency_pairs(stage, url, elapsed, response.status(),
                                                     latency_request_id(response), std::move(extra)));
}

}  // namespace quorvel::managed_api
