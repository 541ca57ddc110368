/*
 * Drives global shortcuts from configuration to effect. Bindings go in through the
 * update_shortcuts command, which parses them and registers hotkeys with a fake facility;
 * simulated presses then come back through the installed handler and show up as events, window
 * changes or movers. The registered shortcuts, the visibility flag and the running movers live in
 * the context's state, so register_state has to run before a test uses them. Mover tests work with
 * real time and wait in short sleeps, so they check bounds rather than exact distances.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_context.h"
#include "platform/fake/fake_global_hotkeys.h"
#include "shortcuts/shortcut_parser.h"
#include "shortcuts/shortcuts.h"
#include "support/fake_window_host.h"

namespace quorvel::shortcuts {
namespace {

using platform::HotkeyState;
using platform::fake::FakeGlobalHotkeys;
using quorvel::testing::FakeWindowHost;

// The action field is filler: the name under which the binding stands in the map decides what a
// press does, as the open_notes case further down shows.
Json binding(const std::string& key, bool enabled = true) {
    return Json{{"action", "ignored"}, {"key", key}, {"enabled", enabled}};
}

class ShortcutsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The second pair is the position. Mover tests measure their distances from this (100,
        // 100).
        host.add("main", {600, 100}, {100, 100});
        register_state(ctx);
        register_commands(ctx);
        install(ctx, hotkeys, nullptr);
    }
    void TearDown() override {
        // A test can end with a mover still running, for instance after a failed assertion. Movers
        // are stopped first, then the runtime that carries their work.
        stop_all_move_windows(ctx);
        runtime.shutdown();
    }

    // Goes through the command table rather than calling a function, so argument decoding and
    // error texts are tested as well.
    Answer update(Json bindings) { return ctx.commands.call("update_shortcuts", {{"config", {{"bindings", bindings}}}}); }
    Json registered() { return ctx.commands.call("get_registered_shortcuts", Json::object()).value; }
    // The text is parsed again here, so a press matches by modifiers and key and not by the
    // spelling used in the binding.
    void press(const std::string& text) { hotkeys->press(parse_shortcut(text)); }
    void release(const std::string& text) { hotkeys->release(parse_shortcut(text)); }
    PhysicalPosition main_position() { return host.window("main").position; }

    TaskRuntime runtime;
    // The context is built from runtime and host, and the recorder from the context's events, so
    // the declaration order of these members matters.
    FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-shortcuts-test")};
    EventRecorder events{ctx.events};
    std::shared_ptr<FakeGlobalHotkeys> hotkeys = std::make_shared<FakeGlobalHotkeys>();
};

TEST_F(ShortcutsFixture, UpdateRegistersEnabledBindingsAndEmptyConfigClearsThem) {
    // For move_window the key holds modifiers only. It is trimmed and each direction is appended,
    // so " ctrl+shift " becomes four shortcuts such as "ctrl+shift+up". With screenshot that makes
    // five; the other two bindings add none.
    auto r = update({{"screenshot", binding("ctrl+shift+s")},
                     {"focus_input", binding("  ", false)},  // disabled: never parsed
                     {"system_audio", binding("")},          // empty key: skipped
                     {"move_window", binding(" ctrl+shift ")}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(registered(), (Json{{"move_window_down", "ctrl+shift+down"},
                                  {"move_window_left", "ctrl+shift+left"},
                                  {"move_window_right", "ctrl+shift+right"},
                                  {"move_window_up", "ctrl+shift+up"},
                                  {"screenshot", "ctrl+shift+s"}}));
    EXPECT_EQ(hotkeys->registered().size(), 5u);
    EXPECT_EQ(ctx.commands.call("check_shortcuts_registered", Json::object()).value, true);

    // The same configuration again: everything is unregistered and registered anew.
    ASSERT_TRUE(update({{"screenshot", binding("ctrl+shift+s")}}).ok);
    EXPECT_EQ(registered(), (Json{{"screenshot", "ctrl+shift+s"}}));
    ASSERT_TRUE(update({{"screenshot", binding("ctrl+shift+s")}}).ok);
    EXPECT_EQ(hotkeys->registered().size(), 1u);

    ASSERT_TRUE(update(Json::object()).ok);
    EXPECT_EQ(registered(), Json::object());
    EXPECT_TRUE(hotkeys->registered().empty());
    EXPECT_EQ(ctx.commands.call("check_shortcuts_registered", Json::object()).value, false);
}

TEST_F(ShortcutsFixture, ParseErrorsEndTheCallBeforeAnythingChanges) {
    ASSERT_TRUE(update({{"screenshot", binding("ctrl+shift+s")}}).ok);

    // Appending a direction to "ctrl+shift+m" gives "ctrl+shift+m+up", which has two main keys. A
    // full shortcut is therefore not valid as the key of move_window.
    auto mover = update({{"move_window", binding("ctrl+shift+m")}});
    ASSERT_FALSE(mover.ok);
    EXPECT_EQ(mover.error,
              "Invalid shortcut 'ctrl+shift+m+up' for move_window: Unexpected hotkey string format: "
              "\"ctrl+shift+m+up\", a hotkey should have the modifiers first and only contain one main key");

    // Both keys are bad but one error comes back, since the first failure ends the call. The plain
    // binding is named although move_window sorts before it. Blank text is not the same as an
    // empty key, which is skipped.
    auto spaces = update({{"screenshot", binding("   ")}, {"move_window", binding("   ")}});
    ASSERT_FALSE(spaces.ok);
    EXPECT_EQ(spaces.error,
              "Invalid shortcut '   ' for action 'screenshot': Couldn't recognize \"   \" as a valid key code for hotkey");

    // The earlier shortcut survives both failed calls: old registrations are cleared after the new
    // texts have parsed.
    EXPECT_EQ(registered(), (Json{{"screenshot", "ctrl+shift+s"}}));
    EXPECT_EQ(hotkeys->registered().size(), 1u);
}

TEST_F(ShortcutsFixture, UndecodableConfigIsAnArgumentError) {
    auto r = ctx.commands.call("update_shortcuts",
                               {{"config", {{"bindings", {{"screenshot", {{"action", "x"}, {"key", "a"}}}}}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "invalid args `config` for command `update_shortcuts`: missing field `enabled`");
    auto not_map = ctx.commands.call("update_shortcuts", {{"config", {{"bindings", Json::array()}}}});
    ASSERT_FALSE(not_map.ok);
    EXPECT_NE(not_map.error.find("invalid args `config`"), std::string::npos);
}

TEST_F(ShortcutsFixture, RegistrationFailuresAreReportedTogether) {
    hotkeys->taken_by_others.insert(parse_shortcut("alt+f9"));
    // The first two bindings spell the same hotkey in different ways, so the second collides with
    // the first once parsed. The third belongs to another program, and the fourth shows that
    // registration goes on after failures.
    auto r = update({{"a_first", binding("ctrl+shift+k")},
                     {"b_second", binding("Shift + CONTROL + KeyK")},
                     {"c_taken", binding("alt+f9")},
                     {"d_fine", binding("alt+f10")}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "Some shortcuts could not be registered: b_second (Shift + CONTROL + KeyK) - Failed to register hotkey: "
              "Control+Shift+KeyK is already registered; c_taken (alt+f9) - Failed to register hotkey: Alt+F9 is already "
              "taken by another program");
    // A failed answer does not undo the rest: the bindings that could be registered stay active.
    EXPECT_EQ(registered(), (Json{{"a_first", "ctrl+shift+k"}, {"d_fine", "alt+f10"}}));
    auto payloads = events.payloads("shortcut-registration-error");
    ASSERT_EQ(payloads.size(), 1u);
    // Each entry holds the action, the key as the user wrote it, and the reason. The reason names
    // the hotkey in its normalised form.
    EXPECT_EQ(payloads[0], (Json{{"b_second", "Shift + CONTROL + KeyK",
                                  "Failed to register hotkey: Control+Shift+KeyK is already registered"},
                                 {"c_taken", "alt+f9", "Failed to register hotkey: Alt+F9 is already taken by another program"}}));

    // Without a main window the event is dropped, the error text is not.
    host.close("main");
    events.clear();
    auto again = update({{"c_taken", binding("alt+f9")}});
    ASSERT_FALSE(again.ok);
    EXPECT_TRUE(events.payloads("shortcut-registration-error").empty());
}

TEST_F(ShortcutsFixture, ValidateShortcutKey) {
    EXPECT_EQ(ctx.commands.call("validate_shortcut_key", {{"key", "ctrl+shift+k"}}).value, true);
    ::testing::internal::CaptureStderr();
    // A bad key is an ordinary false answer and not a command error; the reason goes to the error
    // output.
    EXPECT_EQ(ctx.commands.call("validate_shortcut_key", {{"key", ""}}).value, false);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Invalid shortcut '': Couldn't recognize \"\" as a valid key code for hotkey\n");
}

TEST_F(ShortcutsFixture, PressesDispatchTheirActions) {
    ASSERT_TRUE(update({{"screenshot", binding("ctrl+1")},
                        {"system_audio", binding("ctrl+2")},
                        {"audio_recording", binding("ctrl+3")},
                        {"focus_input", binding("ctrl+4")},
                        {"open_notes", binding("ctrl+5")}})
                    .ok);
    press("ctrl+1");
    release("ctrl+1");  // releases of plain actions do nothing
    // One event after a press and a release shows that the release sent none.
    EXPECT_EQ(events.payloads("trigger-screenshot"), std::vector<Json>{Json::object()});

    // A hidden window is shown and focused as part of the audio action, so the user can see what
    // was started.
    host.window("main").visible = false;
    press("ctrl+2");
    EXPECT_TRUE(host.window("main").visible);
    EXPECT_TRUE(host.window("main").focused);
    EXPECT_EQ(events.payloads("toggle-system-audio").size(), 1u);

    // Already visible: no focus change.
    host.window("main").focused = false;
    press("ctrl+3");
    EXPECT_FALSE(host.window("main").focused);
    EXPECT_EQ(events.payloads("start-audio-recording").size(), 1u);

    // Unlike the audio actions above, this one exists to bring the user to the input field, so
    // focus is expected along with the event.
    host.window("main").visible = false;
    press("ctrl+4");
    EXPECT_TRUE(host.window("main").visible);
    EXPECT_TRUE(host.window("main").focused);
    EXPECT_EQ(events.payloads("focus-text-input").size(), 1u);

    press("ctrl+5");
    // An action name without a built-in meaning is passed on in a general event that carries the
    // name.
    EXPECT_EQ(events.payloads("custom-shortcut-triggered"), (std::vector<Json>{Json{{"action", "open_notes"}}}));

    // A shortcut that is no longer registered does nothing.
    events.clear();
    // Handed to the handler directly, because no registered hotkey would deliver this one.
    handler(ctx, parse_shortcut("ctrl+9"), HotkeyState::Pressed);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(ShortcutsFixture, ShowFailureEndsTheAudioActions) {
    ASSERT_TRUE(update({{"system_audio", binding("ctrl+2")}, {"audio_recording", binding("ctrl+3")}}).ok);
    host.window("main").visible = false;
    // The window cannot be shown, so neither audio action may send its event: recording must not
    // start behind a hidden window.
    host.fail["show"] = true;
    ::testing::internal::CaptureStderr();
    press("ctrl+2");
    press("ctrl+3");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to show window: show failed\n"), std::string::npos);
    EXPECT_TRUE(events.payloads("toggle-system-audio").empty());
    EXPECT_TRUE(events.payloads("start-audio-recording").empty());
}

TEST_F(ShortcutsFixture, ToggleWindowAlternates) {
    ASSERT_TRUE(update({{"toggle_window", binding("alt+h")}}).ok);
    host.window("main").visible = false;
    press("alt+h");
    // The payload is the new hidden flag, which starts as false and flips with each press. It does
    // not follow the real window, which is already hidden here and still gets true.
    EXPECT_EQ(events.payloads("toggle-window-visibility"), std::vector<Json>{true});
    EXPECT_FALSE(host.window("main").visible);  // the core never hides it
    EXPECT_TRUE(events.payloads("focus-text-input").empty());

    press("alt+h");
    // The second press flips the flag back to false. This is the half that shows and focuses the
    // window and asks for text focus.
    EXPECT_EQ(events.payloads("toggle-window-visibility"), (std::vector<Json>{true, false}));
    EXPECT_TRUE(host.window("main").visible);
    EXPECT_TRUE(host.window("main").focused);
    EXPECT_EQ(events.payloads("focus-text-input").size(), 1u);

    press("alt+h");
    EXPECT_EQ(events.payloads("toggle-window-visibility").back(), true);
    // Still one: the press that hides adds no further focus event.
    EXPECT_EQ(events.payloads("focus-text-input").size(), 1u);
}

TEST_F(ShortcutsFixture, ToggleDashboardCreatesHidesAndShows) {
    ASSERT_TRUE(update({{"toggle_dashboard", binding("alt+d")}}).ok);
    // The first press creates the dashboard visible, the second hides it without destroying it,
    // and the third shows it again.
    press("alt+d");
    ASSERT_TRUE(host.exists("dashboard"));
    EXPECT_EQ(host.window("dashboard").options.route, "/dashboard");
    EXPECT_TRUE(host.window("dashboard").visible);
    press("alt+d");
    EXPECT_FALSE(host.window("dashboard").visible);
    // Cleared by hand, so the focus checked below can come from nothing but the third press.
    host.window("dashboard").focused = false;
    press("alt+d");
    EXPECT_TRUE(host.window("dashboard").visible);
    EXPECT_TRUE(host.window("dashboard").focused);
}

TEST_F(ShortcutsFixture, WithoutMainWindowActionsDoNothing) {
    ASSERT_TRUE(update({{"screenshot", binding("ctrl+1")}, {"toggle_window", binding("ctrl+2")}, {"x", binding("ctrl+3")}}).ok);
    // Closed after registration, so the actions meet a missing window at the time they run. They
    // are called directly and must stay silent.
    host.close("main");
    ::testing::internal::CaptureStderr();
    handle_shortcut_action(ctx, "screenshot");
    handle_shortcut_action(ctx, "toggle_window");
    handle_shortcut_action(ctx, "x");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_TRUE(events.all().empty());
    // The toggle must not flip the flag without a window, or the next press would report the wrong
    // state.
    EXPECT_FALSE(ctx.state.get<WindowVisibility>().hidden);
}

TEST_F(ShortcutsFixture, MoverMovesWhileHeldAndStopsOnRelease) {
    ASSERT_TRUE(update({{"move_window", binding("ctrl+shift")}}).ok);
    press("ctrl+shift+right");
    press("ctrl+shift+right");  // a second press starts no second mover
    // The entry for a direction is what stops repeated presses, as sent by a held key, from
    // starting a second mover and doubling the speed.
    EXPECT_EQ(ctx.state.get<MoveWindowState>().movers.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    release("ctrl+shift+right");
    EXPECT_TRUE(ctx.state.get<MoveWindowState>().movers.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the step under way ends
    auto stopped = main_position();
    // A lower bound, because the sleep may last longer than asked. The remainder check shows that
    // the window moved in whole steps.
    EXPECT_GE(stopped.x - 100, 3 * kMoveStepPixels);
    EXPECT_EQ((stopped.x - 100) % kMoveStepPixels, 0);
    EXPECT_EQ(stopped.y, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // An unchanged position after another wait proves that the mover has ended and not just lost
    // its entry.
    EXPECT_EQ(main_position().x, stopped.x);

    // A release for a direction without a mover does nothing.
    release("ctrl+shift+left");
    EXPECT_EQ(main_position().x, stopped.x);
}

TEST_F(ShortcutsFixture, QuickReleaseMovesAtMostOneStep) {
    ASSERT_TRUE(update({{"move_window", binding("ctrl+shift")}}).ok);
    press("ctrl+shift+up");
    release("ctrl+shift+up");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // Moving up lowers y, so one step gives 100 - kMoveStepPixels. Whether that step still happens
    // depends on timing, and both outcomes pass.
    EXPECT_GE(main_position().y, 100 - kMoveStepPixels);
    EXPECT_EQ(main_position().x, 100);
}

TEST_F(ShortcutsFixture, MoversRunSideBySideAndUpdateStopsThem) {
    ASSERT_TRUE(update({{"move_window", binding("ctrl+shift")}}).ok);
    press("ctrl+shift+up");
    press("ctrl+shift+left");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // No release is sent in this test, so the update itself has to stop the movers; otherwise the
    // window would keep drifting.
    ASSERT_TRUE(update({{"move_window", binding("ctrl+shift")}}).ok);  // keys still held
    EXPECT_TRUE(ctx.state.get<MoveWindowState>().movers.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto stopped = main_position();
    // Both coordinates have changed, so two movers worked on the same window without one replacing
    // the other.
    EXPECT_LT(stopped.x, 100);
    EXPECT_LT(stopped.y, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(main_position().x, stopped.x);
    EXPECT_EQ(main_position().y, stopped.y);
}

TEST_F(ShortcutsFixture, UnknownDirectionNeverMoves) {
    // The name begins like the mover actions, so the rest, "diagonal", is taken as a direction.
    // Registration accepts it, and the step refuses it at run time.
    ASSERT_TRUE(update({{"move_window_diagonal", binding("ctrl+alt+d")}}).ok);
    ::testing::internal::CaptureStderr();
    press("ctrl+alt+d");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    release("ctrl+alt+d");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid direction: diagonal\n"), std::string::npos);
    EXPECT_EQ(main_position().x, 100);
    EXPECT_EQ(main_position().y, 100);
}

TEST_F(ShortcutsFixture, MoverStepFailuresAreOnlyWritten) {
    ::testing::internal::CaptureStderr();
    host.fail["outer_position"] = true;
    move_main_window_step(ctx, "up");
    // The first failure is lifted so that the next step gets past reading the position and fails
    // at setting it.
    host.fail["outer_position"] = false;
    host.fail["set_outer_position"] = true;
    move_main_window_step(ctx, "down");
    host.close("main");
    move_main_window_step(ctx, "left");
    auto err = ::testing::internal::GetCapturedStderr();
    // Compared as a whole, so each failed step writes exactly one line and throws nothing.
    EXPECT_EQ(err,
              "Failed to get window position: outer_position failed\n"
              "Failed to set window position: set_outer_position failed\n"
              "Main window not found\n");
}

TEST(ShortcutsNoFacilityTest, RegistrationFailsWithAClearText) {
    TaskRuntime runtime;
    FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-shortcuts-test")};
    register_state(ctx);
    register_commands(ctx);
    // This test does without the fixture because it installs a facility that refuses registration.
    // Its reason appears in the answer after the action and key, and parsing still succeeds
    // beforehand.
    install(ctx, platform::unavailable_global_hotkeys("Global shortcuts are unavailable: no X11 display"), nullptr);
    auto r = ctx.commands.call("update_shortcuts",
                               {{"config", {{"bindings", {{"screenshot", binding("ctrl+s")}}}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "Some shortcuts could not be registered: screenshot (ctrl+s) - Global shortcuts are unavailable: no X11 "
              "display");
    EXPECT_EQ(ctx.commands.call("check_shortcuts_registered", Json::object()).value, false);
}

}  // namespace
}  // namespace quorvel::shortcuts
