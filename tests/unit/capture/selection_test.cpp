/*
 * Runs the screen selection through its commands: start freezes an image of each monitor and opens
 * a layer over it, a cut-out is encoded and sent out as an event, and close drops everything.
 * After each step the tests compare the same four things, the layers, the stored images, the
 * active mark and the events, since failures leave different combinations of them. The fake
 * monitors carry a painted pattern, so a returned pixel tells its monitor and its place.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "capture/selection.h"
#include "capture_fixture.h"
#include "image_decode.h"

namespace quorvel::capture {
namespace {

using platform::ScreenMonitor;

class SelectionTest : public testing::CaptureFixture {
protected:
    // Two monitors side by side; the second one is primary.
    void two_monitors(bool second_primary = true) {
        // The blue value, 1 for the left monitor and 2 for the right, shows later which monitor an
        // image came from.
        facility->add_monitor({"left", 0, 0, 1920, 1080, !second_primary},
                              [](platform::RgbaImage& img) { testing::paint_pattern(img, 1); });
        facility->add_monitor({"right", 1920, 0, 2560, 1440, second_primary},
                              [](platform::RgbaImage& img) { testing::paint_pattern(img, 2); });
        // The layout repeats the captured sizes in pixels but gives the right monitor a scale of
        // 1.5, so logical and physical numbers differ there.
        host.set_monitors({MonitorInfo{"left", {0, 0}, {1920, 1080}, 1.0},
                           MonitorInfo{"right", {1920, 0}, {2560, 1440}, 1.5}});
    }
    // Takes unsigned 32-bit values only, so tests for negative, fractional or oversized numbers
    // write their JSON by hand.
    Json coords(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    }
};

TEST_F(SelectionTest, StartOpensOneLayerPerMonitorAndFocusesThePrimary) {
    two_monitors();
    Answer a = call("start_screen_capture");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(layers(), (std::vector<std::string>{"capture-overlay-0", "capture-overlay-1"}));
    EXPECT_EQ(stored_images(), 2u);
    EXPECT_TRUE(state().capture_active->load());
    EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-selection-started"}));

    auto& left = host.window("capture-overlay-0");
    auto& right = host.window("capture-overlay-1");
    for (auto* w : {&left, &right}) {
        EXPECT_TRUE(w->visible);
        EXPECT_TRUE(w->always_on_top);
        EXPECT_TRUE(w->skip_taskbar);
        EXPECT_FALSE(w->options.decorations);
        EXPECT_TRUE(w->options.transparent);
        EXPECT_FALSE(w->options.resizable);
        EXPECT_FALSE(w->options.visible);  // created hidden, shown afterwards
        EXPECT_EQ(w->options.title, "Screen Capture");
    }
    EXPECT_FALSE(left.focused);
    EXPECT_TRUE(right.focused);
    // The scaled monitor's layer: logical 1706.67 x 960 at logical (1280, 0).
    EXPECT_EQ(right.options.width, 1707);
    EXPECT_EQ(right.options.height, 960);
    // The position is expected in physical pixels, 1280 * 1.5 = 1920, while the width and height
    // above are logical.
    EXPECT_EQ(right.options.position->x, 1920);
    EXPECT_EQ(left.options.width, 1920);
}

TEST_F(SelectionTest, LayerBoundsFollowTheLayoutAndFallBackToTheCapture) {
    const std::vector<ScreenMonitor> two = {{"a", 0, 0, 1920, 1080, true}, {"b", 1920, 0, 2560, 1440, false}};
    const MonitorInfo scaled{"b", {1920, 0}, {2560, 1440}, 1.5};

    // Entries are paired by index, not by name: the layout's only entry is called "b", yet it
    // supplies the bounds of capture "a", with 1920 / 1.5 = 1280 as x.
    auto one = layer_bounds(two, {scaled});
    ASSERT_EQ(one.size(), 2u);
    EXPECT_DOUBLE_EQ(one[0].x, 1280.0);
    EXPECT_DOUBLE_EQ(one[0].width, 2560.0 / 1.5);
    EXPECT_DOUBLE_EQ(one[0].height, 960.0);
    EXPECT_DOUBLE_EQ(one[1].x, 1920.0);  // no layout entry: the capture's own numbers
    EXPECT_DOUBLE_EQ(one[1].width, 2560.0);

    // The result has one entry for each captured monitor, so the third layout entry is ignored,
    // and index 1 now finds the scaled one.
    auto three = layer_bounds(two, {MonitorInfo{}, scaled, MonitorInfo{"c", {9999, 0}, {10, 10}, 1.0}});
    ASSERT_EQ(three.size(), 2u);
    EXPECT_DOUBLE_EQ(three[1].x, 1280.0);
}

TEST_F(SelectionTest, CountMismatchIsWrittenAndTheSelectionStillStarts) {
    two_monitors();
    // Replaces the layout with a shorter one while the capture side still reports two monitors.
    host.set_monitors({MonitorInfo{"left", {0, 0}, {1920, 1080}, 1.0}});
    ::testing::internal::CaptureStderr();
    Answer a = call("start_screen_capture");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_NE(err.find("Monitor count mismatch between capture (2) and layout (1); falling back to capture dimensions"),
              std::string::npos);
    // Without a layout entry the second layer gets the captured 2560 pixels as its width, not the
    // scaled 1707.
    EXPECT_EQ(host.window("capture-overlay-1").options.width, 2560);
}

TEST_F(SelectionTest, ACutOutIsEncodedSentToEveryWindowAndEndsTheSelection) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    Answer a = call("capture_selected_area", {{"coords", coords(100, 100, 300, 200)}, {"monitorIndex", 0}});
    ASSERT_TRUE(a.ok) << a.error;
    auto img = testing::decode_screenshot(a.value.get<std::string>());
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 300u);
    ASSERT_EQ(img->height, 200u);
    // Two opposite corners and a point between them are enough to notice a shifted, cropped or
    // mirrored cut-out.
    for (auto [x, y] : {std::pair{0u, 0u}, {299u, 199u}, {150u, 60u}}) {
        const auto* p = img->row(y) + 4 * x;
        // The cut-out starts at (100, 100), so its pixel x shows the pattern of column 100 + x,
        // modulo 256; at x = 299 that is 399 - 256 = 143. The comparison can be exact because PNG
        // loses nothing.
        EXPECT_EQ(p[0], static_cast<std::uint8_t>(100 + x));
        EXPECT_EQ(p[1], static_cast<std::uint8_t>(100 + y));
        EXPECT_EQ(p[2], 1);
    }
    // Exactly one event is sent, and it carries the same text as the answer.
    EXPECT_EQ(events.payloads("captured-selection"), (std::vector<Json>{a.value}));
    EXPECT_EQ(stored_images(), 0u);
    EXPECT_TRUE(layers().empty());
    EXPECT_FALSE(state().capture_active->load());
}

TEST_F(SelectionTest, ALayerGetsItsOwnMonitorsFrozenImageOnlyWithoutACompositor) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    // Goes past the call helper because the third argument names the asking window, and the number
    // in that label selects the monitor.
    Answer a = ctx.commands.call("get_selection_background", Json::object(), "capture-overlay-1");
    ASSERT_TRUE(a.ok) << a.error;
    const std::string url = a.value.get<std::string>();
    ASSERT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
    auto img = testing::decode_screenshot(url);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 2560u);
    ASSERT_EQ(img->height, 1440u);
    // The pattern jumps from 255 to 0 at each multiple of 256, and JPEG blurs such edges. Both
    // points keep clear of them: (2500, 1400) has red 196 and green 120. The tolerance of 12
    // covers the remaining loss.
    for (auto [x, y] : {std::pair{40u, 30u}, {2500u, 1400u}}) {
        const auto* p = img->row(y) + 4 * x;
        EXPECT_NEAR(p[0], static_cast<std::uint8_t>(x), 12) << x << "," << y;
        EXPECT_NEAR(p[1], static_cast<std::uint8_t>(y), 12) << x << "," << y;
        EXPECT_NEAR(p[2], 2, 12);
    }
    // Asking changes nothing about the running selection.
    EXPECT_EQ(stored_images(), 2u);
    EXPECT_TRUE(state().capture_active->load());

    struct Case {
        const char* window;
        const char* error;
    };
    // What follows the label prefix must be a whole number: nothing at all and "1x" are refused
    // just like "main". A 7 is well formed and fails only because no image is stored for it.
    for (const Case& c : {Case{"main", "Only a screen selection window can ask for its monitor's image"},
                          Case{"capture-overlay-", "Only a screen selection window can ask for its monitor's image"},
                          Case{"capture-overlay-1x", "Only a screen selection window can ask for its monitor's image"},
                          Case{"capture-overlay-7", "No captured image found for monitor 7"}}) {
        Answer refused = ctx.commands.call("get_selection_background", Json::object(), c.window);
        EXPECT_FALSE(refused.ok) << c.window;
        EXPECT_EQ(refused.error, c.error) << c.window;
    }

    // With a compositor the layer can show the live screen through itself, so the command succeeds
    // with null instead of an image.
    facility->compositor = true;
    Answer see_through = ctx.commands.call("get_selection_background", Json::object(), "capture-overlay-0");
    ASSERT_TRUE(see_through.ok) << see_through.error;
    EXPECT_TRUE(see_through.value.is_null());
}

TEST_F(SelectionTest, FarEdgesAreClampedToTheMonitorImage) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    // The width doesn't fit a signed 32-bit integer, so the clamping has to work on unsigned or
    // wider values. What is left is 1920 - 1900 = 20 by 1080 - 1000 = 80 pixels.
    Answer a = call("capture_selected_area", {{"coords", coords(1900, 1000, 4000000000u, 500)}, {"monitorIndex", 0}});
    ASSERT_TRUE(a.ok) << a.error;
    auto img = testing::decode_screenshot(a.value.get<std::string>());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 20u);
    EXPECT_EQ(img->height, 80u);
    EXPECT_EQ(img->row(0)[0], static_cast<std::uint8_t>(1900));
}

TEST_F(SelectionTest, BadRectanglesAnswerErrorsAndKeepTheSelectionOpen) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    struct Case {
        Json coords;
        std::string error;
    };
    // Zero sizes and starting points outside the image are errors, unlike a far edge that reaches
    // too far. Rows run from 0 to 1079, so y = 1080 is the first one outside.
    const Case cases[] = {
        {coords(10, 10, 0, 50), "Invalid selection dimensions"},
        {coords(10, 10, 50, 0), "Invalid selection dimensions"},
        {coords(5000, 10, 100, 50), "Invalid selection: it starts outside monitor 0 (1920 x 1080 pixels)"},
        {coords(10, 1080, 100, 50), "Invalid selection: it starts outside monitor 0 (1920 x 1080 pixels)"},
    };
    for (const auto& c : cases) {
        Answer a = call("capture_selected_area", {{"coords", c.coords}, {"monitorIndex", 0}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, c.error) << c.coords.dump();
    }
    EXPECT_TRUE(state().capture_active->load());
    EXPECT_EQ(layers().size(), 2u);
    EXPECT_EQ(stored_images(), 2u);  // the user may drag again
    EXPECT_TRUE(events.payloads("captured-selection").empty());

    // A valid rectangle succeeds without another start, which shows that the refused ones used up
    // nothing.
    Answer retry = call("capture_selected_area", {{"coords", coords(10, 10, 50, 50)}, {"monitorIndex", 0}});
    EXPECT_TRUE(retry.ok) << retry.error;
}

TEST_F(SelectionTest, AMonitorWithoutAnImageEndsTheActiveMarkButKeepsTheLayers) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    Answer a = call("capture_selected_area", {{"coords", coords(1, 1, 50, 50)}, {"monitorIndex", 7}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "No captured image found for monitor 7");
    // Unlike a bad rectangle, a missing image clears the active mark, although the layers stay
    // open until something closes them.
    EXPECT_FALSE(state().capture_active->load());
    EXPECT_EQ(layers().size(), 2u);
}

TEST_F(SelectionTest, MalformedArgumentsAreArgumentErrors) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    struct Case {
        Json args;
        std::string error_start;
    };
    // The first two cases spell out the whole message; the others check only how it begins.
    // 4294967296 is 2^32, the first value too large for 32 bits, and 1.5 has to be refused rather
    // than cut to 1.
    const Case cases[] = {
        {{{"coords", {{"x", 1}, {"y", 2}, {"width", 30}}}, {"monitorIndex", 0}},
         "invalid args `coords` for command `capture_selected_area`: missing field `height`"},
        {{{"coords", coords(1, 2, 30, 40)}}, "invalid args `monitorIndex` for command `capture_selected_area`: "
                                              "command capture_selected_area missing required key monitorIndex"},
        {{{"coords", {{"x", -1}, {"y", 2}, {"width", 30}, {"height", 40}}}, {"monitorIndex", 0}},
         "invalid args `coords`"},
        {{{"coords", {{"x", 4294967296ull}, {"y", 2}, {"width", 30}, {"height", 40}}}, {"monitorIndex", 0}},
         "invalid args `coords`"},
        {{{"coords", {{"x", 1.5}, {"y", 2}, {"width", 30}, {"height", 40}}}, {"monitorIndex", 0}},
         "invalid args `coords`"},
        {{{"coords", Json::array({1, 2, 3})}, {"monitorIndex", 0}}, "invalid args `coords`"},
        {{{"coords", "10,10,20,20"}, {"monitorIndex", 0}}, "invalid args `coords`"},
        {{{"coords", coords(1, 2, 30, 40)}, {"monitorIndex", -1}}, "invalid args `monitorIndex`"},
    };
    for (const auto& c : cases) {
        Answer a = call("capture_selected_area", c.args);
        EXPECT_FALSE(a.ok) << c.args.dump();
        EXPECT_EQ(a.error.rfind(c.error_start, 0), 0u) << a.error;
    }
    // Arguments are rejected before the selection is touched, so it is still running for the valid
    // calls below.
    EXPECT_TRUE(state().capture_active->load());
    EXPECT_EQ(layers().size(), 2u);

    // An array of four, and an object with an extra key, are fine.
    Answer array = call("capture_selected_area", {{"coords", Json::array({10, 20, 30, 40})}, {"monitorIndex", 1}});
    ASSERT_TRUE(array.ok) << array.error;
    auto img = testing::decode_screenshot(array.value.get<std::string>());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 30u);
    EXPECT_EQ(img->row(0)[2], 2);  // the second monitor's image
    // The successful cut-out ended the selection, so the next one needs a new start.
    ASSERT_TRUE(call("start_screen_capture").ok);
    Json extra = coords(1, 1, 20, 20);
    extra["colour"] = "blue";
    EXPECT_TRUE(call("capture_selected_area", {{"coords", extra}, {"monitorIndex", 0}}).ok);
}

TEST_F(SelectionTest, StartingAgainClosesTheRunningSelectionFirst) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    ASSERT_TRUE(call("start_screen_capture").ok);
    // The close event falls between the two start events, so a listener never sees two selections
    // open at once.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-selection-started", "capture-closed",
                                                       "capture-selection-started"}));
    // Two layers and not four: the first pair is gone before the second is created.
    EXPECT_EQ(layers().size(), 2u);
    EXPECT_TRUE(state().capture_active->load());
}

TEST_F(SelectionTest, CloseWithoutASelectionStillAnnouncesIt) {
    Answer a = call("close_overlay_window");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    // The event is sent even when there was nothing to close, so listeners have to accept it
    // without a start before it.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-closed"}));
}

TEST_F(SelectionTest, CloseEndsEverything) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    ASSERT_TRUE(call("close_overlay_window").ok);
    EXPECT_TRUE(layers().empty());
    EXPECT_EQ(stored_images(), 0u);
    EXPECT_FALSE(state().capture_active->load());
}

TEST_F(SelectionTest, NoPrimaryMonitorFocusesNothing) {
    // Neither monitor has the primary flag. The selection doesn't pick a substitute for the focus,
    // but it still starts and announces itself.
    facility->add_monitor({"a", 0, 0, 800, 600, false});
    facility->add_monitor({"b", 800, 0, 800, 600, false});
    host.set_monitors({MonitorInfo{"a", {0, 0}, {800, 600}, 1.0}, MonitorInfo{"b", {800, 0}, {800, 600}, 1.0}});
    ASSERT_TRUE(call("start_screen_capture").ok);
    EXPECT_FALSE(host.window("capture-overlay-0").focused);
    EXPECT_FALSE(host.window("capture-overlay-1").focused);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-selection-started"}));
}

TEST_F(SelectionTest, StartFailuresAnswerTheirTextsAndLeaveNothingActive) {
    // No monitors, a failed list, a failed layout: nothing changes.
    EXPECT_EQ(call("start_screen_capture").error, "No monitors found");
    // Each failure text stays in force until it is cleared, so the cases have to undo their own
    // before the next one begins.
    facility->monitors_failure = "the display went away";
    EXPECT_EQ(call("start_screen_capture").error, "Failed to get monitors: the display went away");
    facility->monitors_failure.clear();
    two_monitors();
    host.layout_failure = "no screens";
    EXPECT_EQ(call("start_screen_capture").error, "Failed to get monitor layout: no screens");
    host.layout_failure.clear();
    EXPECT_FALSE(state().capture_active->load());

    // A monitor that cannot be captured.
    facility->fail_monitor(1, "BadMatch");
    // Monitor 0 could be captured, but its image isn't kept either: the images are stored only
    // when every monitor has worked.
    EXPECT_EQ(call("start_screen_capture").error, "Failed to capture monitor 1: BadMatch");
    EXPECT_FALSE(state().capture_active->load());
    EXPECT_EQ(stored_images(), 0u);
    EXPECT_TRUE(layers().empty());
    // An empty text takes the failure back, so the next case gets as far as creating layers.
    facility->fail_monitor(1, "");

    // A layer that cannot be created: the images stay for the next try.
    host.fail["create"] = true;
    EXPECT_EQ(call("start_screen_capture").error, "Failed to create overlay window 0: create failed");
    EXPECT_FALSE(state().capture_active->load());
    EXPECT_EQ(stored_images(), 2u);
    host.fail["create"] = false;
    // Covers the whole test: none of the failed starts announced a selection.
    EXPECT_TRUE(events.payloads("capture-selection-started").empty());
}

TEST_F(SelectionTest, AFailedEmitOfTheResultIsTheAnswer) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    ctx.events.set_window_sink({});  // no window can receive anything
    Answer a = call("capture_selected_area", {{"coords", coords(0, 0, 20, 20)}, {"monitorIndex", 0}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error.rfind("Failed to emit captured-selection event: ", 0), 0u) << a.error;
    // The images and layers are already gone when the event fails, but the active mark is still
    // set. A caller that gets this error can't take the mark as a sign of open layers.
    EXPECT_TRUE(state().capture_active->load());
    EXPECT_EQ(stored_images(), 0u);
    EXPECT_TRUE(layers().empty());
}

// A cancel or a new selection while a cut-out is being encoded neither waits
// for the encoding nor gets undone by its end.
TEST_F(SelectionTest, ACancelDuringASlowEncodingDoesNotWaitForIt) {
    two_monitors();
    ASSERT_TRUE(call("start_screen_capture").ok);
    std::mutex m;
    std::condition_variable cv;
    bool encoding = false, release = false;
    // The hook runs on the encoding thread and holds it there. Waiting on cv gives up m, so the
    // test thread can take the lock meanwhile.
    ctx.state.get<CapturePlatform>().encoder.on_attempt = [&](const EncodeAttempt&) {
        std::unique_lock lock(m);
        encoding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    // launch::async is needed here: a deferred call would start only in pending.get() and never
    // reach the hook while the test waits for it.
    auto pending = std::async(std::launch::async, [&] {
        return call("capture_selected_area", {{"coords", coords(0, 0, 64, 64)}, {"monitorIndex", 0}});
    });
    {
        std::unique_lock lock(m);
        // The wait is bounded, so a cut-out that never reaches the encoder fails the check instead
        // of waiting on cv for ever.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return encoding; }));
    }
    // The encoder is held; both of these return while it is.
    ASSERT_TRUE(call("close_overlay_window").ok);
    ctx.state.get<CapturePlatform>().encoder.on_attempt = nullptr;
    ASSERT_TRUE(call("start_screen_capture").ok);
    {
        std::lock_guard lock(m);
        // Set under the lock, so the encoding thread can't miss the wake-up between testing the
        // flag and going to sleep.
        release = true;
    }
    cv.notify_all();
    Answer late = pending.get();
    // A new selection is active by now, so the active mark alone couldn't reveal that this result
    // is stale. The late result has to be matched to the selection it was started from.
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, "The selection was closed before its screenshot was ready");
    EXPECT_TRUE(events.payloads("captured-selection").empty());
    // The new selection is untouched.
    EXPECT_EQ(layers().size(), 2u);
    // The late cut-out belongs to monitor 0 of the closed selection and must not remove the images
    // taken for the new one.
    EXPECT_EQ(stored_images(), 2u);
    EXPECT_TRUE(state().capture_active->load());
}

}  // namespace
}  // namespace quorvel::capture
