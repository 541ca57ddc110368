#pragma once
// A recogniser behind the bridge's C interface for tests: records every call
// and answers with scripted results.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native_stt/speech_bridge.h"

namespace fake_speech {

using Result = std::pair<std::string, bool>;  // text, is_final

struct Config {
    bool available = true;
    std::vector<Result> on_first_feed;  // delivered from inside the first feed call
    std::vector<Result> on_finish;      // delivered from inside finish
    std::optional<std::string> locales = std::string("[]");  // empty: the list call gives NULL
    std::chrono::milliseconds list_delay{0};
};

struct Recogniser {
    double sample_rate = 0;
    std::optional<std::string> locale;  // empty when NULL was passed
    quorvel_speech_result_fn callback = nullptr;
    void* context = nullptr;
    std::vector<std::size_t> feeds;     // sample count of every feed call
    std::vector<float> samples;         // everything fed, in order
    bool finished = false;
    bool destroyed = false;
};

void configure(Config config);
std::vector<std::shared_ptr<Recogniser>> recognisers();
int create_calls();
// Feed calls recogniser `index` has had so far (0 when it does not exist yet).
std::size_t feed_calls(std::size_t index);
// Calls the callback of recogniser `index` as the recogniser would.
void deliver(std::size_t index, const char* text, bool is_final);

}  // namespace fake_speech
