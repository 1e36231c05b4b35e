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
};

// The desktop's own launcher (xdg-open on Linux, the shell on Windows).
std::shared_ptr<UrlLauncher> makeSystemUrlLauncher();
