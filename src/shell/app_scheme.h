#pragma once
#include <QWebEngineUrlSchemeHandler>

#include "shell/asset_table.h"

namespace quorvel::shell {

// The app's own scheme: every page and asset of the front end is served from
// the embedded table under quorvel://localhost/.
inline constexpr const char* kAppScheme = "quorvel";
inline constexpr const char* kAppHost = "localhost";

// Must run before the QApplication exists.
void register_app_scheme();

// quorvel://localhost + route (route starts with "/").
QUrl app_url(const QString& route);
bool is_app_url(const QUrl& url);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit AppSchemeHandler(const AssetTable& table, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable& table_;
    std::string policy_;
};

}  // namespace quorvel::shell
