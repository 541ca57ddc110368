/*
 * Registers the capture state, the capture platform and the commands that work on them. Both
 * window commands share one helper, which copies what its job needs from the managed platform,
 * runs the capture on the blocking pool and waits for it; the region commands hand their arguments
 * to the selection functions. The handlers keep a reference to the context, so it has to outlive
 * them.
 */
#include "app/app_context.h"
#include "bridge/command_error.h"
#include "capture/blocking.h"
#include "capture/capture.h"
#include "capture/capture_state.h"
#include "capture/selection.h"
#include "capture/window_capture.h"

namespace quorvel::capture {

namespace {

WindowCaptureResult best_window(AppContext& ctx) {
    auto& platform = ctx.state.get<CapturePlatform>();
    // The job gets its own share of the facility and its own copy of the options, so it reads no
    // managed state from the pool thread.
    auto facility = platform.facility;
    EncoderOptions encoder = platform.encoder;
    return run_blocking<WindowCaptureResult>(ctx.tasks, [facility, encoder] {
        WindowCaptureOutcome outcome = capture_best_window(*facility, encoder);
        // run_blocking passes a CommandError on unchanged; any other exception would reach the
        // caller with "Task panicked: " in front.
        if (!outcome.ok) throw CommandError(outcome.error);
        return outcome.result;
    });
}

}  // namespace

void register_module(AppContext& ctx) {
    if (!ctx.state.has<CaptureState>()) ctx.state.manage<CaptureState>();
    if (!ctx.state.has<CapturePlatform>()) {
        CapturePlatform platform;
        platform.facility = platform::create_screen_capture();
        ctx.state.manage<CapturePlatform>(std::move(platform));
    }

    auto& t = ctx.commands;
    t.add("capture_to_base64", CommandMode::Async,
          [&ctx](const Invocation&) -> Json { return best_window(ctx).image_base64; });
    t.add("capture_active_window_to_base64", CommandMode::Async,
          [&ctx](const Invocation&) -> Json { return best_window(ctx).to_json(); });

    t.add("start_screen_capture", CommandMode::Async, [&ctx](const Invocation&) -> Json {
        start_screen_capture(ctx);
        return nullptr;
    });
    t.add("capture_selected_area", CommandMode::Async, [&ctx](const Invocation& inv) -> Json {
        const auto coords = inv.args.required<SelectionCoords>("coords");
        const auto index = inv.args.required<std::uint64_t>("monitorIndex");
        return capture_selected_area(ctx, coords, index);
    });
    t.add("get_selection_background", CommandMode::Async, [&ctx](const Invocation& inv) -> Json {
        const std::string label = inv.window;
        // Capturing `ctx` by reference works here because run_blocking does not return before the
        // job has ended.
        auto url = run_blocking<std::optional<std::string>>(
            ctx.tasks, [&ctx, label] { return selection_background(ctx, label); });
        // A selection without a background is answered with null, not with an error.
        return url ? Json(std::move(*url)) : Json(nullptr);
    });
    t.add("close_overlay_window", CommandMode::Sync, [&ctx](const Invocation&) -> Json {
        close_overlay_window(ctx);
        return nullptr;
    });
}

}  // namespace quorvel::capture
