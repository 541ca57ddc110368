#include "shell/app_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app_log/app_log.h"

namespace quorvel::shell {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure: clipboard and microphone work as on https. CORS: module scripts
    // work. Not local: a local scheme's pages get an opaque origin, where the
    // history API may only change the fragment, so every page switch of the
    // router became a full reload. Pages of other origins are refused by the
    // handler instead.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& route) {
    QUrl url;
    url.setScheme(kAppScheme);
    url.setHost(kAppHost);
    QString path = route.isEmpty() ? QStringLiteral("/") : route;
    auto query = path.indexOf('?');
    if (query >= 0) {
        url.setQuery(path.mid(query + 1));
        path = path.left(query);
    }
    url.setPath(path);
    return url;
}

bool is_app_url(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

AppSchemeHandler::AppSchemeHandler(const AssetTable& table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table), policy_(content_security_policy(kAppScheme)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // The shell's own loads have no initiator; anything else must come from an app page.
    const QUrl initiator = job->initiator();
    const bool foreign = !initiator.isEmpty() && !is_app_url(initiator);
    if (job->requestMethod() != "GET" || url.host() != QLatin1String(kAppHost) || foreign) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    std::optional<ServedAsset> asset;
    try {
        asset = serve_asset(table_, std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    } catch (const std::exception& e) {
        app_log::log("quorvel", app_log::Level::err, std::string("Failed to read asset: ") + e.what());
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    if (!asset) {
        app_log::log("quorvel", app_log::Level::err, "Asset `" + path.toStdString() + "` not found");
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (asset->mime == "text/html") asset->bytes = with_content_security_policy(std::move(asset->bytes), policy_);
    auto* buffer = new QBuffer(job);
    buffer->setData(asset->bytes.data(), static_cast<qsizetype>(asset->bytes.size()));
    job->reply(QByteArray::fromStdString(asset->mime), buffer);
}

}  // namespace quorvel::shell
