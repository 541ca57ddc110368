/*
 * Registers the bridge commands that start and stop speaker capture, hold its voice-activity
 * settings, list audio devices and open system settings pages. A start opens the input, checks its
 * sample rate and the stored settings, then hands them to a task that runs speaker_capture_loop.
 * Start and stop both take AudioState's lifecycle lock, so one finishes before the other begins.
 * The shared stop steps live in stop_speaker_capture, which leaves locking to its caller.
 * register_state has to run before a command is invoked, because the handlers fetch AudioState or
 * SpeakerPlatform from the context.
 */
#include <chrono>
#include <thread>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "platform/linux/pulse_loopback.h"
#include "speaker/audio_state.h"
#include "speaker/capture_loop.h"
#include "speaker/log.h"
#include "speaker/speaker.h"

namespace quorvel::speaker {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stop waits for the aborted task (and so its capture thread) to
// finish before it goes on regardless.
constexpr std::chrono::milliseconds kStopJoinLimit{5000};

// An absent id, an empty one and the literal "default" all become nullopt, so SpeakerInput::open
// sees a single value for "no particular device".
std::optional<std::string> chosen_device(const std::optional<std::string>& device_id) {
    if (!device_id || device_id->empty() || *device_id == "default") return std::nullopt;
    return device_id;
}

// With no devices the result is an empty JSON array, not null, because out starts as
// Json::array().
Json device_list_json(const std::vector<platform::AudioDevice>& devices) {
    Json out = Json::array();
    for (const auto& d : devices) {
        Json j = Json::object();
        j["id"] = d.id;
        j["name"] = d.name;
        j["is_default"] = d.is_default;
        out.push_back(std::move(j));
    }
    return out;
}

// Each refusal leaves by CommandError, and once the input is open it is stopped first. A running
// capture is ended before the new settings are checked, so a refused restart leaves nothing
// capturing.
Json start_capture(AppContext& ctx, const Invocation& inv) {
    // Arguments are read before anything changes.
    auto vad_arg = inv.args.optional<VadConfig>("vadConfig");
    auto device_arg = inv.args.optional<std::string>("deviceId");

    auto& state = ctx.state.get<AudioState>();
    auto& platform_services = ctx.state.get<SpeakerPlatform>();
    // Held until the function returns, so a stop command cannot run between opening the input and
    // storing the task.
    std::lock_guard lifecycle(state.lifecycle());

    if (state.has_task()) {
        log_warning("Capture already running \u2014 stopping before restart");
        // Runs under the lock taken above and blocks for at least 500 ms, so a restart is that
        // much slower than a first start.
        stop_speaker_capture(ctx);
    }

    if (vad_arg) {
        if (auto problem = vad_config_problem(*vad_arg)) throw CommandError(*problem);
        // The record outlives this capture: a later start without vadConfig uses it, and it stays
        // stored even if opening the input fails below.
        state.set_vad_config(*vad_arg);
    }

    auto input = std::shared_ptr<platform::SpeakerInput>(
        platform::SpeakerInput::open(platform_services.loopback, chosen_device(device_arg)));
    if (input->init() != platform::SpeakerInput::Init::Started) {
        std::string cause = input->init_error();
        input->stop();
        log_error("Failed to create speaker input: " + cause);
        throw CommandError("Failed to access system audio: " + cause);
    }

    const std::uint32_t rate = input->sample_rate();
    // Both ends are allowed: 8000 and 96000 pass, 7999 and 96001 are refused.
    if (rate < 8000 || rate > 96000) {
        log_error("Invalid sample rate: " + std::to_string(rate));
        input->stop();
        throw CommandError("Invalid sample rate: " + std::to_string(rate) + ". Expected 8000-96000 Hz");
    }

    // Read from the state because a start without vadConfig runs on the stored record, which the
    // check above has not seen.
    VadConfig config = state.vad_config();
    if (auto problem = vad_config_problem(config)) {
        input->stop();
        throw CommandError(*problem);
    }

    // Flag and event come before the task exists, so "capture-started" is emitted ahead of
    // anything the loop emits.
    state.set_capturing(true);
    ctx.events.emit("capture-started", rate);

    EventBus* events = &ctx.events;
    AudioState* state_ptr = &state;
    // The task id is known only inside this callback, so the arguments are built here. The inner
    // lambda holds them by value, with its own share of the input, since the task outlives this
    // function's locals.
    state.start_task([&](std::uint64_t task_id) {
        CaptureLoopArgs args{events, state_ptr, task_id, config, input, rate};
        return ctx.tasks.spawn([args](std::stop_token stop) { speaker_capture_loop(args, stop); });
    });
    return nullptr;
}

}  // namespace

// With no task in the slot the waits still run, the flag is cleared and "capture-stopped" is
// emitted.
void stop_speaker_capture(AppContext& ctx) {
    auto& state = ctx.state.get<AudioState>();
    const auto begun = Clock::now();
    if (auto handle = state.take_task()) {
        handle->abort();
        // The aborted task releases its input, which joins the capture
        // thread; waiting here means no capture outlives "capture-stopped".
        handle->join(static_cast<int>(kStopJoinLimit.count()));
    }
    // Counted from the start of the stop, so joining time is included: after a 120 ms join about
    // 180 ms remain, after a 400 ms join none.
    std::this_thread::sleep_until(begun + std::chrono::milliseconds(300));
    state.set_capturing(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.events.emit("capture-stopped", nullptr);
}

void register_state(AppContext& ctx) {
    // Entries are added only when missing, so a second call keeps the stored settings and the
    // current task.
    if (!ctx.state.has<AudioState>()) ctx.state.manage<AudioState>();
    if (!ctx.state.has<SpeakerPlatform>())
        ctx.state.manage<SpeakerPlatform>(
            SpeakerPlatform{std::make_shared<platform::PulseLoopbackBackend>(), platform::default_opener()});
}

// The handlers hold ctx by reference, so it must stay alive and in place for as long as they can
// be called.
void register_commands(AppContext& ctx) {
    auto& t = ctx.commands;

    // --- audio state and voice-activity settings ------------------------------
    t.add("get_capture_status", CommandMode::Async,
          [&ctx](const Invocation&) -> Json { return ctx.state.get<AudioState>().capturing(); });

    t.add("update_vad_config", CommandMode::Async, [&ctx](const Invocation& inv) -> Json {
        auto config = inv.args.required<VadConfig>("config");
        // Only these two are checked here; a capture start refuses a stored
        // record the loop cannot run on.
        if (auto problem = vad_config_update_problem(config)) throw CommandError(*problem);
        ctx.state.get<AudioState>().set_vad_config(config);
        return nullptr;
    });

    t.add("get_vad_config", CommandMode::Async, [&ctx](const Invocation&) -> Json {
        return vad_config_to_json(ctx.state.get<AudioState>().vad_config());
    });

    // --- capture ----------------------------------------------------------------
    t.add("start_system_audio_capture", CommandMode::Async,
          [&ctx](const Invocation& inv) -> Json { return start_capture(ctx, inv); });

    t.add("stop_system_audio_capture", CommandMode::Async, [&ctx](const Invocation&) -> Json {
        std::lock_guard lifecycle(ctx.state.get<AudioState>().lifecycle());
        stop_speaker_capture(ctx);
        return nullptr;
    });

    // Unlike the stop command, this takes no lifecycle lock and leaves the task slot and the
    // capturing flag alone; it emits one event and answers 20 ms later.
    t.add("manual_stop_continuous", CommandMode::Async, [&ctx](const Invocation&) -> Json {
        ctx.events.emit("manual-stop-continuous", nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return nullptr;
    });

    // Copied into both handlers, since this local is gone once register_commands returns. The log
    // line gets the prefix, while the caller receives only the opener's own text.
    auto open_settings = [&ctx](const char* uri, const char* log_prefix) {
        try {
            ctx.state.get<SpeakerPlatform>().opener->open(uri);
        } catch (const platform::OpenError& e) {
            log_error(std::string(log_prefix) + e.what());
            throw CommandError(e.what());
        }
    };
    t.add("request_microphone_access", CommandMode::Async, [open_settings](const Invocation&) -> Json {
        open_settings("ms-settings:privacy-microphone", "Failed to open microphone settings: ");
        return nullptr;
    });
    t.add("request_system_audio_access", CommandMode::Async, [open_settings](const Invocation&) -> Json {
        open_settings("ms-settings:sound", "Failed to open sound settings: ");
        return nullptr;
    });

    // --- devices and access -------------------------------------------------------
    t.add("get_input_devices", CommandMode::Sync, [&ctx](const Invocation&) -> Json {
        // Only AudioPlatformError is turned into a CommandError here; other exceptions pass
        // through unchanged.
        try {
            return device_list_json(ctx.state.get<SpeakerPlatform>().loopback->input_devices());
        } catch (const platform::AudioPlatformError& e) {
            std::string text = std::string("Failed to get input devices: ") + e.what();
            log_error(text);
            throw CommandError(text);
        }
    });
    t.add("get_output_devices", CommandMode::Sync, [&ctx](const Invocation&) -> Json {
        try {
            return device_list_json(ctx.state.get<SpeakerPlatform>().loopback->output_devices());
        } catch (const platform::AudioPlatformError& e) {
            std::string text = std::string("Failed to get output devices: ") + e.what();
            log_error(text);
            throw CommandError(text);
        }
    });
    t.add("get_audio_sample_rate", CommandMode::Sync, [&ctx](const Invocation&) -> Json {
        // The fallback keeps the reply a number when the backend reports no default output rate.
        return ctx.state.get<SpeakerPlatform>().loopback->default_output_rate().value_or(44100u);
    });
    t.add("check_system_audio_access", CommandMode::Sync, [](const Invocation&) -> Json { return true; });
    t.add("probe_system_audio_access", CommandMode::Sync, [](const Invocation&) -> Json { return true; });
}

}  // namespace quorvel::speaker
