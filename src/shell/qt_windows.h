#pragma once
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "app/window_host.h"
#include "bridge/event_batch.h"
#include "bridge/json.h"

class QWebChannel;
class QWebEngineProfile;

namespace quorvel {
struct AppContext;
}

namespace quorvel::shell {

class QtWindowHost;

// The icon of every window that sets none: 32 x 32 pixels, a dark rounded
// square with the app's magnifier mark, on a transparent ground.
QIcon default_window_icon();

// The object every app page reaches as "quorvel" over the web channel. It
// knows its window's label, so a page cannot call in another window's name.
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(QtWindowHost& host, std::string label, QWebEnginePage* page);

    Q_INVOKABLE void invoke(int id, const QString& command, const QString& argsJson);
    Q_INVOKABLE void emitEvent(const QString& event, const QString& payloadJson);

Q_SIGNALS:
    void answered(int id, bool ok, const QString& json);
    // Events in the order they were emitted, as one JSON text:
    // [name, payload, name, payload, ...].
    void eventsFired(const QString& batchJson);

private:
    bool from_app_page() const;

    QtWindowHost& host_;
    std::string label_;
    QWebEnginePage* page_;
};

// A page that only ever shows the app's own scheme: web addresses open in the
// system browser, new windows never open inside the app.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// One window of the app: a web view with its own channel and bridge.
class WebWindow : public QWebEngineView {
    Q_OBJECT
public:
    WebWindow(QtWindowHost& host, const WindowOptions& options, QWebEngineProfile* profile);
    ~WebWindow() override;

    const std::string& label() const { return label_; }
    PageBridge* bridge() const { return bridge_; }

    void apply_flag(Qt::WindowType flag, bool on);
    void set_logical_size(int w, int h);
    void allow_close() { force_close_ = true; }

    bool content_protected = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool all_workspaces = false;

    // Asks the window manager for the states above that are on: every
    // workspace, no taskbar entry (X11).
    void apply_state_hints();

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QtWindowHost& host_;
    std::string label_;
    bool resizable_ = true;
    bool hide_on_close_ = false;
    bool force_close_ = false;
    QWebChannel* channel_ = nullptr;
    PageBridge* bridge_ = nullptr;
};

// WindowHost over Qt: every call runs on the UI thread (calls from other
// threads wait for it); positions and sizes are converted between Qt's
// device-independent pixels and physical pixels with the screen's ratio.
class QtWindowHost : public WindowHost {
public:
    explicit QtWindowHost(QWebEngineProfile* profile);
    // The context whose commands and events the pages reach; set once, before any window.
    void attach(AppContext* ctx) { ctx_ = ctx; }
    ~QtWindowHost() override;

    std::vector<std::string> labels() override;
    bool exists(const std::string& label) override;
    void create(const WindowOptions& options) override;
    void close(const std::string& label) override;
    bool is_visible(const std::string& label) override;
    void show(const std::string& label) override;
    void hide(const std::string& label) override;
    void set_focus(const std::string& label) override;
    PhysicalPosition outer_position(const std::string& label) override;
    void set_outer_position(const std::string& label, PhysicalPosition pos) override;
    PhysicalSize outer_size(const std::string& label) override;
    void set_logical_size(const std::string& label, int width, int height) override;
    double scale_factor(const std::string& label) override;
    std::optional<MonitorInfo> current_monitor(const std::string& label) override;
    std::vector<MonitorInfo> monitors() override;
    void set_always_on_top(const std::string& label, bool on) override;
    void set_skip_taskbar(const std::string& label, bool skip) override;
    void set_ignore_cursor_events(const std::string& label, bool ignore) override;
    void set_content_protected(const std::string& label, bool on) override;
    void exit(int code) override;
    std::optional<std::string> pick_folder(const std::string& title) override;
    std::vector<std::string> pick_files(const std::string& title, const FileFilter& filter) override;

    // Hands the window to the window system to move with the pointer while
    // the mouse button stays down (a drag region of a frameless window).
    void start_dragging(const std::string& label);

    // The event bus's fan-out: every window's page gets the event, in the
    // order events were broadcast. Events close together travel together, as
    // one batch per page: the first after a quiet spell leaves at once, later
    // ones wait a little (see EventPacing: a few milliseconds, a run of one
    // event such as an answer's pieces up to a page's drawing step). Any thread.
    void broadcast(const std::string& event, const Json& payload);

    // Hands the events waiting for the pages to them now (UI thread), so
    // that what was emitted before a command's answer reaches a page first.
    void flush_events();

    // Ends every window (the app is closing); later calls from other threads fail.
    void shutdown();

    AppContext& context() { return *ctx_; }
    void forget(const std::string& label, const WebWindow* window);

private:
    template <class F>
    auto on_ui(F&& fn) -> decltype(fn());
    WebWindow& get(const std::string& label);
    void schedule_flush();

    AppContext* ctx_ = nullptr;
    QWebEngineProfile* profile_;
    std::map<std::string, QPointer<WebWindow>> windows_;  // UI thread only
    std::atomic<bool> closing_{false};

    std::mutex events_mutex_;
    EventBatch pending_events_;     // guarded by events_mutex_
    EventPacing event_pacing_;      // guarded by events_mutex_
    QPointer<QTimer> flush_timer_;  // UI thread only; runs while events wait for their time
};

// The window commands of the shell itself: "plugin:window|start_dragging".
void register_shell_commands(AppContext& ctx, QtWindowHost& host);

}  // namespace quorvel::shell
