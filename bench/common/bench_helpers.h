// Helpers shared by the benchmark programs: the clock, percentiles, the small
// run that the test script asks for, and the ratio to a peer or floor
// measured in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

/** Nanoseconds on the steady clock; comparable across threads of one process. */
inline long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/** The value at fraction `p` (0 to 1) of the sorted values; 0 when there are none. */
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

/** The median wall time of `runs` calls of `f`, in milliseconds. */
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(ms_since(start));
    }
    return median(std::move(times));
}

/**
 * True when QUORVEL_BENCH_SMALL=1: every part runs briefly, a check that the
 * benchmark still works (the figures mean little).
 */
inline bool small_run() {
    const char* v = std::getenv("QUORVEL_BENCH_SMALL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

/** "1.27x" for a figure beside its peer or floor, "n/a" when there is none to divide by. */
inline std::string ratio(double figure, double peer) {
    if (!(peer > 0)) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", figure / peer);
    return text;
}

}  // namespace quorvel::bench
