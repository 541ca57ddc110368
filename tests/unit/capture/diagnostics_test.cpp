/*
 * Exercises the screen capture probe, the debug report and the settings request against the fake
 * screen. Tests add monitors and windows or set failure texts, then check that the probe and the
 * report turn trouble into false or zero instead of an error.
 */
#include <gtest/gtest.h>

#include "capture_fixture.h"
#include "permissions/permissions.h"

namespace quorvel::permissions {
namespace {

using platform::ScreenWindow;

class DiagnosticsTest : public testing::CaptureFixture {};

TEST_F(DiagnosticsTest, TheProbeCapturesThePrimaryMonitorOrElseTheFirst) {
    EXPECT_EQ(call("probe_screen_capture_access").value, false);  // no monitors

    facility->add_monitor({"left", 0, 0, 64, 48, false});
    facility->add_monitor({"right", 64, 0, 64, 48, true});
    EXPECT_EQ(call("probe_screen_capture_access").value, true);
    // The primary monitor is taken although it was added second.
    EXPECT_EQ(facility->captured(), (std::vector<std::string>{"monitor:right"}));

    facility->clear();
    facility->add_monitor({"a", 0, 0, 64, 48, false});
    facility->add_monitor({"b", 64, 0, 64, 48, false});
    EXPECT_EQ(call("probe_screen_capture_access").value, true);
    EXPECT_EQ(facility->captured().back(), "monitor:a");

    // Index 0 is "a", the monitor the probe falls back to here. The answer is false although "b"
    // would still work, so the probe doesn't move on to another monitor.
    facility->fail_monitor(0, "BadMatch");
    EXPECT_EQ(call("probe_screen_capture_access").value, false);
    facility->monitors_failure = "no display";
    EXPECT_EQ(call("probe_screen_capture_access").value, false);
}

TEST_F(DiagnosticsTest, DebugInfoCountsRanksAndKeepsTheFixedKeys) {
    facility->add_monitor({"m", 0, 0, 64, 48, true});
    // Widths run from 210 to 320 at a fixed height, so a higher id means a larger area and the
    // expected ranking is known.
    for (std::uint32_t i = 1; i <= 12; ++i)
        facility->add_window({i, "title " + std::to_string(i), "App", 200 + i * 10, 300, false});
    facility->add_window({50, "tiny", "App", 100, 100, false});
    facility->add_window({51, "hidden", "App", 900, 900, true});
    facility->add_window({52, "Q&A app=Zoom title=x", "Notes", 3000, 2000, false});

    Answer a = call("get_screen_capture_debug_info");
    ASSERT_TRUE(a.ok);
    const Json& j = a.value;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Comparing vectors fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"executable_path", "cgpreflight", "tcc_screen_capture",
                                              "tcc_audio_capture", "monitor_capture_ok", "window_count",
                                              "capturable_window_count", "frontmost_app", "top_windows"}));
    EXPECT_NE(j["executable_path"], "unknown");
    EXPECT_EQ(j["cgpreflight"], false);
    EXPECT_TRUE(j["tcc_screen_capture"].is_null());
    EXPECT_TRUE(j["tcc_audio_capture"].is_null());
    EXPECT_TRUE(j["frontmost_app"].is_null());
    EXPECT_EQ(j["monitor_capture_ok"], true);
    EXPECT_EQ(j["window_count"], 15);
    // Of 15 windows, the 100 x 100 one and the one with its flag set are left out. The latter is
    // 900 x 900 and would otherwise rank second.
    EXPECT_EQ(j["capturable_window_count"], 13);
    ASSERT_EQ(j["top_windows"].size(), 8u);
    // A title that itself contains "app=" and "title=" appears unchanged. The list stops at eight
    // entries: id 52, then 12 down to 6.
    EXPECT_EQ(j["top_windows"][0], "id=52 app=Notes title=Q&A app=Zoom title=x 3000x2000");
    EXPECT_EQ(j["top_windows"][1], "id=12 app=App title=title 12 320x300");
    EXPECT_EQ(j["top_windows"][7], "id=6 app=App title=title 6 260x300");
}

TEST_F(DiagnosticsTest, FailuresBecomeZerosAndFalse) {
    facility->windows_failure = "BadAccess";
    facility->monitors_failure = "no display";
    // Called directly rather than as a command, so that a missing executable path can be passed
    // in; it becomes "unknown".
    ScreenCaptureDebugInfo info = screen_capture_debug_info(*facility, std::nullopt);
    EXPECT_EQ(info.executable_path, "unknown");
    EXPECT_FALSE(info.monitor_capture_ok);
    EXPECT_EQ(info.window_count, 0u);
    EXPECT_EQ(info.capturable_window_count, 0u);
    EXPECT_TRUE(info.top_windows.empty());
}

TEST_F(DiagnosticsTest, TheSettingsRequestSaysThereIsNoPageToOpen) {
    Answer a = call("request_screen_capture_settings");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, kNoSettingsPage);
}

}  // namespace
}  // namespace quorvel::permissions
