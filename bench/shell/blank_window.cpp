// The shell benchmark's peer: the least a Qt WebEngine app can be.
//   blank_window                       one window showing a one-line page
//   blank_window --channel LABEL...    one window per label, each page with a
//                                      bare web channel object of the app's
//                                      bridge shape: "invoke" answers at once,
//                                      "emitEvent" fires on every window.
// The pages expose __QUORVEL_WINDOW_LABEL__ and __QUORVEL_NATIVE__ as the app's
// do, so the benchmark drives both with the same page code.
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>
#include <memory>
#include <vector>

// One bridge serves each window, and all of them share the one list that main owns, so that list
// must outlive every bridge.
class BareBridge : public QObject {
    Q_OBJECT
public:
    // Keeps a reference to the list, not a copy, so a bridge made while the list is still short
    // also reaches windows added later.
    explicit BareBridge(std::vector<QPointer<BareBridge>>& all, QObject* parent) : QObject(parent), all_(all) {}

    // The reply is a signal carrying the caller's id, which lets a page match answers to calls.
    // The text is JSON, so the quotes belong to it.
    Q_INVOKABLE void invoke(int id, const QString&, const QString&) {
        Q_EMIT answered(id, true, QStringLiteral("\"0.0.0\""));
    }
    // The sender's own window is in the list and gets the event too. A QPointer turns null once
    // its bridge is destroyed with its page, and such entries are skipped.
    Q_INVOKABLE void emitEvent(const QString& event, const QString& payloadJson) {
        for (const auto& bridge : all_)
            if (!bridge.isNull()) Q_EMIT bridge->eventFired(event, payloadJson);
    }

Q_SIGNALS:
    void answered(int id, bool ok, const QString& json);
    void eventFired(const QString& event, const QString& payloadJson);

private:
    std::vector<QPointer<BareBridge>>& all_;
};

namespace {

// DocumentCreation runs the script before any script of the page itself, and MainWorld puts its
// globals where the page's code can see them.
QWebEngineScript document_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    return script;
}

// If the resource can't be opened the result is empty, and the promise in the page rejects because
// QWebChannel is undefined there.
QString channel_library() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the web channel script is missing\n");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

const QString kPage = QStringLiteral("<!doctype html><html><body><p>blank</p></body></html>");

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList labels = app.arguments().mid(1);
    // takeFirst also removes the flag, so only the window labels stay in the list.
    const bool channel = !labels.isEmpty() && labels.takeFirst() == QStringLiteral("--channel");
    if (!channel) labels = {QStringLiteral("main")};

    // Declared before the views, so it is destroyed after them and the bridges' references stay
    // valid.
    std::vector<QPointer<BareBridge>> bridges;
    std::vector<std::unique_ptr<QWebEngineView>> views;
    const QString library = channel ? channel_library() : QString();
    for (const QString& label : labels) {
        auto view = std::make_unique<QWebEngineView>();
        QWebEnginePage* page = view->page();
        page->scripts().insert(document_script(
            QStringLiteral("label"),
            QStringLiteral("Object.defineProperty(window, '__QUORVEL_WINDOW_LABEL__', {value: '%1'});").arg(label)));
        if (channel) {
            // Library and start-up code form one script, which guarantees that QWebChannel is
            // defined before it is used.
            page->scripts().insert(document_script(
                QStringLiteral("channel"),
                library + QStringLiteral(
                              "\n;window.__QUORVEL_NATIVE__ = new Promise(function (resolve) {\n"
                              "  new QWebChannel(qt.webChannelTransport, function (ch) { resolve(ch.objects.quorvel); });\n"
                              "});\n")));
            auto* web_channel = new QWebChannel(page);
            auto* bridge = new BareBridge(bridges, page);
            bridges.emplace_back(bridge);
            // This name must match ch.objects.quorvel in the script above.
            web_channel->registerObject(QStringLiteral("quorvel"), bridge);
            page->setWebChannel(web_channel);
        }
        view->resize(800, 600);
        // Loading comes after the scripts and the channel are in place, since scripts for document
        // creation run only as a document loads.
        view->setHtml(kPage);
        view->show();
        views.push_back(std::move(view));
    }
    return app.exec();
}

#include "blank_window.moc"
