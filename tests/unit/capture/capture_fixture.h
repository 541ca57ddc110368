/*
 * Builds the context that the capture tests drive through named commands. The fixture puts a fake
 * screen into the managed state, registers the commands, and lets a test steer the fakes and then
 * read back layers, stored images and events.
 */
#pragma once
// An application context whose screen is a FakeScreenCapture and whose
// windows are a FakeWindowHost, with the capture commands registered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_context.h"
#include "capture/capture.h"
#include "capture/capture_state.h"
#include "permissions/permissions.h"
#include "platform/fake/fake_screen_capture.h"
#include "support/fake_window_host.h"

namespace quorvel::testing {

// Paints a pattern that tells every pixel's place: red = x, green = y (both
// mod 256), blue = `tag`.
inline void paint_pattern(platform::RgbaImage& img, std::uint8_t tag) {
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Each pixel takes four bytes. Coordinates wrap, so the pixel at (300, 5) gets red 44
            // and green 5.
            auto* p = img.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = tag, p[3] = 255;
        }
}

// A window host whose monitor layout can fail.
class LayoutHost : public FakeWindowHost {
public:
    std::string layout_failure;
    std::vector<MonitorInfo> monitors() override {
        // Throws for as long as the text is non-empty; clearing it brings the layout back.
        if (!layout_failure.empty()) throw WindowError(layout_failure);
        return FakeWindowHost::monitors();
    }
};

class CaptureFixture : public ::testing::Test {
protected:
    CaptureFixture() : ctx(runtime, host, AppPaths::under("/tmp/quorvel-capture-test")) {
        facility = std::make_shared<platform::fake::FakeScreenCapture>();
        capture::CapturePlatform platform;
        // Shared, so a test can still change the fake after the platform has been moved into the
        // state.
        platform.facility = facility;
        platform.layer_delay = std::chrono::milliseconds(0);
        ctx.state.manage<capture::CapturePlatform>(std::move(platform));
        capture::register_module(ctx);
        permissions::register_commands(ctx);
    }

    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }
    capture::CaptureState& state() { return ctx.state.get<capture::CaptureState>(); }
    std::size_t stored_images() {
        // The count is read under the same mutex that guards the image map.
        std::lock_guard lock(state().captured_images->mutex);
        return state().captured_images->images.size();
    }
    std::vector<std::string> layers() {
        std::vector<std::string> out;
        for (const auto& l : host.labels())
            if (l.rfind("capture-overlay-", 0) == 0) out.push_back(l);
        return out;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events.all()) out.push_back(e.event);
        return out;
    }

    // Declaration order matters: ctx is built from runtime and host, and events from ctx.events,
    // so each must come after what it uses.
    TaskRuntime runtime;
    LayoutHost host;
    AppContext ctx;
    EventRecorder events{ctx.events};
    std::shared_ptr<platform::fake::FakeScreenCapture> facility;
};

}  // namespace quorvel::testing
