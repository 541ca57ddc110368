#include "shell/run.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>

#include "app/app_context.h"
#include "app/dotenv.h"
#include "app_log/app_log.h"
#include "platform/relaunch.h"
#include "shell/app_scheme.h"
#include "shell/asset_table.h"
#include "shell/modules.h"
#include "shell/permissions.h"
#include "shell/qt_windows.h"
#include "shell/startup.h"
#include "windows/windows.h"

namespace quorvel::shell {

namespace {

// Downloads started by the app's pages (e.g. a saved conversation) go to the
// user's download folder under a name that does not overwrite anything.
void handle_download(QWebEngineDownloadRequest* download) {
    QWebEnginePage* page = download->page();
    if (page == nullptr || !is_app_url(page->url())) {
        download->cancel();
        return;
    }
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    QDir().mkpath(dir);
    QString name = QFileInfo(download->downloadFileName()).fileName();
    if (name.isEmpty()) name = QStringLiteral("download");
    QFileInfo info(name);
    QString candidate = name;
    for (int n = 1; QFileInfo::exists(QDir(dir).filePath(candidate)); ++n) {
        const QString suffix = info.completeSuffix();
        candidate = info.baseName() + QStringLiteral(" (%1)").arg(n) + (suffix.isEmpty() ? QString() : "." + suffix);
    }
    download->setDownloadDirectory(dir);
    download->setDownloadFileName(candidate);
    download->accept();
}

// Test runs may ask for extra windows (e.g. a selection layer) to drive them.
void open_test_windows(QtWindowHost& host) {
    const char* list = std::getenv("QUORVEL_E2E_EXTRA_WINDOWS");
    if (list == nullptr) return;
    std::stringstream in(list);
    for (std::string label; std::getline(in, label, ',');) {
        if (label.empty() || host.exists(label)) continue;
        WindowOptions o;
        o.label = label;
        o.title = label;
        o.visible = false;
        o.focus = false;
        host.create(o);
    }
}

[[noreturn]] void fatal(const std::string& message, int code = 1) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int run() {
    // 1. ".env" from the working folder or a parent; set variables win.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) load_dotenv(cwd);

    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The core reads no command-line arguments; Qt gets only the program name.
    static int argc = 1;
    static char arg0[] = "quorvel";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProductName);
    QApplication::setApplicationVersion(kAppVersion);
    QApplication::setDesktopFileName("quorvel");
    QApplication::setWindowIcon(default_window_icon());

    const AppPaths paths = AppPaths::resolve();

    // Web storage persists between runs under the application's own folder.
    auto* profile = new QWebEngineProfile(QStringLiteral("quorvel"), &app);
    profile->setPersistentStoragePath(QString::fromStdString((paths.local_data_dir / "webview").string()));
    profile->setCachePath(QString::fromStdString((paths.local_data_dir / "webview-cache").string()));
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, &handle_download);

    auto* host = new QtWindowHost(profile);
    // Lives as long as the process: tasks may still hold it while it ends.
    auto* ctx = new AppContext(TaskRuntime::global(), *host, paths);
    host->attach(ctx);

    // 2-7. Modules: stealth setting, database, state objects, commands.
    ModuleWiring wiring = wire_modules(*ctx, [](std::function<void()> fn) {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    });
    register_shell_commands(*ctx, *host);
    ctx->events.set_window_sink(
        [host](const std::string& event, const Json& payload) { host->broadcast(event, payload); });

    // 8. The configuration (asset table, permission table) on its own thread.
    try {
        run_on_large_stack([] {
            (void)app_assets();
            (void)PermissionTable::app();
            if (!app_assets().contains("/index.html")) throw std::runtime_error("the asset table has no /index.html");
        });
    } catch (const FatalStartupError& e) {
        fatal(e.what());
    } catch (const std::exception& e) {
        fatal(std::string("The application context failed during creation: ") + e.what(), 101);
    }

    // 9. Start the shell: log file, database, scheme, the overlay, setup.
    try {
        app_log::init(paths.log_dir);
    } catch (const std::exception& e) {
        fatal(std::string("error while running the application: ") + e.what());
    }
    if (wiring.hooks.preload_database) {
        if (auto error = wiring.hooks.preload_database(*ctx))
            fatal("error while running the application: " + *error);
    }
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(app_assets(), profile));

    try {
        host->create(windows::main_window_options());
        app_setup(*ctx, wiring.initial_stealth, wiring.hooks);
        open_test_windows(*host);
    } catch (const FatalStartupError& e) {
        fatal(e.what());
    } catch (const std::exception& e) {
        fatal(std::string("Failed to setup app: ") + e.what());
    }

    int code = QApplication::exec();

    if (wiring.hooks.on_exit) wiring.hooks.on_exit(*ctx);
    host->shutdown();
    delete profile;  // writes web storage out
    app_log::shutdown();
    if (windows::restart_requested()) {
        try {
            platform::start_new_instance();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to restart the application: %s\n", e.what());
        }
    }
    return code;
}

}  // namespace quorvel::shell
