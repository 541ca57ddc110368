/*
 * Stands in for a real window system by keeping one record per label in a map, which the
 * WindowHost overrides change and read back. A test seeds windows with add() or lets the code
 * under test call create(), then inspects the records through window(), and the dialogs and exit
 * code through public fields. Operations such as show() first pass check(), which throws if the
 * test has named them in fail, and then find their record through get(), which throws for an
 * unknown label.
 */
#pragma once
#include <map>
#include <mutex>

#include "app/window_host.h"

namespace quorvel::testing {

// In-memory windows for core tests: records every change, fails on demand.
class FakeWindowHost : public WindowHost {
public:
    // The flags start false and create() copies four of them from its options, so a window seeded
    // by add() stays hidden until show(). Later setters change the flags but leave options as
    // creation asked.
    struct Window {
        WindowOptions options;
        PhysicalPosition position;
        PhysicalSize size;
        bool visible = false;
        bool focused = false;
        bool always_on_top = false;
        bool skip_taskbar = false;
        bool ignore_cursor = false;
        bool content_protected = false;
    };

    FakeWindowHost() {
        monitors_.push_back(MonitorInfo{"primary", {0, 0}, {1920, 1080}, 1.0});
    }

    // Operations named here throw WindowError("<op> failed").
    std::map<std::string, bool> fail;
    // Empty until exit() runs, which tells an exit with code 0 from no exit.
    std::optional<int> exit_code;
    bool protection_supported = true;

    // Skips check(), and an unknown label raises std::out_of_range from at(), not WindowError.
    Window& window(const std::string& label) {
        std::lock_guard lock(mutex_);
        return windows_.at(label);
    }
    void add(const std::string& label, PhysicalSize size = {600, 100}, PhysicalPosition pos = {0, 0}) {
        std::lock_guard lock(mutex_);
        Window w;
        w.options.label = label;
        w.size = size;
        w.position = pos;
        windows_[label] = w;
    }
    void set_monitors(std::vector<MonitorInfo> m) { monitors_ = std::move(m); }

    std::vector<std::string> labels() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& [k, v] : windows_) out.push_back(k);
        return out;
    }
    bool exists(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return windows_.count(label) != 0;
    }
    // The check comes before the insert, so a forced failure leaves no record behind. A label
    // already in use has its record replaced.
    void create(const WindowOptions& o) override {
        check("create");
        std::lock_guard lock(mutex_);
        Window w;
        w.options = o;
        w.size = {o.width, o.height};
        w.visible = o.visible;
        w.content_protected = o.content_protected;
        w.always_on_top = o.always_on_top;
        w.skip_taskbar = o.skip_taskbar;
        windows_[o.label] = w;
    }
    // Erasing an unknown label does nothing, so closing twice does not throw.
    void close(const std::string& label) override {
        check("close");
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    bool is_visible(const std::string& l) override { check("is_visible"); return get(l).visible; }
    void show(const std::string& l) override { check("show"); get(l).visible = true; }
    void hide(const std::string& l) override { check("hide"); get(l).visible = false; }
    void set_focus(const std::string& l) override { check("set_focus"); get(l).focused = true; }
    PhysicalPosition outer_position(const std::string& l) override { check("outer_position"); return get(l).position; }
    void set_outer_position(const std::string& l, PhysicalPosition p) override { check("set_outer_position"); get(l).position = p; }
    PhysicalSize outer_size(const std::string& l) override { check("outer_size"); return get(l).size; }
    // The logical size is stored unscaled as the physical one, which matches the fixed
    // scale_factor() of 1.0.
    void set_logical_size(const std::string& l, int w, int h) override { check("set_logical_size"); get(l).size = {w, h}; }
    double scale_factor(const std::string&) override { return 1.0; }
    // The record from get() is discarded; the call is there to throw for an unknown label. The
    // first monitor is the answer wherever the window lies.
    std::optional<MonitorInfo> current_monitor(const std::string& l) override {
        check("current_monitor");
        get(l);
        if (monitors_.empty()) return std::nullopt;
        return monitors_.front();
    }
    std::vector<MonitorInfo> monitors() override { return monitors_; }
    void set_always_on_top(const std::string& l, bool on) override { check("set_always_on_top"); get(l).always_on_top = on; }
    void set_skip_taskbar(const std::string& l, bool s) override { check("set_skip_taskbar"); get(l).skip_taskbar = s; }
    void set_ignore_cursor_events(const std::string& l, bool i) override { check("set_ignore_cursor_events"); get(l).ignore_cursor = i; }
    void set_content_protected(const std::string& l, bool on) override {
        check("set_content_protected");
        if (!protection_supported) throw WindowError("capture protection is not supported on this platform");
        get(l).content_protected = on;
    }
    void exit(int code) override { exit_code = code; }

    // What the dialogs answer, and the dialogs that were opened.
    std::optional<std::string> picked_folder;
    std::vector<std::string> picked_files;
    std::vector<std::string> dialogs;  // "<title>" or "<title>|<filter>|<ext>,<ext>"
    std::optional<std::string> pick_folder(const std::string& title) override {
        dialogs.push_back(title);
        return picked_folder;
    }
    std::vector<std::string> pick_files(const std::string& title, const FileFilter& filter) override {
        std::string entry = title + "|" + filter.name + "|";
        // Title "Open" with filter "Audio" and extensions wav and mp3 gives "Open|Audio|wav,mp3".
        for (std::size_t i = 0; i < filter.extensions.size(); ++i) entry += (i ? "," : "") + filter.extensions[i];
        dialogs.push_back(entry);
        return picked_files;
    }

private:
    void check(const std::string& op) {
        // Testing count() first keeps fail[op] from inserting an entry; one set to false acts like
        // none.
        if (fail.count(op) && fail[op]) throw WindowError(op + " failed");
    }
    // Locks mutex_ itself, and std::mutex is not recursive, so callers must not already hold it.
    // The reference survives changes to other labels, but not close() of this one.
    Window& get(const std::string& label) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) throw WindowError("window not found: " + label);
        return it->second;
    }

    std::mutex mutex_;
    std::map<std::string, Window> windows_;
    std::vector<MonitorInfo> monitors_;
};

}  // namespace quorvel::testing
