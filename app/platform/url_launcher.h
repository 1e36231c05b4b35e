#pragma once

#include <memory>

#include <QUrl>
#include <QCoro/QCoroTask>

// Opens a URL in the application registered for its scheme (the default browser for web
// pages, the messenger for a bot link).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Completes with whether the launcher reports success; never fails.
    virtual QCoro::Task<bool> open(QUrl url) = 0;

    // Whether an address from outside (the service's answers, the settings) may be handed
    // to a launcher: an https page with a host, or a tg: link where `allowTelegram`. Never
    // a file path, a share or another scheme's handler.
    static bool isSafeToOpen(const QUrl &url, bool allowTelegram)
    {
        if (!url.isValid())
            return false;
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("https"))
            return !url.host().isEmpty();
        return allowTelegram && scheme == QLatin1String("tg");
    }
};

// The desktop's own launcher (xdg-open on Linux, the shell on Windows).
std::shared_ptr<UrlLauncher> makeSystemUrlLauncher();
