/*
 * Serves monitors, windows and their images from vectors that a test fills, and records the
 * captures made. Listing hands out descriptions only; a capture looks its target up again, by name
 * for monitors and by id for windows, so a target removed in between ends in an error. One mutex
 * guards the vectors and the record, while the public failure texts and the hook are plain fields
 * to be set before other threads call in.
 */
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace quorvel::platform::fake {

// A desktop held in memory: monitors and windows with images, failures on
// demand, and a record of what was captured.
class FakeScreenCapture : public ScreenCapture {
public:
    struct Monitor {
        ScreenMonitor info;
        RgbaImage image;
        std::string failure;  // capture fails with this text when set
    };
    struct Window {
        ScreenWindow info;
        RgbaImage image;
        std::string failure;
    };

    // Adds a monitor (or window) whose image `paint` fills; transparent black without one.
    void add_monitor(ScreenMonitor info, std::function<void(RgbaImage&)> paint = {}) {
        std::lock_guard lock(mutex_);
        Monitor m{info, RgbaImage(info.width, info.height), {}};
        // Runs with the mutex held, so `paint` must not call back into this object. The image
        // already has the size given in `info`.
        if (paint) paint(m.image);
        monitors_.push_back(std::move(m));
    }
    void add_window(ScreenWindow info, std::function<void(RgbaImage&)> paint = {}) {
        std::lock_guard lock(mutex_);
        Window w{info, RgbaImage(info.width, info.height), {}};
        if (paint) paint(w.image);
        windows_.push_back(std::move(w));
    }
    void fail_monitor(std::size_t index, std::string text) {
        std::lock_guard lock(mutex_);
        // `index` follows the order of adding; at() throws std::out_of_range when there is no such
        // monitor.
        monitors_.at(index).failure = std::move(text);
    }
    void fail_window(std::uint32_t id, std::string text) {
        std::lock_guard lock(mutex_);
        // Each window with this id gets the text, hence the copy instead of a move. An unknown id
        // changes nothing.
        for (auto& w : windows_)
            if (w.info.id == id) w.failure = text;
    }
    void clear() {
        // The capture record and the whole-list failure texts are kept.
        std::lock_guard lock(mutex_);
        monitors_.clear();
        windows_.clear();
    }

    // Whole-list failures.
    std::string monitors_failure;
    std::string windows_failure;
    // Called inside every capture (tests hold a capture there).
    std::function<void()> on_capture;
    // What compositing() answers.
    std::atomic<bool> compositor{false};
    // The flag is atomic, so it can be flipped during a capture without the mutex.
    bool compositing() override { return compositor.load(); }

    std::vector<std::string> captured() const {
        std::lock_guard lock(mutex_);
        return captured_;
    }

    std::vector<ScreenMonitor> monitors() override {
        std::lock_guard lock(mutex_);
        // Blocks the listing only; capture_monitor does not look at this text.
        if (!monitors_failure.empty()) throw ScreenCaptureError(monitors_failure);
        std::vector<ScreenMonitor> out;
        for (const auto& m : monitors_) out.push_back(m.info);
        return out;
    }
    std::vector<ScreenWindow> windows() override {
        std::lock_guard lock(mutex_);
        if (!windows_failure.empty()) throw ScreenCaptureError(windows_failure);
        std::vector<ScreenWindow> out;
        for (const auto& w : windows_) out.push_back(w.info);
        return out;
    }
    RgbaImage capture_monitor(const ScreenMonitor& monitor) override {
        // Called before locking, so a hook that blocks leaves the other methods usable. It may
        // also change the desktop: a clear() here makes this capture throw.
        if (on_capture) on_capture();
        std::lock_guard lock(mutex_);
        for (const auto& m : monitors_) {
            // With duplicate names the first monitor added is the one captured.
            if (m.info.name != monitor.name) continue;
            // Recorded before the failure check, so a capture that fails on demand still appears
            // in captured(), but one whose target is gone does not.
            captured_.push_back("monitor:" + monitor.name);
            if (!m.failure.empty()) throw ScreenCaptureError(m.failure);
            return m.image;
        }
        throw ScreenCaptureError("monitor " + monitor.name + " is gone");
    }
    RgbaImage capture_window(const ScreenWindow& window) override {
        if (on_capture) on_capture();
        std::lock_guard lock(mutex_);
        for (const auto& w : windows_) {
            if (w.info.id != window.id) continue;
            // Same order as for monitors: a failing window 42 still leaves "window:42" in the
            // record.
            captured_.push_back("window:" + std::to_string(window.id));
            if (!w.failure.empty()) throw ScreenCaptureError(w.failure);
            return w.image;
        }
        throw ScreenCaptureError("window " + std::to_string(window.id) + " no longer exists");
    }

private:
    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;
    std::vector<Window> windows_;
    std::vector<std::string> captured_;
};

}  // namespace quorvel::platform::fake
