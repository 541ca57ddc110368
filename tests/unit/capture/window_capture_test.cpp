/*
 * Checks which windows may be captured, in what order they are tried and what the two capture
 * commands answer. The first two tests call the filter and the ranking directly on hand-made
 * window records; the others add windows to the fixture's facility and go through the commands.
 * There the largest eligible window is tried first, one that fails to capture gives way to the
 * next, and the first image obtained is encoded.
 */
#include <gtest/gtest.h>

#include "capture/window_capture.h"
#include "capture_fixture.h"
#include "image_decode.h"

namespace quorvel::capture {
namespace {

using platform::ScreenWindow;

ScreenWindow win(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::string app = "Code", bool minimized = false,
                 std::string title = "") {
    return {id, title.empty() ? "window " + std::to_string(id) : title, std::move(app), w, h, minimized};
}

TEST(WindowRankingTest, WhichWindowsAreExcluded) {
    struct Case {
        ScreenWindow window;
        bool excluded;
    };
    // The size limits are tested on both sides: 200x120 is kept, while 199 wide or 119 high is
    // excluded whatever the other side measures. Names must match as a whole, so "Docker" and
    // "quorvel " with its trailing space are kept.
    const Case cases[] = {
        {win(1, 200, 120), false},
        {win(2, 199, 500), true},
        {win(3, 500, 119), true},
        {win(4, 800, 600, "Code", true), true},
        {win(5, 800, 600, "QUORVEL"), true},
        {win(6, 800, 600, "quorvel "), false},
        {win(7, 800, 600, "notification center"), true},
        {win(8, 800, 600, "VELBORN"), true},
        {win(9, 800, 600, "Window Server"), true},
        {win(10, 800, 600, "Dock"), true},
        {win(11, 800, 600, "Docker"), false},
        {win(12, 800, 600, "d\xc3\xb6ck"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded_window(c.window), c.excluded) << c.window.id;
}

TEST(WindowRankingTest, LargestFirstAndEqualAreasKeepTheirOrder) {
    // Windows 1 and 4 are only 100 high and 7 is the Dock, so they drop out before size matters.
    // Of the rest, 6 has 700,000 pixels and 2 has 360,000; 3 and 5 tie at 120,000 and stay in
    // input order.
    auto ranked = list_capturable_windows({win(1, 4000, 100), win(2, 600, 600), win(3, 300, 400), win(4, 1200, 100),
                                           win(5, 400, 300), win(6, 1000, 700), win(7, 1000, 700, "Dock")});
    std::vector<std::uint32_t> ids;
    for (const auto& w : ranked) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 2, 3, 5}));
}

class WindowCaptureTest : public testing::CaptureFixture {};

TEST_F(WindowCaptureTest, TheLargestWindowThatCapturesIsTheAnswer) {
    facility->add_window(win(1, 800, 600, "Slack"), [](auto& img) { testing::paint_pattern(img, 1); });
    facility->add_window(win(2, 1600, 900, "Chrome", false, "Interview — Chrome"),
                         [](auto& img) { testing::paint_pattern(img, 2); });
    facility->add_window(win(3, 1280, 800, "Code", false, "main.cpp"),
                         [](auto& img) { testing::paint_pattern(img, 3); });
    // Window 2 is the largest with 1,440,000 pixels, so its failure passes the turn to window 3
    // with 1,024,000, ahead of window 1 with 480,000.
    facility->fail_window(2, "the window no longer exists");

    Answer full = call("capture_active_window_to_base64");
    ASSERT_TRUE(full.ok) << full.error;
    ASSERT_TRUE(full.value.is_object());
    std::vector<std::string> keys;
    for (auto it = full.value.begin(); it != full.value.end(); ++it) keys.push_back(it.key());
    // The keys are compared as a list, so their order counts as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"image_base64", "app_name", "title", "fallback"}));
    EXPECT_EQ(full.value["app_name"], "Code");
    EXPECT_EQ(full.value["title"], "main.cpp");
    // Moving on to the next window does not count as a fallback.
    EXPECT_EQ(full.value["fallback"], false);
    auto img = testing::decode_screenshot(full.value["image_base64"].get<std::string>());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 1280u);
    // This is the third byte of pixel (7, 5), expected to equal the number window 3 was painted
    // with.
    EXPECT_EQ(img->row(5)[4 * 7 + 2], 3);

    Answer bare = call("capture_to_base64");
    ASSERT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(bare.value, full.value["image_base64"]);
}

TEST_F(WindowCaptureTest, FailuresAnswerTheirTexts) {
    const std::string lead =
        "Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then "
        "press Screenshot. (";
    facility->add_window(win(1, 150, 600));
    facility->add_window(win(2, 800, 600, "Code", true));
    EXPECT_EQ(call("capture_to_base64").error, lead + "No capturable windows found)");

    facility->add_window(win(3, 900, 600));
    facility->add_window(win(4, 700, 600));
    facility->fail_window(3, "BadWindow");
    facility->fail_window(4, "the window is not shown");
    // Window 3 is larger and fails first; the answer carries the text of the last failure, that of
    // window 4.
    EXPECT_EQ(call("capture_active_window_to_base64").error,
              lead + "Failed to capture window: the window is not shown)");

    facility->windows_failure = "cannot connect to the X11 display :77";
    EXPECT_EQ(call("capture_to_base64").error, "Failed to list windows: cannot connect to the X11 display :77");
}

TEST_F(WindowCaptureTest, AnEncoderFailureOfTheFirstCapturedWindowIsFinal) {
    facility->add_window(win(1, 900, 700), [](auto& img) { testing::paint_pattern(img, 1); });
    facility->add_window(win(2, 300, 200), [](auto& img) { testing::paint_pattern(img, 2); });
    ctx.state.get<CapturePlatform>().encoder.limit = 10;
    EXPECT_EQ(call("capture_to_base64").error, kTooLargeError);
    // Window 2 is never captured: unlike a failed capture, a failed encoding does not pass the
    // turn on.
    EXPECT_EQ(facility->captured(), (std::vector<std::string>{"window:1"}));
}

TEST_F(WindowCaptureTest, AnAbnormalEndOfTheCaptureIsATaskPanic) {
    facility->add_window(win(1, 900, 700));
    // A plain runtime_error is not taken as a failure of this one window; it ends the whole task.
    facility->on_capture = [] { throw std::runtime_error("out of shared memory"); };
    EXPECT_EQ(call("capture_to_base64").error, "Task panicked: out of shared memory");
    EXPECT_EQ(call("capture_active_window_to_base64").error, "Task panicked: out of shared memory");
}

}  // namespace
}  // namespace quorvel::capture
