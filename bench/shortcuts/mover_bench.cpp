// The held window mover: 12 physical pixels per step, a 16 ms wait between
// steps, about 750 pixels per second in one direction; the first step at once.
// Beside it, the floor of a bare thread doing the same 16 ms waits for as long.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_context.h"
#include "bench_helpers.h"
#include "platform/fake/fake_global_hotkeys.h"
#include "shortcuts/shortcut_parser.h"
#include "shortcuts/shortcuts.h"
#include "support/fake_window_host.h"

using namespace quorvel;
using quorvel::bench::Clock;

int main() {
    TaskRuntime runtime;
    testing::FakeWindowHost host;
    host.add("main", {600, 100}, {0, 0});
    AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-mover-bench")};
    shortcuts::register_state(ctx);
    auto hotkeys = std::make_shared<platform::fake::FakeGlobalHotkeys>();
    shortcuts::install(ctx, hotkeys, nullptr);
    shortcuts::ShortcutsConfig config;
    config.bindings["move_window"] = {"move_window", "ctrl+shift", true};
    shortcuts::update_shortcuts(ctx, config);
    auto right = shortcuts::parse_shortcut("ctrl+shift+right");

    // Press-to-first-step latency, over several presses.
    double worst_first_ms = 0;
    for (int i = 0; i < 20; ++i) {
        int x0 = host.window("main").position.x;
        auto t0 = Clock::now();
        hotkeys->press(right);
        while (host.window("main").position.x == x0) std::this_thread::yield();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (ms > worst_first_ms) worst_first_ms = ms;
        hotkeys->release(right);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }

    // Speed while held for one second.
    int x0 = host.window("main").position.x;
    auto t0 = Clock::now();
    hotkeys->press(right);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    hotkeys->release(right);
    double held_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    int moved = host.window("main").position.x - x0;

    std::printf("first step after press: worst %.2f ms over 20 presses\n", worst_first_ms);
    std::printf("held %.3f s: moved %d px in %d steps = %.0f px/s (target about 750 px/s)\n", held_s, moved,
                moved / shortcuts::kMoveStepPixels, moved / held_s);

    // The floor: one step at once, then a step after every 16 ms wait, on a
    // bare thread for the same time.
    int floor_steps = 0;
    const auto f0 = Clock::now();
    for (auto until = f0 + std::chrono::duration<double>(held_s); Clock::now() < until; ++floor_steps)
        if (floor_steps > 0) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    const double floor_s = std::chrono::duration<double>(Clock::now() - f0).count();
    const double floor_px_s = floor_steps * shortcuts::kMoveStepPixels / floor_s;
    std::printf("bare thread, 16 ms waits for as long (floor): %d steps = %.0f px/s (mover / floor %s)\n", floor_steps,
                floor_px_s, quorvel::bench::ratio(moved / held_s, floor_px_s).c_str());
    shortcuts::stop_all_move_windows(ctx);
    runtime.shutdown();
    return 0;
}
