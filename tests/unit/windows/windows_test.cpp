/*
 * Drives the window commands and start-up helpers against a fake host, so that no real window is
 * opened. Tests that use the fixture send a command by name with JSON arguments and a calling
 * window label, then read the result back from three places: the answer, the fake window's fields
 * and the recorded events. Failures are injected by setting an operation's name in the host's fail
 * map, which stays set until cleared. The start-up helpers are called directly with their own
 * host, because they need no command registry or context.
 */
#include <gtest/gtest.h>

#include "app/app_context.h"
#include "support/fake_window_host.h"
#include "windows/windows.h"

using namespace quorvel;
using quorvel::testing::FakeWindowHost;

namespace {

// Member order matters: ctx is built from rt and host, and events from ctx, so each must be
// declared after what it refers to. Destruction then runs in the reverse order.
struct WindowsFixture : ::testing::Test {
    TaskRuntime rt;
    FakeWindowHost host;
    AppContext ctx{rt, host, AppPaths::under("/tmp/quorvel-windows-test")};
    EventRecorder events{ctx.events};

    // Commands must be registered before the first call. The main window starts at 600 by 100 and
    // position (100, 200), the values that later checks count from.
    WindowsFixture() {
        windows::register_commands(ctx);
        host.add("main", {600, 100}, {100, 200});
    }
    // The window argument is the label of the window the command comes from. It matters for
    // commands that act on their caller, such as set_window_height and ensure_keyboard_focus.
    Answer call(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
        return ctx.commands.call(name, std::move(args), window);
    }
    // Puts a dashboard in place without going through open_dashboard, so no event is sent.
    // Visibility is written after creation because the options alone do not give the state a test
    // wants.
    void add_dashboard(bool visible) {
        host.create(windows::dashboard_window_options("/dashboard"));
        host.window("dashboard").visible = visible;
    }
};

// Success becomes the text "<ok>", so a command that wrongly succeeds fails the comparison with a
// readable message instead of an empty string.
std::string err(const Answer& a) { return a.ok ? "<ok>" : a.error; }

}  // namespace

// Outer whitespace goes first, an empty result becomes /dashboard, and a missing leading slash is
// added. So "\tonboarding\n" turns into "onboarding" and then "/onboarding", while
// "/chats/view/12" passes unchanged.
TEST(RouteNormalisation, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"settings", "/settings"}, {"  ", "/dashboard"},       {"", "/dashboard"},
        {"/chats/view/12", "/chats/view/12"}, {" /x ", "/x"}, {"\tonboarding\n", "/onboarding"},
    };
    // The quotes in the message keep blank inputs visible when a row fails.
    for (auto c : cases) EXPECT_EQ(windows::normalize_route(c.in), c.out) << "'" << c.in << "'";
}

TEST(OverlayWindow, DeclaredSettings) {
    const WindowOptions o = windows::main_window_options();
    EXPECT_EQ(o.label, "main");
    EXPECT_EQ(o.route, "/");
    EXPECT_EQ(o.title, "Quorvel");
    EXPECT_EQ(o.width, 600);
    EXPECT_EQ(o.height, 100);
    EXPECT_FALSE(o.resizable);
    EXPECT_TRUE(o.transparent);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.content_protected);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_TRUE(o.visible);
    EXPECT_TRUE(o.focus);
    // The overlay is declared without this flag; it is turned on at run time through
    // set_always_on_top.
    EXPECT_FALSE(o.always_on_top);
    EXPECT_TRUE(o.visible_on_all_workspaces);
    // The dashboard is an ordinary window of its workspace.
    EXPECT_FALSE(windows::dashboard_window_options("/dashboard").visible_on_all_workspaces);
}

TEST_F(WindowsFixture, VersionExitAndPermissionCommands) {
    EXPECT_EQ(call("get_app_version").value, "0.1.30");
    // Both commands answer true whether the arguments are empty or hold unknown keys, so extra
    // keys are not an error.
    for (auto args : {Json::object(), Json{{"anything", 1}, {"x", nullptr}}}) {
        EXPECT_EQ(call("check_screen_capture_permission", args).value, true);
        EXPECT_EQ(call("trigger_screen_capture_permission_prompt", args).value, true);
    }
    // exit_code is an optional: empty means no exit was asked for, which a plain 0 could not
    // express.
    EXPECT_FALSE(host.exit_code);
    call("exit_app");
    EXPECT_EQ(host.exit_code, 0);
    // restart_requested takes no context or host, so its state lives outside the fixture. This
    // check has to come before restart_app sets it.
    EXPECT_FALSE(windows::restart_requested());

    // The restart after an installed update ends the process the same way
    // and asks the shell to start the program again afterwards.
    host.exit_code.reset();
    EXPECT_TRUE(call("restart_app").value.is_null());
    EXPECT_EQ(host.exit_code, 0);
    EXPECT_TRUE(windows::restart_requested());
}

TEST_F(WindowsFixture, OpenDashboardCreatesItAtTheRouteWithoutNavigation) {
    auto a = call("open_dashboard", {{"path", "settings"}});
    ASSERT_TRUE(a.ok) << a.error;
    auto& d = host.window("dashboard");
    EXPECT_EQ(d.options.route, "/settings");
    // The three escaped bytes are an em dash in UTF-8. The space after \x94 ends the escape; a hex
    // digit there would be read as part of it.
    EXPECT_EQ(d.options.title, "Quorvel \xE2\x80\x94 Dashboard");
    EXPECT_EQ(d.options.width, 800);
    EXPECT_EQ(d.options.min_height, 600);
    EXPECT_TRUE(d.options.decorations);
    EXPECT_TRUE(d.content_protected);
    EXPECT_FALSE(d.options.visible);  // created hidden, then shown
    EXPECT_TRUE(d.visible);
    EXPECT_TRUE(d.focused);
    // A new window gets its route from its creation options, so a navigation event as well would
    // be redundant. Events are for a dashboard that already exists.
    EXPECT_TRUE(events.payloads("dashboard-navigate").empty());
}

// A missing path, a null one and a blank one all lead to /dashboard, and the unknown key in the
// last row is ignored.
TEST_F(WindowsFixture, OpenDashboardNavigatesAnExistingOne) {
    struct Case {
        Json args;
        const char* path;
    } cases[] = {
        {Json::object(), "/dashboard"},
        {{{"path", nullptr}}, "/dashboard"},
        {{{"path", "  "}}, "/dashboard"},
        {{{"path", "/prep"}, {"extra", true}}, "/prep"},
    };
    for (auto& c : cases) {
        add_dashboard(false);
        // Recorded events pile up over the loop, so they are cleared to let the comparison below
        // demand exactly one event for this row.
        events.clear();
        auto a = call("open_dashboard", c.args);
        ASSERT_TRUE(a.ok) << a.error;
        std::vector<Json> expected{Json{{"path", c.path}}};
        EXPECT_EQ(events.payloads("dashboard-navigate"), expected) << c.args;
        EXPECT_TRUE(host.window("dashboard").visible);
        EXPECT_TRUE(host.window("dashboard").focused);
        // The creation route still reads /dashboard after a request for /prep, which shows that
        // the page was changed by the event.
        EXPECT_EQ(host.window("dashboard").options.route, "/dashboard");  // not recreated
    }
}

// The word "new" in the message tells the creation path from the path for an existing dashboard,
// so the same failing operation gives two texts.
TEST_F(WindowsFixture, OpenDashboardFailureTexts) {
    struct Case {
        bool exists;
        const char* op;
        const char* text;
    } cases[] = {
        {false, "create", "Failed to create dashboard window: create failed"},
        {false, "show", "Failed to show new dashboard window: show failed"},
        {false, "set_focus", "Failed to focus new dashboard window: set_focus failed"},
        {true, "show", "Failed to show dashboard window: show failed"},
        {true, "set_focus", "Failed to focus dashboard window: set_focus failed"},
    };
    for (auto& c : cases) {
        // Failures are cleared before the window is closed or added, so that the injected fault
        // from the previous row cannot disturb the setup. The new fault is set last.
        host.fail.clear();
        if (host.exists("dashboard")) host.close("dashboard");
        if (c.exists) add_dashboard(false);
        host.fail[c.op] = true;
        EXPECT_EQ(err(call("open_dashboard")), c.text);
    }
    // The window left here is from the last row: it started hidden, show succeeded, and then
    // set_focus failed.
    host.fail.clear();
    // A shown dashboard that refused the focus stays shown.
    EXPECT_TRUE(host.window("dashboard").visible);
}

TEST_F(WindowsFixture, OpenDashboardReportsAnEventThatReachedNoWindow) {
    add_dashboard(false);
    // Without a sink the navigation event has nowhere to go, and the command reports that as an
    // error.
    ctx.events.set_window_sink(nullptr);
    // rfind with position 0 is a prefix test. The rest of the message comes from the event layer
    // and is left open.
    EXPECT_EQ(err(call("open_dashboard")).rfind("Failed to emit dashboard navigation: ", 0), 0u);
    // Still hidden, so the event is sent before show; a failed navigation does not bring up a
    // dashboard on the old page.
    EXPECT_FALSE(host.window("dashboard").visible);
}

TEST_F(WindowsFixture, ToggleDashboard) {
    // Absent: opened at /dashboard.
    ASSERT_TRUE(call("toggle_dashboard").ok);
    EXPECT_TRUE(host.window("dashboard").visible);
    EXPECT_EQ(host.window("dashboard").options.route, "/dashboard");
    // Visible: hidden. Hidden: shown and focused again, same window.
    ASSERT_TRUE(call("toggle_dashboard").ok);
    EXPECT_FALSE(host.window("dashboard").visible);
    // Focus is dropped by hand so that the check after the next toggle proves a fresh set_focus,
    // not a leftover value.
    host.window("dashboard").focused = false;
    ASSERT_TRUE(call("toggle_dashboard").ok);
    EXPECT_TRUE(host.window("dashboard").visible);
    EXPECT_TRUE(host.window("dashboard").focused);

    struct Case {
        bool visible;
        const char* op;
        const char* text;
    } cases[] = {
        {true, "is_visible", "Failed to check dashboard visibility: is_visible failed"},
        {true, "hide", "Failed to hide dashboard window: hide failed"},
        {false, "show", "Failed to show dashboard window: show failed"},
        {false, "set_focus", "Failed to focus dashboard window: set_focus failed"},
    };
    for (auto& c : cases) {
        host.fail.clear();
        // The starting visibility picks the branch: a visible dashboard goes to hide, a hidden one
        // to show and then set_focus. It is set again for each row because the previous call may
        // have changed it.
        host.window("dashboard").visible = c.visible;
        host.fail[c.op] = true;
        EXPECT_EQ(err(call("toggle_dashboard")), c.text);
    }
}

TEST_F(WindowsFixture, SetWindowHeightSizesTheCallingWindow) {
    // The dashboard starts 800 wide, yet rows without a width end at 600. The fallback is
    // therefore a fixed 600, not the current width.
    host.add("dashboard", {800, 600});
    struct Case {
        Json args;
        int w, h;
    } cases[] = {
        {{{"height", 40}}, 600, 100},
        {{{"height", 300}, {"width", 380}}, 400, 300},
        {{{"height", 300}, {"width", 1000}}, 1000, 300},
        {{{"height", 100}, {"width", nullptr}}, 600, 100},
        {{{"height", 5000u}, {"width", 400}}, 400, 5000},
    };
    // Values are raised to a minimum of 400 wide and 100 high: height 40 becomes 100 and width 380
    // becomes 400. Large values such as 5000 pass through uncapped.
    for (auto& c : cases) {
        ASSERT_TRUE(call("set_window_height", c.args, "dashboard").ok) << c.args;
        EXPECT_EQ(host.window("dashboard").size.width, c.w) << c.args;
        EXPECT_EQ(host.window("dashboard").size.height, c.h) << c.args;
    }
    EXPECT_EQ(host.window("main").size.width, 600);  // untouched
    EXPECT_EQ(host.window("main").size.height, 100);
}

// Arguments are checked before the window is touched, and the message names both the key and the
// command. With direction given and step absent, step is the key reported.
TEST_F(WindowsFixture, ArgumentErrorsComeBeforeAnyChange) {
    struct Case {
        const char* command;
        Json args;
        const char* text;
    } cases[] = {
        {"set_window_height", Json::object(),
         "invalid args `height` for command `set_window_height`: command set_window_height missing required key height"},
        {"set_always_on_top", Json::object(),
         "invalid args `enabled` for command `set_always_on_top`: command set_always_on_top missing required key enabled"},
        {"move_window", {{"direction", "left"}},
         "invalid args `step` for command `move_window`: command move_window missing required key step"},
    };
    for (auto& c : cases) EXPECT_EQ(err(call(c.command, c.args)), c.text);

    // A height must be a non-negative whole number: a negative, a fraction and a numeric string
    // are all refused. Only the start of the message is compared, since the ending depends on the
    // kind of mismatch.
    for (auto bad : {Json{{"height", -1}}, Json{{"height", 1.5}}, Json{{"height", "100"}}}) {
        auto a = call("set_window_height", bad);
        EXPECT_EQ(err(a).rfind("invalid args `height` for command `set_window_height`: ", 0), 0u) << err(a);
    }
    // The string "true" is not converted to a boolean, and the window keeps its old flag.
    auto a = call("set_always_on_top", {{"enabled", "true"}});
    EXPECT_EQ(err(a).rfind("invalid args `enabled` for command `set_always_on_top`: ", 0), 0u) << err(a);
    EXPECT_FALSE(host.window("main").always_on_top);
}

// The step is added to x for right and y for down, and subtracted for left and up. A negative step
// reverses the direction: right by -12 from x 100 gives 88, the same as left by 12.
TEST_F(WindowsFixture, MoveWindow) {
    struct Case {
        const char* dir;
        int step;
        int x, y;
    } cases[] = {
        {"right", 12, 112, 200}, {"left", 12, 88, 200}, {"down", 12, 100, 212},
        {"up", 12, 100, 188},    {"right", -12, 88, 200},
    };
    for (auto& c : cases) {
        // Moves are relative, so the position is reset or the rows would add up.
        host.window("main").position = {100, 200};
        ASSERT_TRUE(call("move_window", {{"direction", c.dir}, {"step", c.step}}).ok);
        EXPECT_EQ(host.window("main").position.x, c.x) << c.dir << c.step;
        EXPECT_EQ(host.window("main").position.y, c.y) << c.dir << c.step;
    }
    host.window("main").position = {100, 200};
    // Direction names are case-sensitive, and an unknown one leaves the window where it was.
    EXPECT_EQ(err(call("move_window", {{"direction", "LEFT"}, {"step", 5}})), "Invalid direction: LEFT");
    EXPECT_EQ(host.window("main").position.x, 100);

    // The current position is read before the new one is written, so each half of the move can
    // fail with its own message.
    host.fail["outer_position"] = true;
    EXPECT_EQ(err(call("move_window", {{"direction", "up"}, {"step", 1}})), "Failed to get window position: outer_position failed");
    host.fail.clear();
    host.fail["set_outer_position"] = true;
    EXPECT_EQ(err(call("move_window", {{"direction", "up"}, {"step", 1}})),
              "Failed to set window position: set_outer_position failed");
    host.fail.clear();
    host.close("main");
    EXPECT_EQ(err(call("move_window", {{"direction", "up"}, {"step", 1}})), "Main window not found");
}

TEST_F(WindowsFixture, AlwaysOnTopAndTaskbar) {
    ASSERT_TRUE(call("set_always_on_top", {{"enabled", true}}).ok);
    EXPECT_TRUE(host.window("main").always_on_top);
    // The command speaks of visibility while the host flag speaks of skipping, so the value is
    // inverted on the way.
    ASSERT_TRUE(call("set_app_icon_visibility", {{"visible", true}}).ok);
    EXPECT_FALSE(host.window("main").skip_taskbar);
    ASSERT_TRUE(call("set_app_icon_visibility", {{"visible", false}}).ok);
    EXPECT_TRUE(host.window("main").skip_taskbar);

    host.fail["set_always_on_top"] = true;
    host.fail["set_skip_taskbar"] = true;
    EXPECT_EQ(err(call("set_always_on_top", {{"enabled", false}})), "Failed to set always on top: set_always_on_top failed");
    EXPECT_EQ(err(call("set_app_icon_visibility", {{"visible", true}})),
              "Failed to set taskbar visibility: set_skip_taskbar failed");

    host.fail.clear();
    host.close("main");
    // A missing main window is accepted here but is an error for set_always_on_top, so the two
    // commands must not share one lookup that fails.
    EXPECT_TRUE(call("set_app_icon_visibility", {{"visible", true}}).ok);
    EXPECT_EQ(err(call("set_always_on_top", {{"enabled", true}})), "Main window not found");
}

TEST_F(WindowsFixture, EnsureKeyboardFocus) {
    host.add("dashboard", {800, 600});
    // With active false the calling window is not given focus; the request flag alone is affected.
    ASSERT_TRUE(call("ensure_keyboard_focus", {{"active", false}}, "dashboard").ok);
    EXPECT_FALSE(host.window("dashboard").focused);
    EXPECT_FALSE(windows::overlay_keyboard_focus_requested());

    ASSERT_TRUE(call("ensure_keyboard_focus", {{"active", true}}, "main").ok);
    EXPECT_TRUE(host.window("main").focused);
    EXPECT_TRUE(windows::overlay_keyboard_focus_requested());
    // The request made from main is withdrawn from the dashboard, so the flag is one shared value
    // and not kept per window.
    ASSERT_TRUE(call("ensure_keyboard_focus", {{"active", false}}, "dashboard").ok);
    EXPECT_FALSE(windows::overlay_keyboard_focus_requested());

    host.fail["set_focus"] = true;
    EXPECT_EQ(err(call("ensure_keyboard_focus", {{"active", true}}, "dashboard")), "Failed to focus window: set_focus failed");
}

// The window is centred across the monitor: (1920 - 600) / 2 = 660. A narrower monitor gives a
// negative x, (500 - 600) / 2 = -50. Halves are cut toward zero, so differences of 1 and -1 both
// give 0; rounding down would give -1 for the second. The y stays 54 whatever the monitor height.
TEST(SetupMainWindow, Placement) {
    struct Case {
        const char* name;
        std::vector<MonitorInfo> monitors;
        PhysicalSize window;
        std::optional<PhysicalPosition> expected;
    } cases[] = {
        {"primary 1920", {{"p", {0, 0}, {1920, 1080}, 1.0}}, {600, 100}, PhysicalPosition{660, 54}},
        {"narrow monitor", {{"p", {0, 0}, {500, 400}, 1.0}}, {600, 100}, PhysicalPosition{-50, 54}},
        {"odd difference", {{"p", {0, 0}, {601, 400}, 1.0}}, {600, 100}, PhysicalPosition{0, 54}},
        {"narrow odd", {{"p", {0, 0}, {599, 400}, 1.0}}, {600, 100}, PhysicalPosition{0, 54}},
        {"secondary at 1920", {{"s", {1920, 0}, {1280, 1024}, 1.0}}, {600, 100}, PhysicalPosition{340, 54}},
        {"no monitor", {}, {600, 100}, std::nullopt},
    };
    for (auto& c : cases) {
        FakeWindowHost host;
        host.set_monitors(c.monitors);
        // The start position (7, 9) matches no expected result, so the row without a monitor can
        // show that the window was left alone.
        host.add("main", c.window, {7, 9});
        // An empty optional means success, and having no monitor counts as success too.
        EXPECT_EQ(windows::setup_main_window(host), std::nullopt) << c.name;
        auto pos = host.window("main").position;
        auto want = c.expected.value_or(PhysicalPosition{7, 9});
        EXPECT_EQ(pos.x, want.x) << c.name;
        EXPECT_EQ(pos.y, want.y) << c.name;
    }
}

TEST(SetupMainWindow, WindowChoiceAndFailures) {
    FakeWindowHost host;
    EXPECT_EQ(windows::setup_main_window(host), "No window found");

    // This window is added first, yet the one labelled "quorvel" is placed, so the order of adding
    // does not decide the choice when there is no "main".
    host.add("zzz", {600, 100});
    host.add("quorvel", {600, 100});
    EXPECT_EQ(windows::setup_main_window(host), std::nullopt);
    EXPECT_EQ(host.window("quorvel").position.x, 660);
    EXPECT_EQ(host.window("zzz").position.x, 0);

    host.fail["current_monitor"] = true;
    // The host's error text is returned as it is, without the "Failed to ..." prefix that the
    // commands put in front.
    EXPECT_EQ(windows::setup_main_window(host), "current_monitor failed");
    host.fail.clear();
    host.fail["set_outer_position"] = true;
    EXPECT_EQ(windows::setup_main_window(host), "set_outer_position failed");
}

// The helper returns nothing, so its effect is read from the window, and an exception escaping
// from it would fail the test.
TEST(EnsureMainOverlayVisible, ShowsTheOverlayAndNeverThrows) {
    FakeWindowHost host;
    windows::ensure_main_overlay_visible(host);  // no main: only a message
    host.add("main");
    windows::ensure_main_overlay_visible(host);
    EXPECT_TRUE(host.window("main").visible);
    // Hidden again first; otherwise the earlier successful show would mask whether the failing one
    // had any effect.
    host.window("main").visible = false;
    host.fail["show"] = true;
    windows::ensure_main_overlay_visible(host);
    EXPECT_FALSE(host.window("main").visible);
}
