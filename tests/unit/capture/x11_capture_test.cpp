/*
 * Runs the X11 screen capture against a real X server, with and without a window manager, and
 * compares the images with windows that draw a known pattern. In the fixture's tests start() comes
 * first and opens two connections to one display, the test's own and the facility's. show() then
 * creates a window over the first and waits until the facility lists it, so that later checks of
 * order, size and pixels find it in place. Requests on the test's connection must be flushed, or
 * followed by a round trip, before the facility can be expected to see their effect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "capture/window_capture.h"
#include "capture_fixture.h"
#include "image_decode.h"
#include "permissions/permissions.h"
#include "platform/linux/x11_screen_capture.h"
#include "support/x11_pattern_window.h"
#include "support/x11_test_display.h"

namespace quorvel::capture {
namespace {

using platform::ScreenWindow;
using testing::PatternWindowOptions;
using testing::wait_until;

// Whether (x0, y0) of `img` onwards shows the pattern of a window from its
// own pixel (wx, wy) on, checked on a grid.
::testing::AssertionResult shows_pattern(const platform::RgbaImage& img, std::uint32_t x0, std::uint32_t y0,
                                         std::uint32_t wx, std::uint32_t wy, std::uint32_t w, std::uint32_t h) {
    // The grid keeps the check cheap: for 300x200 it reads 28 columns and 29 rows, 812 pixels
    // instead of 60,000. Nothing is checked against the image's bounds, so the caller must first
    // make sure that the area fits.
    for (std::uint32_t y = 0; y < h; y += 7)
        for (std::uint32_t x = 0; x < w; x += 11) {
            const auto want = testing::pattern_pixel(wx + x, wy + y);
            // The image position and the pattern position move together but start apart: for a
            // window at (100, 50) on the screen, pattern pixel (0, 0) is looked up in row 50,
            // column 100.
            const auto* p = img.row(y0 + y) + 4 * (x0 + x);
            if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(p[0]) << ","
                                                     << int(p[1]) << "," << int(p[2]);
        }
    return ::testing::AssertionSuccess();
}

class X11CaptureTest : public ::testing::Test {
protected:
    void start(bool with_wm) {
        if (!display.ok()) GTEST_SKIP() << "Xvfb is not available";
        conn = xcb_connect(display.name().c_str(), nullptr);
        // xcb_connect returns an object even when it fails, so the error has to be read from the
        // connection and a null check would not find it.
        ASSERT_EQ(xcb_connection_has_error(conn), 0);
        facility = platform::open_x11_screen_capture(display.name());
        if (!with_wm) return;
        ASSERT_TRUE(display.start_window_manager()) << "openbox is not installed";
        // The work area comes last in openbox's start, once it manages new windows.
        const xcb_atom_t workarea = testing::intern_atom(conn, "_NET_WORKAREA");
        ASSERT_TRUE(wait_until([&] { return !root_cards(workarea).empty(); })) << "openbox did not start";
    }
    void TearDown() override {
        if (conn) xcb_disconnect(conn);
    }
    // Reads a property of the root window as 32-bit values. A missing property, a failed request
    // and another format all give an empty list, which lets start() poll until the window manager
    // has set the property. The value length is in bytes, hence the division by 4.
    std::vector<std::uint32_t> root_cards(xcb_atom_t atom) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, screen->root, atom, XCB_ATOM_ANY, 0, 4096),
                                         nullptr);
        std::vector<std::uint32_t> out;
        if (r && r->format == 32) {
            auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        // The reply belongs to the caller, and free accepts the null of a failed request.
        std::free(r);
        return out;
    }
    // Builds the text for a failed show(). A listing error becomes part of that text, so it cannot
    // hide the failure being reported.
    std::string describe_all() {
        std::string out;
        try {
            for (const auto& w : facility->windows())
                out += std::to_string(w.id) + " " + w.title + (w.minimized ? " (minimized); " : "; ");
        } catch (const std::exception& e) {
            out += e.what();
        }
        return out.empty() ? "no windows listed" : out;
    }
    // Takes a new listing on each call, which is what lets wait_until see a window appear or
    // become minimized.
    std::optional<ScreenWindow> listed(xcb_window_t id) {
        for (const auto& w : facility->windows())
            if (w.id == id) return w;
        return std::nullopt;
    }
    // A pattern window, once the window manager (or the server) shows it. A
    // window mapped while openbox is still starting can slip past it; mapping
    // it again hands it over.
    xcb_window_t show(PatternWindowOptions o) {
        const xcb_window_t id = testing::create_pattern_window(conn, o);
        auto shown = [&] {
            auto w = listed(id);
            return w && !w->minimized;
        };
        // A round ends as soon as the window is listed and not minimized; otherwise it lasts up to
        // 1.5 seconds, about 15 seconds over ten rounds. The flush is needed because xcb only
        // buffers the unmap and map requests.
        for (int attempt = 0; attempt < 10 && !shown(); ++attempt) {
            if (wait_until(shown, std::chrono::milliseconds(1500))) break;
            xcb_unmap_window(conn, id);
            xcb_map_window(conn, id);
            xcb_flush(conn);
        }
        EXPECT_TRUE(shown()) << o.title << " " << describe_all();
        return id;
    }

    // Members are destroyed in reverse order, so the display outlives the facility connected to
    // it. The raw connection is closed earlier, in TearDown.
    testing::X11TestDisplay display;
    xcb_connection_t* conn = nullptr;
    std::shared_ptr<platform::ScreenCapture> facility;
};

TEST_F(X11CaptureTest, TheMonitorIsTheWholeScreenAndItsImageIsWhatIsShown) {
    start(false);
    auto monitors = facility->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1280u);
    EXPECT_EQ(monitors[0].height, 800u);
    EXPECT_EQ(monitors[0].x, 0);
    show({.title = "On the screen", .x = 100, .y = 50, .width = 300, .height = 200});
    auto image = facility->capture_monitor(monitors[0]);
    ASSERT_EQ(image.width, 1280u);
    ASSERT_EQ(image.height, 800u);
    // With no window manager to move or frame the window, its pattern starts exactly at the
    // requested (100, 50) of the screen image.
    EXPECT_TRUE(shows_pattern(image, 100, 50, 0, 0, 300, 200));
    EXPECT_TRUE(permissions::probe_screen_capture_access(*facility));
}

TEST_F(X11CaptureTest, WithoutAWindowManagerTheRootsShownChildrenAreListedFrontFirst) {
    start(false);
    const auto back = show({.title = "Back", .x = 0, .y = 0, .width = 400, .height = 300});
    const auto front = show({.title = "Front", .klass = "FrontApp", .x = 500, .y = 0, .width = 300, .height = 300});
    // This window carries the pid of the test process, which is why it is left out of the listing.
    // It is not made with show(), which would wait in vain for it to be listed.
    const auto own = testing::create_pattern_window(
        conn, {.title = "Own window", .x = 0, .y = 400, .width = 300, .height = 300,
               .pid = static_cast<std::uint32_t>(::getpid())});
    xcb_flush(conn);
    auto windows = facility->windows();
    ASSERT_EQ(windows.size(), 2u);
    // The window mapped last lies on top and comes first, even though the two do not overlap.
    EXPECT_EQ(windows[0].id, front);
    EXPECT_EQ(windows[0].app_name, "FrontApp");
    EXPECT_EQ(windows[0].title, "Front");
    EXPECT_EQ(windows[1].id, back);
    for (const auto& w : windows) EXPECT_NE(w.id, own);
}

TEST_F(X11CaptureTest, TheWindowManagersClientsWithTitlesSizesAndMinimizedState) {
    start(true);
    const auto big = show({.title = "Interview notes \xE2\x9C\x93", .instance = "notes", .klass = "NotesApp",
                           .x = 40, .y = 60, .width = 640, .height = 420});
    const auto small = show({.title = "Small", .x = 800, .y = 60, .width = 150, .height = 100});
    const auto gone = show({.title = "Minimized", .x = 800, .y = 300, .width = 400, .height = 300});
    testing::request_minimize(conn, gone);
    // Minimizing is only a request to the window manager, so the new state has to be waited for.
    ASSERT_TRUE(wait_until([&] {
        auto w = listed(gone);
        return w && w->minimized;
    }));

    auto nb = listed(big);
    ASSERT_TRUE(nb);
    EXPECT_EQ(nb->title, "Interview notes \xE2\x9C\x93");
    EXPECT_EQ(nb->app_name, "NotesApp");
    // The size is that of the window's own content, without the frame a window manager may add.
    EXPECT_EQ(nb->width, 640u);
    EXPECT_EQ(nb->height, 420u);
    EXPECT_FALSE(nb->minimized);
    // The listing itself keeps small windows; the size limit is applied later, by
    // list_capturable_windows.
    ASSERT_TRUE(listed(small));

    auto ranked = list_capturable_windows(facility->windows());
    // Of the three listed windows, "Small" at 150x100 is under the 200x120 limit and "Minimized"
    // is ruled out by its state, so one remains. The debug info below gives the same 3 and 1.
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0].id, big);

    auto info = permissions::screen_capture_debug_info(*facility, std::string("/bin/quorvel"));
    EXPECT_TRUE(info.monitor_capture_ok);
    EXPECT_EQ(info.window_count, 3u);
    EXPECT_EQ(info.capturable_window_count, 1u);
    ASSERT_EQ(info.top_windows.size(), 1u);
    EXPECT_EQ(info.top_windows[0],
              "id=" + std::to_string(big) + " app=NotesApp title=Interview notes \xE2\x9C\x93 640x420");
}

TEST_F(X11CaptureTest, TheActiveWindowCommandNamesTheWindowAndItsPixelsMatch) {
    start(true);
    const auto id = show({.title = "Pattern under test", .klass = "PatternApp", .x = 200, .y = 100,
                          .width = 500, .height = 350});
    // At 190x119 this window is too small on both sides, which leaves the pattern window as the
    // one candidate.
    show({.title = "Tiny", .x = 900, .y = 100, .width = 190, .height = 119});

    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx(runtime, host, AppPaths::under("/tmp/quorvel-capture-x11"));
    // This variable does not hide the namespace of the same name: a name before :: is looked up
    // among namespaces and types only, so platform::ScreenCaptureError below still works.
    CapturePlatform platform;
    platform.facility = facility;
    ctx.state.manage<CapturePlatform>(std::move(platform));
    register_module(ctx);

    Answer a = ctx.commands.call("capture_active_window_to_base64", Json::object());
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["app_name"], "PatternApp");
    EXPECT_EQ(a.value["title"], "Pattern under test");
    auto img = testing::decode_screenshot(a.value["image_base64"].get<std::string>());
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 500u);
    ASSERT_EQ(img->height, 350u);
    // The image holds the window alone, so the pattern starts at its corner and fills all 500x350
    // pixels.
    EXPECT_TRUE(shows_pattern(*img, 0, 0, 0, 0, 500, 350));

    // A window closed between listing and capture fails with a description.
    auto listed_now = facility->windows();
    // The records in listed_now stay as they were, so one of them still names the window that is
    // destroyed here.
    xcb_destroy_window(conn, id);
    xcb_flush(conn);
    for (const auto& w : listed_now) {
        if (w.id != id) continue;
        try {
            facility->capture_window(w);
            ADD_FAILURE() << "captured a closed window";
        } catch (const platform::ScreenCaptureError& e) {
            EXPECT_NE(std::string(e.what()).find("no longer exists"), std::string::npos) << e.what();
        }
    }
}

TEST_F(X11CaptureTest, ACompositorIsSeenByItsSelectionOwner) {
    start(false);
    EXPECT_FALSE(facility->compositing());
    // What a compositing manager does when it starts: own _NET_WM_CM_S0.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // A selection needs a window as its owner, but the window need not be visible: this one is
    // 1x1, input-only and never mapped.
    const xcb_window_t owner = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(conn, owner, testing::intern_atom(conn, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    // The server handles one connection's requests in order, so this reply proves that the owner
    // is set. Without it the facility, on its own connection, could ask too early.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));  // round trip
    EXPECT_TRUE(facility->compositing());
    // The server clears a selection when its owner window is destroyed, so compositing() has to
    // look again on each call to notice.
    xcb_destroy_window(conn, owner);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));  // round trip
    EXPECT_FALSE(facility->compositing());
    // An unreachable display answers false here instead of throwing.
    EXPECT_FALSE(platform::open_x11_screen_capture(":987")->compositing());
}

TEST(X11CaptureNoDisplayTest, AMissingDisplayIsAPlainFailure) {
    // Opening does not fail by itself: this call is outside the try block, and the error comes
    // with the first use.
    auto facility = platform::open_x11_screen_capture(":987");
    try {
        facility->monitors();
        ADD_FAILURE() << "connected to :987";
    } catch (const platform::ScreenCaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot connect to the X11 display :987");
    }
    const char* old_display = std::getenv("DISPLAY");
    // The value is copied because the pointer from getenv may not survive the changes to the
    // environment below.
    const std::string saved = old_display ? old_display : "";
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    auto from_env = platform::open_x11_screen_capture();
    try {
        from_env->windows();
        ADD_FAILURE() << "no failure without DISPLAY";
    } catch (const platform::ScreenCaptureError& e) {
        EXPECT_NE(std::string(e.what()).find("Wayland session without an X11 display"), std::string::npos);
    }
    // The probe turns the same failure into false. It runs before DISPLAY is put back, while the
    // facility still has no display to find.
    EXPECT_FALSE(permissions::probe_screen_capture_access(*from_env));
    ::unsetenv("WAYLAND_DISPLAY");
    // DISPLAY is restored only if it was set before, so an unset variable does not come back as an
    // empty one.
    if (old_display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace quorvel::capture
