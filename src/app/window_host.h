#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

struct PhysicalPosition {
    int x = 0;
    int y = 0;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

struct MonitorInfo {
    std::string name;
    PhysicalPosition position;  // in the virtual screen
    PhysicalSize size;
    double scale_factor = 1.0;
};

// What a new web-view window looks like.
struct WindowOptions {
    std::string label;
    std::string route = "/";  // route of the front end inside the app
    std::string title;
    int width = 800;           // logical pixels
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::optional<PhysicalPosition> position;  // physical; centred when empty
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool visible = true;
    bool content_protected = false;
    bool focus = true;
    bool visible_on_all_workspaces = false;  // stays on screen when the user switches workspace
};

// Thrown by window operations; the message is the shell's error text.
class WindowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The core's view of the application's windows. The shell implements it on
// Qt; tests use an in-memory fake. Every method may be called from any thread
// (the implementation moves the work onto the UI thread) and throws
// WindowError on failure.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual std::vector<std::string> labels() = 0;
    virtual bool exists(const std::string& label) = 0;
    virtual void create(const WindowOptions& options) = 0;
    virtual void close(const std::string& label) = 0;

    virtual bool is_visible(const std::string& label) = 0;
    virtual void show(const std::string& label) = 0;
    virtual void hide(const std::string& label) = 0;
    virtual void set_focus(const std::string& label) = 0;

    virtual PhysicalPosition outer_position(const std::string& label) = 0;
    virtual void set_outer_position(const std::string& label, PhysicalPosition pos) = 0;
    virtual PhysicalSize outer_size(const std::string& label) = 0;
    virtual void set_logical_size(const std::string& label, int width, int height) = 0;
    virtual double scale_factor(const std::string& label) = 0;
    virtual std::optional<MonitorInfo> current_monitor(const std::string& label) = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;

    virtual void set_always_on_top(const std::string& label, bool on) = 0;
    virtual void set_skip_taskbar(const std::string& label, bool skip) = 0;
    virtual void set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
    // Keeps the window's contents out of screen capture where the platform can.
    virtual void set_content_protected(const std::string& label, bool on) = 0;

    // Asks the event loop to end the process with this exit code.
    virtual void exit(int code) = 0;

    // Native dialogs: modal, without an owner window or a starting folder.
    // Whatever goes wrong in them counts as cancel; a host without dialogs
    // always cancels.
    struct FileFilter {
        std::string name;                     // "Markdown"
        std::vector<std::string> extensions;  // without the dot
    };
    // The chosen folder, or nothing when cancelled.
    virtual std::optional<std::string> pick_folder(const std::string& title) { return std::nullopt; }
    // The chosen files' full paths in the dialog's order; empty when cancelled.
    virtual std::vector<std::string> pick_files(const std::string& title, const FileFilter& filter) { return {}; }
};

}  // namespace quorvel
