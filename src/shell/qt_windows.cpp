/*
 * Runs the application's web-engine windows and carries calls and events between their pages and
 * the core. A page's call enters PageBridge::invoke(), which checks the page's origin and the
 * permission table, hands the command to the dispatcher and brings the answer back to the UI
 * thread. Events go the other way: broadcast() collects them under events_mutex_ from whichever
 * thread calls, and flush_events() sends the batch to the windows. The host's window methods run
 * through on_ui(), since widgets belong to the UI thread, and shutdown() sets closing_ to release
 * callers still waiting there.
 */
#include "shell/qt_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QtGui/qguiapplication_platform.h>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <chrono>
#include <cstdio>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "bridge/json_writer.h"
#include "bridge/page_events.h"
#include "platform/capture_protection.h"
#include "platform/window_hints.h"
#include "shell/app_scheme.h"
#include "shell/permissions.h"
#include "shell/qt_file_dialogs.h"

namespace quorvel::shell {

namespace {

// Answers and events as JSON text (large select answers are written in one pass).
std::string dump(const Json& value) { return json_text_of(value); }

QString qjson(const Json& value) { return QString::fromStdString(dump(value)); }

// The schemes both callers hand to the desktop. A link with another scheme, such as file:, is
// dropped.
bool opens_in_browser(const QUrl& url) {
    const QString s = url.scheme();
    return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

QString channel_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        // With no library text the wrapper script still runs, but its check for QWebChannel fails
        // and __QUORVEL_NATIVE__ is not defined; the window opens without a bridge.
        std::fprintf(stderr, "Failed to load the web channel script\n");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript make_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    // Document creation puts the script ahead of the page's own ones, and the main world lets
    // those see the properties it defines. Sub-frames get neither the label nor the channel.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

// Factor between Qt's logical pixels and the physical ones the host interface speaks. The fallback
// of 1.0 keeps the divisions by it defined while a window has no screen.
double ratio_of(const QWidget& w) {
    const QScreen* screen = w.screen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// Qt reports logical geometry, so it is scaled up: a width of 1280 at ratio 1.5 becomes 1920.
// Fractions are cut off.
MonitorInfo monitor_of(const QScreen& screen) {
    const double r = screen.devicePixelRatio();
    const QRect g = screen.geometry();
    MonitorInfo m;
    m.name = screen.name().toStdString();
    m.position = {static_cast<int>(g.x() * r), static_cast<int>(g.y() * r)};
    m.size = {static_cast<int>(g.width() * r), static_cast<int>(g.height() * r)};
    m.scale_factor = r;
    return m;
}

}  // namespace

QIcon default_window_icon() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0));
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 8, 8);
    QPen white(QColor(255, 255, 255), 2.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 15), 6.5, 6.5);
    p.drawLine(QPointF(19.5, 19), QPointF(23.5, 23));
    // The gradient spans x = 6 to 26, exactly the bar drawn below (6 plus a width of 20), so the
    // middle stop falls at x = 16.
    QLinearGradient bar(6, 0, 26, 0);
    bar.setColorAt(0.0, QColor(0xc6, 0x79, 0xc4));
    bar.setColorAt(0.25, QColor(0xfa, 0x3d, 0x1d));
    bar.setColorAt(0.5, QColor(0xff, 0xb0, 0x05));
    bar.setColorAt(0.75, QColor(0xe1, 0xe1, 0xfe));
    bar.setColorAt(1.0, QColor(0x03, 0x58, 0xf7));
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(6, 25.5, 20, 2), 1, 1);
    // Painting has to end before the image is turned into a pixmap.
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

// ---------------------------------------------------------------- PageBridge

PageBridge::PageBridge(QtWindowHost& host, std::string label, QWebEnginePage* page)
    : QObject(page), host_(host), label_(std::move(label)), page_(page) {}

// Asks for the page's current address on every call, so the answer follows the page when it
// navigates.
bool PageBridge::from_app_page() const { return page_ != nullptr && is_app_url(page_->url()); }

// The id is the page's own number for the call and comes back unchanged in answered(), so the page
// can match answers that arrive out of order.
void PageBridge::invoke(int id, const QString& command, const QString& argsJson) {
    // Pages of any other origin get nothing, not even an answer.
    if (!from_app_page()) return;
    const std::string name = command.toStdString();

    // The label is the one given to the bridge by its window, not something the page sends. The
    // last argument is true because the origin was checked above.
    std::string refusal = PermissionTable::app().check(name, label_, true);
    if (!refusal.empty()) {
        Q_EMIT answered(id, false, qjson(refusal));
        return;
    }
    // A little spare room behind the text lets a command's parser read it in
    // place (the arguments may be tens of megabytes of vectors).
    const QByteArray utf8 = argsJson.toUtf8();
    std::string args;
    args.reserve(static_cast<std::size_t>(utf8.size()) + 64);
    args.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));

    // The window may be gone by the time a command finishes. The guarded pointer is tested inside
    // deliver(), on the UI thread, where the bridge is also destroyed.
    QPointer<PageBridge> self(this);
    QThread* ui = thread();
    // The answer arrives as its JSON text and becomes the page's string on the
    // command's own thread: the UI thread only hands it on.
    host_.context().commands.dispatch_text(
        name, std::move(args), label_,
        [self, ui, id](Answer answer) {
            const bool ok = answer.ok;
            // A successful answer already is JSON text and passes through; an error still has to
            // be encoded.
            QString text = ok ? QString::fromStdString(answer.text) : qjson(answer.error);
            auto deliver = [self, id, ok, text = std::move(text)]() {
                if (!self) return;
                // Events emitted before the answer reach the page before it.
                self->host_.flush_events();
                Q_EMIT self->answered(id, ok, text);
            };
            // Posted to qApp and not to the bridge, because this thread must not touch a bridge
            // that may be going away.
            if (QThread::currentThread() == ui) deliver();
            else QMetaObject::invokeMethod(qApp, std::move(deliver), Qt::QueuedConnection);
        },
        AnswerForm::Text);
}

// The page gets no reply to an event: a refusal is only written to stderr.
void PageBridge::emitEvent(const QString& event, const QString& payloadJson) {
    if (!from_app_page()) return;
    const std::string name = event.toStdString();
    // Every window (this one included) and every core listener.
    if (auto refused = emit_page_event(host_.context().events, name, payloadJson.toStdString()))
        std::fprintf(stderr, "Failed to emit %s: %s\n", name.c_str(), refused->c_str());
}

// ------------------------------------------------------------------- AppPage

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
        // The microphone, for the app's own pages only; nothing else.
        bool grant = feature == MediaAudioCapture && is_app_url(origin);
        setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
    });
    // No page is given to the request and createWindow() returns null, so a popup does not become
    // a window of this application; web, mail and phone links go to the desktop instead.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        const QUrl url = request.requestedUrl();
        if (opens_in_browser(url)) QDesktopServices::openUrl(url);
    });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

// Refusing the navigation leaves the current page loaded while the link opens in the browser. A
// sub-frame that heads elsewhere is stopped without opening anything, so embedded content cannot
// start the browser by itself.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (is_app_url(url)) return true;
    if (isMainFrame && opens_in_browser(url)) QDesktopServices::openUrl(url);
    return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

// ----------------------------------------------------------------- WebWindow

WebWindow::WebWindow(QtWindowHost& host, const WindowOptions& o, QWebEngineProfile* profile)
    : QWebEngineView(), host_(host), label_(o.label), resizable_(o.resizable) {
    // Child of the view, and the channel and bridge below are children of the page, so all of them
    // go when the window goes.
    auto* page = new AppPage(profile, this);
    setPage(page);

    Qt::WindowFlags flags = Qt::Window;
    if (!o.decorations) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (o.skip_taskbar) flags |= Qt::Tool;
    if (o.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    // Kept as a field beside the window flag because apply_state_hints() reads it each time the
    // window is shown.
    skip_taskbar = o.skip_taskbar;
    always_on_top = o.always_on_top;
    content_protected = o.content_protected;
    hide_on_close_ = o.label == "dashboard";
    setWindowTitle(QString::fromStdString(o.title));

    // Both settings are needed: a translucent widget would still show the page's opaque
    // background.
    if (o.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    }
    if (o.min_width > 0 || o.min_height > 0) setMinimumSize(o.min_width, o.min_height);
    // Comes after the minimum size on purpose. For a window that cannot be resized this fixes both
    // limits, and a later setMinimumSize() would replace the lower one.
    set_logical_size(o.width, o.height);

    auto* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    // The label first, then the channel library, before any page script.
    Json label = o.label;
    // dump() writes the label as a quoted and escaped JSON string, which is also a valid
    // JavaScript literal. The property is locked so that page scripts cannot replace it.
    page->scripts().insert(make_script(
        "quorvel-label", QString::fromStdString("Object.defineProperty(window, '__QUORVEL_WINDOW_LABEL__', {value: " +
                                                dump(label) + ", writable: false, configurable: false});")));
    // One channel per page, opened at once; the page's bridge module and any
    // other consumer share it through __QUORVEL_NATIVE__.
    static const QString channel_js =
        channel_script() +
        QStringLiteral("\n;(function () {\n"
                       "  if (!window.qt || !window.qt.webChannelTransport || typeof QWebChannel !== 'function') return;\n"
                       "  var ready = new Promise(function (resolve) {\n"
                       "    new QWebChannel(window.qt.webChannelTransport, function (ch) { resolve(ch.objects.quorvel); });\n"
                       "  });\n"
                       "  Object.defineProperty(window, '__QUORVEL_NATIVE__', {value: ready, writable: false, configurable: false});\n"
                       "})();\n");
    page->scripts().insert(make_script("quorvel-channel", channel_js));

    channel_ = new QWebChannel(page);
    bridge_ = new PageBridge(host_, label_, page);
    // This name has to equal the one read by ch.objects.quorvel in the script above, or the
    // promise resolves to undefined.
    channel_->registerObject(QStringLiteral("quorvel"), bridge_);
    page->setWebChannel(channel_);

    if (o.position) {
        // Positions arrive in physical pixels and move() takes logical ones: x = 300 at ratio 1.5
        // moves to 200.
        const double r = ratio_of(*this);
        move(static_cast<int>(o.position->x / r), static_cast<int>(o.position->y / r));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    // Loading comes last, so the first document already finds the settings, the scripts and the
    // channel in place.
    page->load(app_url(QString::fromStdString(o.route)));
}

WebWindow::~WebWindow() { host_.forget(label_, this); }

// Changing a flag may make Qt create the native window anew, which hides it and can lose its
// place; hence the saved position and the second show(). When the flag already has the wanted
// value nothing happens, which avoids a needless flicker.
void WebWindow::apply_flag(Qt::WindowType flag, bool on) {
    if (windowFlags().testFlag(flag) == on) return;
    const bool was_visible = isVisible();
    const QPoint where = pos();
    setWindowFlag(flag, on);  // hides the window
    move(where);
    if (was_visible) show();
}

// show() and hide() both end up here, so overriding this one method covers every way a window
// becomes visible.
void WebWindow::setVisible(bool visible) {
    QWebEngineView::setVisible(visible);
    // Mapping the window writes its window-manager state anew.
    if (visible) apply_state_hints();
}

void WebWindow::apply_state_hints() {
    // The hints are X11 window properties; on other platforms this does nothing.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // The platform window may be created anew under the same widget (a
    // changed window type does that), so its id is asked for each time.
    if (windowHandle() == nullptr) (void)winId();
    QWindow* handle = windowHandle();
    if (handle == nullptr) return;
    // Qt's own connection, so these land after Qt's writes of the window's state.
    void* connection = nullptr;
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) connection = x11->connection();
    platform::apply_window_state_hints(static_cast<std::uintptr_t>(handle->winId()), {all_workspaces, skip_taskbar},
                                       connection);
}

// A fixed size stops the user from resizing, but a later call can still change it, as it sets new
// limits.
void WebWindow::set_logical_size(int w, int h) {
    if (!resizable_) setFixedSize(w, h);
    else resize(w, h);
}

void WebWindow::closeEvent(QCloseEvent* event) {
    if (hide_on_close_ && !force_close_) {
        // The dashboard keeps its page state: hidden, never closed.
        event->ignore();
        hide();
        return;
    }
    QWebEngineView::closeEvent(event);
}

// -------------------------------------------------------------- QtWindowHost

QtWindowHost::QtWindowHost(QWebEngineProfile* profile) : profile_(profile), flush_timer_(new QTimer(qApp)) {
    flush_timer_->setSingleShot(true);
    // Qt's default coarse timers may be off by about five percent, too much for pacing events.
    flush_timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(flush_timer_, &QTimer::timeout, qApp, [this] { flush_events(); });
}

// The timer is a child of qApp too. If qApp went first, the guarded pointer holds null and the
// delete does nothing.
QtWindowHost::~QtWindowHost() { delete flush_timer_.data(); }

// Runs fn on the UI thread and returns its result. A caller already there runs it directly, which
// lets host methods call each other, as create() calls exists(), without waiting on themselves.
// Other threads block until the queued task is done.
template <class F>
auto QtWindowHost::on_ui(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (QThread::currentThread() == qApp->thread()) return fn();
    if (closing_) throw WindowError("the application is closing");
    // The packaged task carries exceptions as well as results: a WindowError thrown on the UI
    // thread comes out of future.get() in the calling thread.
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    QMetaObject::invokeMethod(qApp, [task] { (*task)(); }, Qt::QueuedConnection);
    // Waits in steps of 50 ms so that closing_ is noticed even if the event loop no longer runs
    // the queued task.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (closing_) throw WindowError("the application is closing");
    return future.get();
}

// For use on the UI thread, within one task: the reference is good only as long as the window
// lives. An entry whose window was destroyed counts as not found.
WebWindow& QtWindowHost::get(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.isNull()) throw WindowError("window not found: " + label);
    return *it->second;
}

// The pointer is compared so that a window destroyed late cannot remove a newer one registered
// under the same label.
void QtWindowHost::forget(const std::string& label, const WebWindow* window) {
    auto it = windows_.find(label);
    if (it != windows_.end() && (it->second.isNull() || it->second.data() == window)) windows_.erase(it);
}

std::vector<std::string> QtWindowHost::labels() {
    return on_ui([this] {
        std::vector<std::string> out;
        for (auto& [label, w] : windows_)
            if (!w.isNull()) out.push_back(label);
        return out;
    });
}

bool QtWindowHost::exists(const std::string& label) {
    return on_ui([&] {
        auto it = windows_.find(label);
        return it != windows_.end() && !it->second.isNull();
    });
}

void QtWindowHost::create(const WindowOptions& options) {
    on_ui([&] {
        if (exists(options.label)) throw WindowError("a window with the label `" + options.label + "` already exists");
        auto* w = new WebWindow(*this, options, profile_);
        // Closing then deletes the window, and its destructor takes the label out of windows_
        // through forget().
        w->setAttribute(Qt::WA_DeleteOnClose);
        // Registered before the protection step below, which looks the window up by its label.
        windows_[options.label] = w;
        w->all_workspaces = options.visible_on_all_workspaces;
        // Before the first show too, so a window manager reads them at once.
        w->apply_state_hints();
        if (options.content_protected) {
            try {
                set_content_protected(options.label, true);
            } catch (const WindowError&) {
                // Where the desktop cannot protect windows the stealth step reports it.
            }
        }
        if (options.visible) {
            w->show();
            if (options.focus) w->activateWindow();
        }
    });
}

void QtWindowHost::close(const std::string& label) {
    on_ui([&] {
        WebWindow& w = get(label);
        // Needed first, since closeEvent() otherwise only hides the dashboard. Qt deletes a closed
        // window later, from the event loop, so the label can still exist right after this call.
        w.allow_close();
        w.close();
    });
}

bool QtWindowHost::is_visible(const std::string& label) {
    return on_ui([&] { return get(label).isVisible(); });
}

void QtWindowHost::show(const std::string& label) {
    on_ui([&] { get(label).show(); });
}

void QtWindowHost::hide(const std::string& label) {
    on_ui([&] { get(label).hide(); });
}

void QtWindowHost::set_focus(const std::string& label) {
    on_ui([&] {
        WebWindow& w = get(label);
        // A hidden window cannot take the focus, so it is shown before it is raised and activated.
        if (!w.isVisible()) w.show();
        w.raise();
        w.activateWindow();
        w.setFocus(Qt::OtherFocusReason);
    });
}

PhysicalPosition QtWindowHost::outer_position(const std::string& label) {
    return on_ui([&] {
        WebWindow& w = get(label);
        const double r = ratio_of(w);
        QPoint p = w.frameGeometry().topLeft();
        return PhysicalPosition{static_cast<int>(p.x() * r), static_cast<int>(p.y() * r)};
    });
}

// Fractions are cut off, so a position may not read back exactly: 101 at ratio 1.25 moves to
// logical 80, which outer_position() reports as 100.
void QtWindowHost::set_outer_position(const std::string& label, PhysicalPosition pos) {
    on_ui([&] {
        WebWindow& w = get(label);
        const double r = ratio_of(w);
        w.move(static_cast<int>(pos.x / r), static_cast<int>(pos.y / r));
    });
}

// Includes the window frame and counts physical pixels, unlike set_logical_size(): a frameless 800
// x 600 window at ratio 1.5 reports 1200 x 900.
PhysicalSize QtWindowHost::outer_size(const std::string& label) {
    return on_ui([&] {
        WebWindow& w = get(label);
        const double r = ratio_of(w);
        QSize s = w.frameGeometry().size();
        return PhysicalSize{static_cast<int>(s.width() * r), static_cast<int>(s.height() * r)};
    });
}

void QtWindowHost::set_logical_size(const std::string& label, int width, int height) {
    on_ui([&] { get(label).set_logical_size(width, height); });
}

double QtWindowHost::scale_factor(const std::string& label) {
    return on_ui([&] { return ratio_of(get(label)); });
}

std::optional<MonitorInfo> QtWindowHost::current_monitor(const std::string& label) {
    return on_ui([&]() -> std::optional<MonitorInfo> {
        WebWindow& w = get(label);
        const QScreen* screen = w.screen();
        if (!screen) return std::nullopt;
        return monitor_of(*screen);
    });
}

std::vector<MonitorInfo> QtWindowHost::monitors() {
    return on_ui([] {
        std::vector<MonitorInfo> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(*s));
        return out;
    });
}

void QtWindowHost::set_always_on_top(const std::string& label, bool on) {
    on_ui([&] {
        WebWindow& w = get(label);
        w.apply_flag(Qt::WindowStaysOnTopHint, on);
        w.always_on_top = on;
    });
}

void QtWindowHost::set_skip_taskbar(const std::string& label, bool skip) {
    on_ui([&] {
        WebWindow& w = get(label);
        // Set before the flag changes: apply_flag() may show the window again, and the hints
        // written at that moment read this field.
        w.skip_taskbar = skip;
        w.apply_flag(Qt::Tool, skip);
    });
}

// With the flag on, mouse input passes through to whatever lies below the window.
void QtWindowHost::set_ignore_cursor_events(const std::string& label, bool ignore) {
    on_ui([&] { get(label).apply_flag(Qt::WindowTransparentForInput, ignore); });
}

void QtWindowHost::set_content_protected(const std::string& label, bool on) {
    on_ui([&] {
        WebWindow& w = get(label);
        // Switching off is accepted on every platform. When switching on is refused, the field
        // keeps its old value.
        if (on && !platform::capture_protection_supported())
            throw WindowError("capture protection is not supported on this platform");
        w.content_protected = on;
    });
}

void QtWindowHost::start_dragging(const std::string& label) {
    on_ui([&] {
        WebWindow& w = get(label);
        // The handle is null until the native window exists, and startSystemMove() returns false
        // where the window system does not offer the move.
        QWindow* handle = w.windowHandle();
        if (handle == nullptr || !handle->startSystemMove())
            throw WindowError("the window system cannot move this window with the pointer");
    });
}

std::optional<std::string> QtWindowHost::pick_folder(const std::string& title) {
    try {
        // The calling thread waits until the dialog is closed. An application that shuts down
        // meanwhile ends the wait with an exception, which also counts as cancel.
        return on_ui([&] { return pick_folder_dialog(title); });
    } catch (const std::exception&) {
        return std::nullopt;  // a dialog that cannot be shown counts as cancel
    }
}

std::vector<std::string> QtWindowHost::pick_files(const std::string& title, const FileFilter& filter) {
    try {
        return on_ui([&] { return pick_files_dialog(title, filter); });
    } catch (const std::exception&) {
        return {};
    }
}

void QtWindowHost::exit(int code) {
    // Queued so that it works from any thread and lets the current call return before the event
    // loop ends.
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void QtWindowHost::broadcast(const std::string& event, const Json& payload) {
    if (closing_) return;
    {
        std::lock_guard lock(events_mutex_);
        pending_events_.add(event, payload);
        // Both values are read before add() changes them. With a flush due at 100 ms, an event due
        // at 100 or later returns early, while one due at 20 ms posts a new schedule.
        const bool was_waiting = event_pacing_.waiting();
        const auto before = event_pacing_.due();
        const auto due = event_pacing_.add(event, std::chrono::steady_clock::now());
        // The UI thread already looks at the events by then.
        if (was_waiting && due >= before) return;
    }
    // Queued even on the UI thread: the caller may be inside a page's call.
    QMetaObject::invokeMethod(qApp, [this] { schedule_flush(); }, Qt::QueuedConnection);
}

void QtWindowHost::schedule_flush() {
    if (closing_) return;
    std::chrono::steady_clock::time_point due;
    {
        std::lock_guard lock(events_mutex_);
        // A flush may have run between the post and this call; then nothing is waiting and no
        // timer is needed.
        if (!event_pacing_.waiting()) return;
        due = event_pacing_.due();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        flush_events();
        return;
    }
    // The latest time asked for is the earliest: a later event only brings it forward.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    // Rounded up so the timer does not fire ahead of the due time: 2.3 ms becomes 3. Starting a
    // running timer replaces its old wait.
    if (flush_timer_) flush_timer_->start(static_cast<int>(wait.count()));
}

// Runs on the UI thread, from the timer, from schedule_flush() or just before an answer. The batch
// is taken and the pacing updated under one lock, so no event can slip in between. The signals are
// sent after the lock is released, because a receiver could come back into broadcast().
void QtWindowHost::flush_events() {
    if (flush_timer_) flush_timer_->stop();
    std::string batch;
    {
        std::lock_guard lock(events_mutex_);
        // Returns before sent(), so a flush with nothing to send does not affect the pacing.
        if (pending_events_.empty()) return;
        batch = pending_events_.take();
        event_pacing_.sent(std::chrono::steady_clock::now());
    }
    if (closing_) return;
    const QString text = QString::fromStdString(batch);
    for (auto& [label, w] : windows_)
        if (!w.isNull() && w->bridge()) Q_EMIT w->bridge()->eventsFired(text);
}

void QtWindowHost::shutdown() {
    // Set first: it ends the waits in on_ui() and stops further events before the windows go.
    closing_ = true;
    // A copy, because deleting a window calls forget(), which erases from windows_ and would
    // invalidate the loop's iterator.
    auto all = windows_;
    for (auto& [label, w] : all) {
        if (w.isNull()) continue;
        w->allow_close();
        delete w.data();
    }
    windows_.clear();
}

void register_shell_commands(AppContext& ctx, QtWindowHost& host) {
    // The command keeps this plain pointer, so the host has to outlive the registered command.
    QtWindowHost* h = &host;
    ctx.commands.add("plugin:window|start_dragging", CommandMode::Sync, [h](const Invocation& inv) -> Json {
        // A page moves its own window only.
        const std::string label = inv.args.optional<std::string>("label").value_or(inv.window);
        if (label != inv.window)
            throw CommandError("Failed to start dragging: the window " + label + " is not the calling window");
        try {
            h->start_dragging(label);
        } catch (const WindowError& e) {
            // Turned into a CommandError so the reason reaches the page with the same prefix as
            // the refusal above.
            throw CommandError(std::string("Failed to start dragging: ") + e.what());
        }
        return nullptr;
    });
}

}  // namespace quorvel::shell
