/*
 * Drives real key presses into an X server and checks what the global hotkey facility reports
 * back. The fixture opens one connection per test, and its handler appends each event under a
 * mutex to a list that the test body waits on. Registration has to come before the keys are sent,
 * and the list is read last. The final test does without the fixture, because it needs displays
 * that cannot be opened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "platform/linux/x11_global_hotkeys.h"
#include "shortcuts/shortcut_parser.h"
#include "shortcuts/shortcuts.h"
#include "support/fake_window_host.h"

namespace quorvel::shortcuts {
namespace {

using platform::Hotkey;
using platform::HotkeyState;

// Sends keys to the X server named by DISPLAY through the XTEST extension.
void xdotool(const std::string& args) {
    std::string cmd = "xdotool " + args;
    // ASSERT_EQ returns only from this helper, so after a failed xdotool call the test is marked
    // failed but its remaining steps still run.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class X11HotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // GTEST_SKIP in SetUp also keeps the test body from running, so no test touches the null
        // hotkeys pointer.
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
        std::string error;
        hotkeys = platform::open_x11_global_hotkeys("", &error);
        ASSERT_TRUE(hotkeys) << error;
        hotkeys->set_handler([this](const Hotkey& h, HotkeyState s) {
            std::lock_guard lock(mutex);
            seen.push_back({h, s});
            cv.notify_all();
        });
    }

    // Returns false on timeout. It waits for at least count events, so a surplus does not show
    // here and a test that needs an exact number checks seen.size() itself. One press with its
    // release counts as two.
    bool wait_for(std::size_t count, int ms = 3000) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return seen.size() >= count; });
    }

    std::unique_ptr<platform::GlobalHotkeys> hotkeys;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<Hotkey, HotkeyState>> seen;
};

TEST_F(X11HotkeysTest, GrabbedKeyReachesTheHandlerOncePerHold) {
    auto hk = parse_shortcut("ctrl+shift+k");
    hotkeys->register_hotkey(hk);
    xdotool("keydown ctrl+shift+k");
    ASSERT_TRUE(wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // long enough for key repeat
    xdotool("keyup k keyup shift keyup ctrl");
    ASSERT_TRUE(wait_for(2));
    // A stray third event would follow the release, so it gets 100 ms to arrive before the exact
    // count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, hk);
    EXPECT_EQ(seen[0].second, HotkeyState::Pressed);
    EXPECT_EQ(seen[1].first, hk);
    EXPECT_EQ(seen[1].second, HotkeyState::Released);
}

TEST_F(X11HotkeysTest, NumLockDoesNotStopTheShortcut) {
    auto hk = parse_shortcut("ctrl+alt+j");
    hotkeys->register_hotkey(hk);
    // An X key grab matches the exact modifier state, and Num Lock is part of that state. The last
    // press toggles the lock back before the first assertion of this body, so the next test finds
    // the keyboard as it was.
    xdotool("key Num_Lock");
    xdotool("key ctrl+alt+j");
    xdotool("key Num_Lock");
    ASSERT_TRUE(wait_for(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0].first, hk);
}

TEST_F(X11HotkeysTest, UnregisteredAndUnrelatedKeysAreNotDelivered) {
    auto hk = parse_shortcut("ctrl+shift+l");
    hotkeys->register_hotkey(hk);
    hotkeys->unregister_hotkey(hk);
    auto other = parse_shortcut("ctrl+shift+semicolon");
    hotkeys->register_hotkey(other);
    // The unregistered combination is sent first, so by the time both events of the registered one
    // are in, a wrongly delivered event would already be in the list.
    xdotool("key ctrl+shift+l");
    xdotool("key ctrl+shift+semicolon");
    ASSERT_TRUE(wait_for(2));
    std::lock_guard lock(mutex);
    for (const auto& [h, s] : seen) EXPECT_EQ(h, other);
    EXPECT_THROW(hotkeys->unregister_hotkey(hk), platform::HotkeyError);
}

TEST_F(X11HotkeysTest, ShortcutHeldByAnotherProgramIsRefused) {
    auto hk = parse_shortcut("super+alt+F7");
    std::string error;
    // A second connection is another client to the X server, which refuses a grab that a different
    // client holds.
    auto other_program = platform::open_x11_global_hotkeys("", &error);
    ASSERT_TRUE(other_program) << error;
    other_program->register_hotkey(hk);
    try {
        hotkeys->register_hotkey(hk);
        ADD_FAILURE() << "registered a hotkey another client holds";
    } catch (const platform::HotkeyError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to register hotkey: Alt+Super+F7 is already taken by another program");
    }
    EXPECT_THROW(other_program->register_hotkey(hk), platform::HotkeyError);  // twice in one process
    other_program.reset();  // its grabs go with its connection
    EXPECT_NO_THROW(hotkeys->register_hotkey(hk));
}

TEST_F(X11HotkeysTest, UpdateShortcutsDrivesActionsFromRealKeys) {
    TaskRuntime runtime;
    testing::FakeWindowHost host;
    host.add("main");
    AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-shortcuts-x11-test")};
    EventRecorder events{ctx.events};
    register_state(ctx);
    register_commands(ctx);
    // The move leaves the fixture's hotkeys null, so nothing after this line may use it.
    install(ctx, std::shared_ptr<platform::GlobalHotkeys>(std::move(hotkeys)), nullptr);
    auto r = ctx.commands.call(
        "update_shortcuts",
        {{"config", {{"bindings", {{"screenshot", {{"action", "screenshot"}, {"key", "CmdOrCtrl+Shift+S"}, {"enabled", true}}}}}}}});
    ASSERT_TRUE(r.ok) << r.error;
    xdotool("key ctrl+shift+s");
    EXPECT_TRUE(events.wait_for("trigger-screenshot", 1, 3000));
    runtime.shutdown();
}

// Without a usable X display shortcuts are unavailable, with a reason that
// every registration reports; nothing crashes.
TEST(X11UnavailableTest, NoDisplayGivesAnUnavailableFacility) {
    // Copied into strings because setenv and unsetenv may invalidate the pointer from getenv;
    // nullopt records that the variable was unset.
    auto saved_display = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    auto saved_wayland =
        std::getenv("WAYLAND_DISPLAY") ? std::optional<std::string>(std::getenv("WAYLAND_DISPLAY")) : std::nullopt;
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "Global shortcuts are unavailable: no X11 display (DISPLAY is not set)"},
        {std::string(":55"), "Global shortcuts are unavailable: cannot open X11 display :55"},
    };
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& [display, reason] : cases) {
        if (display) ::setenv("DISPLAY", display->c_str(), 1);
        else ::unsetenv("DISPLAY");
        auto hotkeys = platform::create_global_hotkeys();
        ASSERT_TRUE(hotkeys);
        EXPECT_FALSE(hotkeys->available());
        try {
            hotkeys->register_hotkey(parse_shortcut("ctrl+k"));
            ADD_FAILURE() << "registered without a display";
        } catch (const platform::HotkeyError& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
    }
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    try {
        platform::create_global_hotkeys()->register_hotkey(parse_shortcut("ctrl+k"));
        ADD_FAILURE();
    } catch (const platform::HotkeyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Global shortcuts are unavailable: this Wayland session has no X11 display (DISPLAY is not set)");
    }
    // DISPLAY is unset at this point, so a missing original needs no action, while WAYLAND_DISPLAY
    // was set above and must be removed again in that case.
    if (saved_display) ::setenv("DISPLAY", saved_display->c_str(), 1);
    if (saved_wayland) ::setenv("WAYLAND_DISPLAY", saved_wayland->c_str(), 1);
    else ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace quorvel::shortcuts
