/*
 * Checks how the speech detection settings are written to JSON and read back, which values are
 * refused and with which text, and how the audio state keeps its running task. Reading and range
 * checking are separate steps: vad_config_from_json throws ArgMismatch for a wrong shape or type,
 * while vad_config_problem takes a finished config and returns a text or nullopt. The JSON of a
 * default config is the base that the reading tests alter key by key. The last test does not use
 * the settings and runs real tasks on a TaskRuntime.
 */
#include <gtest/gtest.h>

#include "speaker/audio_state.h"

using namespace quorvel;
using namespace quorvel::speaker;

TEST(VadConfigJson, DefaultsWrittenWithShortFloats) {
    // The float 0.012f widened to double is about 0.0120000001, which would not equal the parsed
    // 0.012, so the writer has to shorten floats before storing them.
    EXPECT_EQ(vad_config_to_json(VadConfig{}),
              Json::parse(
              R"({"enabled":true,"hop_size":1024,"sensitivity_rms":0.012,"peak_threshold":0.035,"silence_chunks":14,)"
              R"("min_speech_chunks":7,"pre_speech_chunks":12,"noise_gate_threshold":0.003,"max_recording_duration_secs":180})"));
    // JSON has no number for infinity or NaN. The check looks at the Json value and not at its
    // printed text, so the writer itself must store null.
    VadConfig odd;
    odd.sensitivity_rms = std::numeric_limits<float>::infinity();
    odd.peak_threshold = std::numeric_limits<float>::quiet_NaN();
    auto j = vad_config_to_json(odd);
    EXPECT_TRUE(j["sensitivity_rms"].is_null());
    EXPECT_TRUE(j["peak_threshold"].is_null());
}

TEST(VadConfigJson, ReadsObjectsAndNineValueArrays) {
    Json obj = vad_config_to_json(VadConfig{});
    obj["peak_threshold"] = 5;  // an integer is a number
    obj["unknown"] = "ignored";
    auto c = vad_config_from_json(obj);
    EXPECT_FLOAT_EQ(c.peak_threshold, 5.0f);
    EXPECT_EQ(c.hop_size, 1024u);

    // The array form goes by position, in the same order as the keys of the written object: 512
    // lands in hop_size, 0.5 in sensitivity_rms and the ninth value, 60, in
    // max_recording_duration_secs.
    auto arr = Json::parse(R"([false, 512, 0.5, 0.25, 3, 2, 1, 0, 60])");
    auto a = vad_config_from_json(arr);
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.hop_size, 512u);
    EXPECT_FLOAT_EQ(a.sensitivity_rms, 0.5f);
    EXPECT_EQ(a.max_recording_duration_secs, 60u);
}

TEST(VadConfigJson, RefusesWhatDoesNotFit) {
    struct Case {
        const char* name;
        Json value;
        const char* message_part;
    };
    // Both helpers below change a copy of this object, so one case cannot affect the next and each
    // differs from a valid config only in the keys it names.
    Json full = vad_config_to_json(VadConfig{});
    auto without = [&](std::initializer_list<const char*> keys) {
        Json j = full;
        for (auto k : keys) j.erase(k);
        return j;
    };
    auto with = [&](const char* key, Json v) {
        Json j = full;
        j[key] = v;
        return j;
    };
    // Missing keys are reported in field order: the first case erases min_speech_chunks and then
    // hop_size, yet the message names hop_size. 1024.0 is a whole number but still a JSON float,
    // so an unsigned field refuses it, although a float field takes the integer 5.
    std::vector<Case> cases = {
        {"first missing key in field order", without({"min_speech_chunks", "hop_size"}), "missing field `hop_size`"},
        {"fractional unsigned", with("hop_size", 1024.0), "floating point"},
        {"negative unsigned", with("silence_chunks", -1), "invalid value"},
        {"string boolean", with("enabled", "yes"), "expected a boolean"},
        {"short array", Json::parse("[true, 1]"), "invalid length 2"},
        {"not a record", Json("x"), "expected struct VadConfig"},
    };
    for (const auto& c : cases) {
        try {
            vad_config_from_json(c.value);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ArgMismatch& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(VadConfigLimits, ProblemTexts) {
    struct Case {
        const char* name;
        VadConfig config;
        std::optional<std::string> problem;
    };
    auto make = [](auto change) {
        VadConfig c;
        change(c);
        return c;
    };
    const std::string sens = "Invalid sensitivity_rms: must be 0.0-1.0";
    const std::string dur = "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)";
    // Both limits belong to the range, and NaN has to be refused although it compares neither
    // below 0 nor above 1. In the pre-roll case each value is 1048576, which passes its own limit,
    // but the product of about 1.1e12 is far over 2880000.
    std::vector<Case> cases = {
        {"defaults", VadConfig{}, std::nullopt},
        {"edges accepted", make([](VadConfig& c) { c.sensitivity_rms = 1.0f; c.max_recording_duration_secs = 3600; }),
         std::nullopt},
        {"minus zero", make([](VadConfig& c) { c.sensitivity_rms = -0.0f; }), std::nullopt},
        {"sensitivity too high", make([](VadConfig& c) { c.sensitivity_rms = 1.01f; }), sens},
        {"sensitivity negative", make([](VadConfig& c) { c.sensitivity_rms = -0.1f; }), sens},
        {"sensitivity NaN", make([](VadConfig& c) { c.sensitivity_rms = std::nanf(""); }), sens},
        {"duration over an hour", make([](VadConfig& c) { c.max_recording_duration_secs = 3601; }), dur},
        {"both wrong: sensitivity first",
         make([](VadConfig& c) { c.sensitivity_rms = 2; c.max_recording_duration_secs = 4000; }), sens},
        {"zero hop", make([](VadConfig& c) { c.hop_size = 0; }), "Invalid hop_size: must be 1-1048576"},
        {"huge hop", make([](VadConfig& c) { c.hop_size = 1ull << 40; }), "Invalid hop_size: must be 1-1048576"},
        {"huge pre-roll", make([](VadConfig& c) { c.pre_speech_chunks = 1u << 20; c.hop_size = 1u << 20; }),
         "Invalid pre_speech_chunks: hop_size x pre_speech_chunks must be <= 2880000"},
        {"huge chunk count", make([](VadConfig& c) { c.silence_chunks = ~0ull; }),
         "Invalid chunk count: silence_chunks, min_speech_chunks and pre_speech_chunks must be <= 1048576"},
    };
    for (const auto& c : cases) EXPECT_EQ(vad_config_problem(c.config), c.problem) << c.name;
}

TEST(AudioStateSlot, ATaskEmptiesOnlyItsOwnSlot) {
    AudioState state;
    TaskRuntime runtime;
    std::uint64_t first = 0, second = 0;
    // The id reaches the callback before the task is spawned, which lets a task know the id it
    // must later release.
    state.start_task([&](std::uint64_t id) {
        first = id;
        return runtime.spawn([](std::stop_token) {});
    });
    auto taken = state.take_task();
    ASSERT_TRUE(taken.has_value());
    state.start_task([&](std::uint64_t id) {
        second = id;
        return runtime.spawn([](std::stop_token) {});
    });
    EXPECT_NE(first, second);
    state.release_task(first);  // the older task ending late keeps the newer one reachable
    // The task bodies return at once, so has_task tells whether the slot is filled and not whether
    // the work is still going on.
    EXPECT_TRUE(state.has_task());
    state.release_task(second);
    EXPECT_FALSE(state.has_task());
}
