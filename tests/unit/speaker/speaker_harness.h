/*
 * Sets up an application context whose audio capture and opener are in-memory fakes, so tests can
 * call the speaker commands by name and read the events they emit. The constructor puts the fakes
 * into the context's state and then registers the module's state and commands. A test calls a
 * command, waits for the task or an event, and reads the recorder; the destructor ends a task that
 * is still running.
 */
#pragma once
#include <chrono>
#include <memory>
#include <thread>

#include "app/app_context.h"
#include "platform/fake/fake_loopback.h"
#include "platform/fake/fake_opener.h"
#include "speaker/audio_state.h"
#include "speaker/speaker.h"
#include "speech_fixture.h"
#include "support/fake_window_host.h"

namespace quorvel::speaker::testing {

// The speaker module's commands over the in-memory loopback backend.
struct SpeakerHarness {
    // Members are built in this order and destroyed in reverse. ctx takes runtime and host, and
    // the recorder takes ctx.events, so each must stay below what it uses.
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(fixture_dir() / "app")};
    EventRecorder recorder{ctx.events};
    std::shared_ptr<platform::fake::FakeLoopbackBackend> fake;
    std::shared_ptr<platform::fake::FakeOpener> opener = std::make_shared<platform::fake::FakeOpener>();

    explicit SpeakerHarness(platform::fake::FakeLoopbackBackend::Config config = {})
        : fake(std::make_shared<platform::fake::FakeLoopbackBackend>(std::move(config))) {
        ctx.state.manage<SpeakerPlatform>(SpeakerPlatform{fake, opener});
        register_state(ctx);
        register_commands(ctx);
    }

    ~SpeakerHarness() {
        // No loop may outlive the context it emits to.
        auto& state = ctx.state.get<AudioState>();
        // Taking the handle out of the state leaves this destructor to end the task: it asks for
        // an abort, then waits up to 10 s.
        if (auto handle = state.take_task()) {
            handle->abort();
            handle->join(10000);
        }
    }

    AudioState& state() { return ctx.state.get<AudioState>(); }
    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }

    // Waits until the capture task has ended by itself.
    bool wait_task_gone(int timeout_ms = 10000) {
        // Polls every 5 ms and returns false at the deadline. The steady clock keeps a change of
        // system time from altering the wait.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (state().has_task()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : recorder.all()) out.push_back(e.event);
        return out;
    }
};

}  // namespace quorvel::speaker::testing
