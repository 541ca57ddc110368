/*
 * Calls the speaker commands by name through a harness with a fake audio backend, and checks their
 * replies, the events they emit and the captures left running. A start takes its detection
 * settings from its own argument or from the stored record, then runs a loop over the fake's
 * samples. Three pieces of state are checked side by side: the capturing flag, the task held in
 * the state and the fake's count of running captures. They can differ, since a loop that reaches
 * the end of its input leaves the flag set until a stop clears it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "speaker_harness.h"

using namespace quorvel;
using namespace quorvel::speaker;
using namespace quorvel::speaker::testing;
using platform::AudioDevice;
using Fake = platform::fake::FakeLoopbackBackend;
using Clock = std::chrono::steady_clock;

namespace {

// A source that stays open after its samples run out, so the capture lasts until a test stops it.
// The 60 second timeout keeps the lack of data from ending it earlier.
Fake::Config stalling(std::uint32_t rate = 48000) {
    Fake::Config c;
    c.sample_rate = rate;
    c.after = Fake::AfterData::Stall;
    c.no_data_timeout = std::chrono::seconds(60);
    return c;
}

// Loud and quiet chunks of 1024 samples.
std::vector<float> pattern(std::initializer_list<std::pair<int, float>> parts) {
    std::vector<float> out;
    for (auto [count, value] : parts) out.insert(out.end(), static_cast<std::size_t>(count) * 1024, value);
    return out;
}

}  // namespace

TEST(SpeakerSettingsCommands, DefaultsUpdatesAndRefusals) {
    SpeakerHarness h;
    auto got = h.call("get_vad_config");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.value, vad_config_to_json(VadConfig{}));
    EXPECT_EQ(h.call("get_capture_status").value, false);

    Json config = vad_config_to_json(VadConfig{});
    // 1.0 and 3600 are the largest accepted values, so both limits are inclusive; the refused
    // cases below sit just past them.
    config["sensitivity_rms"] = 1.0;
    config["max_recording_duration_secs"] = 3600;
    config["peak_threshold"] = 5;
    ASSERT_TRUE(h.call("update_vad_config", {{"config", config}}).ok);
    EXPECT_EQ(h.call("get_vad_config").value["peak_threshold"], 5.0);

    struct Case {
        const char* key;
        Json value;
        std::string error;
    };
    // 1024.0 is refused for its type and not its size: hop_size has to be an integer in the JSON,
    // even when the float is whole. That error comes from reading the arguments, hence the
    // different wording.
    std::vector<Case> cases = {
        {"sensitivity_rms", 1.01, "Invalid sensitivity_rms: must be 0.0-1.0"},
        {"max_recording_duration_secs", 3601, "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)"},
        {"hop_size", 1024.0,
         "invalid args `config` for command `update_vad_config`: invalid type: floating point `1024.0`, expected u64"},
    };
    for (const auto& c : cases) {
        Json bad = config;
        bad[c.key] = c.value;
        auto a = h.call("update_vad_config", {{"config", bad}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, c.error);
    }
    // With two bad fields only the sensitivity is reported, so the order of the checks is part of
    // what callers see.
    Json both = config;
    both["sensitivity_rms"] = 2;
    both["max_recording_duration_secs"] = 9999;
    EXPECT_EQ(h.call("update_vad_config", {{"config", both}}).error, "Invalid sensitivity_rms: must be 0.0-1.0");
    // Refusals leave the stored record alone.
    EXPECT_EQ(h.call("get_vad_config").value, config);

    // No other field is checked on update: a zero hop is stored as given, and
    // only a capture start refuses to run on it.
    Json zero_hop = config;
    zero_hop["hop_size"] = 0;
    zero_hop["pre_speech_chunks"] = 0;
    ASSERT_TRUE(h.call("update_vad_config", {{"config", zero_hop}}).ok);
    EXPECT_EQ(h.call("get_vad_config").value, zero_hop);
    // Started without a vadConfig argument, the command falls back to the stored record and meets
    // the zero hop there.
    auto start = h.call("start_system_audio_capture");
    EXPECT_EQ(start.error, "Invalid hop_size: must be 1-1048576");
    EXPECT_EQ(h.call("get_capture_status").value, false);
    EXPECT_FALSE(h.state().has_task());
}

TEST(SpeakerDeviceCommands, ListsRatesAndAccess) {
    Fake::Config c;
    c.outputs = {{"hdmi", "HDMI", false}, {"speakers", "Speakers", true}};
    c.inputs = {{"mic", "Microphone 0", true}};
    c.sample_rate = 44100;
    SpeakerHarness h(c);
    auto outs = h.call("get_output_devices");
    ASSERT_TRUE(outs.ok);
    EXPECT_EQ(outs.value, Json::parse(R"([{"id":"hdmi","name":"HDMI","is_default":false},
                                          {"id":"speakers","name":"Speakers","is_default":true}])"));
    EXPECT_EQ(h.call("get_input_devices").value.size(), 1u);
    EXPECT_EQ(h.call("get_audio_sample_rate").value, 44100);
    EXPECT_EQ(h.call("check_system_audio_access").value, true);
    EXPECT_EQ(h.call("probe_system_audio_access").value, true);

    // One listing failure reaches both commands, and each adds its own prefix to the backend's
    // text.
    c.list_error = "Connection refused";
    c.outputs.clear();
    h.fake->set_config(c);
    EXPECT_EQ(h.call("get_output_devices").error, "Failed to get output devices: Connection refused");
    EXPECT_EQ(h.call("get_input_devices").error, "Failed to get input devices: Connection refused");
    EXPECT_EQ(h.call("get_audio_sample_rate").value, 44100);  // no default output device
}

TEST(SpeakerAccessCommands, SettingsPagesGoThroughTheOpener) {
    SpeakerHarness h;
    EXPECT_TRUE(h.call("request_microphone_access").ok);
    EXPECT_TRUE(h.call("request_system_audio_access").ok);
    // Each command opens its own settings page, in call order. With a failing opener the command
    // returns the opener's text as it is.
    EXPECT_EQ(h.opener->opened(), (std::vector<std::string>{"ms-settings:privacy-microphone", "ms-settings:sound"}));
    h.opener->failure = "no handler for ms-settings";
    EXPECT_EQ(h.call("request_system_audio_access").error, "no handler for ms-settings");
}

TEST(SpeakerCapture, StartAnnouncesRateAndStopLeavesNothingRunning) {
    SpeakerHarness h(stalling(48000));
    auto a = h.call("start_system_audio_capture");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(h.recorder.payloads("capture-started"), std::vector<Json>{48000});
    EXPECT_EQ(h.call("get_capture_status").value, true);
    EXPECT_EQ(h.fake->running_captures(), 1);

    auto t0 = Clock::now();
    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    // A stop blocks its caller for at least half a second, also when it is part of a restart.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "capture-stopped"}));
    EXPECT_EQ(h.call("get_capture_status").value, false);
    EXPECT_EQ(h.fake->running_captures(), 0);
    EXPECT_FALSE(h.state().has_task());

    // Stopping again with nothing running still runs the whole sequence.
    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    // The second stop emits its event too, so listeners must accept capture-stopped with no
    // capture before it.
    EXPECT_EQ(h.recorder.payloads("capture-stopped").size(), 2u);
}

TEST(SpeakerCapture, RestartStopsTheRunningCaptureFirst) {
    SpeakerHarness h(stalling());
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);
    // The second start runs the stop sequence itself, so its capture-stopped comes before the new
    // capture-started and listeners see the two captures one after the other.
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "capture-stopped", "capture-started"}));
    EXPECT_EQ(h.fake->running_captures(), 1);
}

// Six threads call at once: 2 and 5 stop, the other four start. Any order may win, so the test
// accepts zero or one running capture but requires the state to hold a task exactly when one runs.
// A loop the state had lost track of would survive the final stop.
TEST(SpeakerCapture, SimultaneousStartsAndStopsNeverLeaveAHiddenLoop) {
    SpeakerHarness h(stalling());
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            // Each thread counts itself in and spins until all six are there, so that the calls
            // really overlap.
            go.fetch_add(1);
            while (go.load() < 6) std::this_thread::yield();
            h.call(i % 3 == 2 ? "stop_system_audio_capture" : "start_system_audio_capture");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(h.fake->running_captures(), 1);
    EXPECT_EQ(h.fake->running_captures(), h.state().has_task() ? 1 : 0);
    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    EXPECT_EQ(h.fake->running_captures(), 0);
}

TEST(SpeakerCapture, DeviceChoice) {
    struct Case {
        Json device;
        std::string opened;
    };
    Fake::Config c = stalling();
    c.outputs = {{"speakers", "Speakers", true}, {"headset", "Headset", false}};
    std::vector<Case> cases = {
        {nullptr, "speakers"}, {"", "speakers"}, {"default", "speakers"}, {"Default", "speakers"}, {"headset", "headset"}};
    for (const auto& k : cases) {
        // A new harness for each case keeps opened_devices() down to the one device that this
        // start opened.
        SpeakerHarness h(c);
        Json args = Json::object();
        // A null case leaves the argument out altogether instead of passing null.
        if (!k.device.is_null()) args["deviceId"] = k.device;
        ASSERT_TRUE(h.call("start_system_audio_capture", args).ok);
        EXPECT_EQ(h.fake->opened_devices(), std::vector<std::string>{k.opened}) << k.device.dump();
    }
}

TEST(SpeakerCapture, FailuresToStartAreReportedAndChangeNothingElse) {
    struct Case {
        const char* name;
        Fake::Config config;
        std::string error;
    };
    // Each config breaks one step of the start: opening the device, finding a default output, the
    // allowed rate range of 8000 to 96000 Hz, and the time limit on initialization, which the 6
    // second delay overruns.
    Fake::Config broken = stalling();
    broken.init_error = "Device or resource busy";
    Fake::Config fast = stalling(192000);
    Fake::Config slow = stalling();
    Fake::Config none = stalling();
    none.outputs.clear();
    slow.init_delay = std::chrono::milliseconds(6000);
    std::vector<Case> cases = {
        {"device fails to open", broken, "Failed to access system audio: Device or resource busy"},
        {"no output device", none, "Failed to access system audio: no default output device"},
        {"refused rate", fast, "Invalid sample rate: 192000. Expected 8000-96000 Hz"},
        {"device too slow", slow, "Failed to access system audio: audio initialization timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerHarness h(c.config);
        Json vad = vad_config_to_json(VadConfig{});
        // Set to 3 so that the record can be told from the default. A valid config is stored even
        // if the device then fails, whereas a config that is itself out of range is not stored, as
        // the next test shows.
        vad["silence_chunks"] = 3;
        auto a = h.call("start_system_audio_capture", {{"vadConfig", vad}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, c.error);
        // capture-started must not be emitted for a start that fails; the caller learns of it from
        // the returned error alone.
        EXPECT_TRUE(h.names().empty());
        EXPECT_EQ(h.call("get_capture_status").value, false);
        EXPECT_EQ(h.call("get_vad_config").value["silence_chunks"], 3);  // stored all the same
        EXPECT_EQ(h.fake->running_captures(), 0);
    }
}

TEST(SpeakerCapture, OutOfRangeVadConfigIsRefusedBeforeAnythingStarts) {
    SpeakerHarness h(stalling());
    // 0 lies just below the accepted range and 2^40 far above its end of 1048576, which is 2^20.
    for (Json hop : {Json(0), Json(std::uint64_t{1} << 40)}) {
        Json vad = vad_config_to_json(VadConfig{});
        vad["hop_size"] = hop;
        auto a = h.call("start_system_audio_capture", {{"vadConfig", vad}});
        EXPECT_EQ(a.error, "Invalid hop_size: must be 1-1048576");
    }
    Json vad = vad_config_to_json(VadConfig{});
    vad["max_recording_duration_secs"] = std::uint64_t{1} << 50;
    EXPECT_EQ(h.call("start_system_audio_capture", {{"vadConfig", vad}}).error,
              "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)");
    // The defaults are still in place and no capture was started, so the check comes before both
    // the store and the device.
    EXPECT_EQ(h.call("get_vad_config").value, vad_config_to_json(VadConfig{}));
    EXPECT_EQ(h.fake->started_captures(), 0);
}

TEST(SpeakerCapture, EndOfInputEndsTheLoopButKeepsTheCapturingFlag) {
    Fake::Config c;
    c.sample_rate = 48000;
    c.samples = pattern({{20, 0.0f}, {7, 0.2f}, {14, 0.0f}, {3, 0.2f}});  // ends inside an utterance
    SpeakerHarness h(c);
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);
    ASSERT_TRUE(h.wait_task_gone());
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "speech-start", "speech-detected", "speech-start"}));
    auto wav = decode_wav(h.recorder.payloads("speech-detected")[0].get<std::string>());
    // The clip has 12,288 samples from before the speech (12 chunks), 7 loud chunks, and 7,200
    // samples of the closing silence, which is 150 ms at 48 kHz: 26,656 in all. The rest of the 14
    // quiet chunks is trimmed.
    EXPECT_EQ(wav.samples.size(), 12288u + 7 * 1024 + 7200);
    EXPECT_EQ(wav.rate, 48000u);
    // The flag and the loop are separate: the flag stays true although no capture runs, and a
    // status query alone does not tell that the input has ended.
    EXPECT_EQ(h.call("get_capture_status").value, true);
    EXPECT_EQ(h.fake->running_captures(), 0);

    // A new start after the loop ended needs no stop sequence.
    h.fake->set_config(stalling());
    // Clearing the recorder makes the next check cover the second start only. No capture-stopped
    // may appear, since the task was already gone.
    h.recorder.clear();
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started"}));
}

TEST(SpeakerCapture, AStopInsideAnUtteranceDropsItSilently) {
    Fake::Config c = stalling();
    // Seven loud chunks are enough for a real utterance, as the previous test shows, so it is the
    // stop that drops this one and not its length.
    c.samples = pattern({{7, 0.2f}});
    SpeakerHarness h(c);
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);
    ASSERT_TRUE(h.recorder.wait_for("speech-start", 1, 5000));
    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    // Gives a late speech-detected time to show up before the exact event list is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "speech-start", "capture-stopped"}));
}

TEST(SpeakerCapture, UpdatesDuringACaptureApplyToTheNextOne) {
    Fake::Config c = stalling();
    // Four quiet chunks lie between the updated limit of 3 and the default of 14: the running loop
    // must not close the utterance on them, and the restarted one must.
    c.samples = pattern({{7, 0.2f}, {4, 0.0f}});
    SpeakerHarness h(c);
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);
    Json vad = vad_config_to_json(VadConfig{});
    vad["silence_chunks"] = 3;
    ASSERT_TRUE(h.call("update_vad_config", {{"config", vad}}).ok);
    EXPECT_EQ(h.call("get_vad_config").value["silence_chunks"], 3);
    // Time for the loop to take in the eleven chunks, so that the missing event means it is still
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The running loop still waits for 14 quiet chunks.
    EXPECT_TRUE(h.recorder.payloads("speech-detected").empty());
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);  // restart picks up the update
    ASSERT_TRUE(h.recorder.wait_for("speech-detected", 1, 5000));
}

TEST(SpeakerCapture, ManualStopContinuousOnlyEmits) {
    SpeakerHarness h;
    auto t0 = Clock::now();
    auto a = h.call("manual_stop_continuous");
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    // The command waits at least 20 ms even with no capture running, and it succeeds all the same.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(20));
    EXPECT_EQ(h.names(), std::vector<std::string>{"manual-stop-continuous"});
}
