/*
 * Lets a test run native speech capture without audio hardware: it wires an application context to
 * a fake loopback device, builds sample signals and waits for conditions. A test puts a Signal's
 * samples into the device configuration, starts a capture by command and then checks state and
 * recorded events. The tests of a binary share one CaptureApp, so each has to stop its capture and
 * clear the events for the next.
 */
#pragma once
// One application with the audio state and an in-memory loopback device,
// shared by the capture tests of a binary (capture tasks outlive a test).
#include <chrono>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "native_stt/capture.h"
#include "native_stt/native_stt.h"
#include "platform/fake/fake_loopback.h"
#include "speaker/audio_state.h"
#include "speaker/speaker.h"
#include "support/fake_window_host.h"

namespace native_test {

using namespace quorvel;

// Member order matters: `ctx` is built from `runtime` and `host`, and `events` from `ctx.events`,
// so those must be declared first.
struct CaptureApp {
    TaskRuntime runtime;
    ::quorvel::testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(std::filesystem::temp_directory_path() / "quorvel-native-stt-test")};
    EventRecorder events{ctx.events};
    std::shared_ptr<platform::fake::FakeLoopbackBackend> device = std::make_shared<platform::fake::FakeLoopbackBackend>();

    CaptureApp() {
        ctx.state.manage<speaker::AudioState>();
        ctx.state.manage<speaker::SpeakerPlatform>(speaker::SpeakerPlatform{device, nullptr});
        native_stt::register_commands(ctx);
    }
    speaker::AudioState& state() { return ctx.state.get<speaker::AudioState>(); }

    // Stops whatever runs, as stop_system_audio_capture does, and forgets events.
    void stop_capture() {
        std::lock_guard lifecycle(state().lifecycle());
        speaker::stop_speaker_capture(ctx);
    }
};

inline CaptureApp& capture_app() {
    // Allocated and not deleted on purpose, so capture tasks still running at exit keep a live
    // application.
    static CaptureApp* app = new CaptureApp();
    return *app;
}

// Sample blocks in 1024-sample chunks.
struct Signal {
    std::vector<float> samples;
    Signal& quiet(std::size_t chunks, float level = 0.001f) {
        samples.insert(samples.end(), chunks * 1024, level);
        return *this;
    }
    // The sign alternates and starts negative: the first sample of a loud block is -level, which
    // tests use to find where speech begins.
    Signal& loud(std::size_t chunks, float level = 0.2f) {
        for (std::size_t i = 0; i < chunks * 1024; ++i) samples.push_back(i % 2 ? level : -level);
        return *this;
    }
};

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check, so a condition that came true during the final sleep still counts.
    return done();
}

inline std::vector<std::string> event_names(const EventRecorder& rec) {
    std::vector<std::string> out;
    for (const auto& e : rec.all()) out.push_back(e.event);
    return out;
}

}  // namespace native_test
