#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

// What one GET gave. A network failure or a time-out leaves the status none unless the
// head of the answer had arrived.
struct DownloadResult {
    std::optional<int> status;  // the HTTP status
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;          // the failure's description, when error is set
    bool timedOut = false;      // the limit passed before the answer was complete
};

// GET over HTTPS with the system's certificate checks (plus the test-only CA when one is
// set), redirects that stay as safe as the request, and one limit for the whole exchange,
// body included. The core's release download and the update check both fetch through it.
class Downloader {
public:
    explicit Downloader(QString testCaFile = {});

    // Throws PlatformError when the test CA file is set but holds no certificate; every
    // other outcome is in the result.
    QCoro::Task<DownloadResult> get(QUrl url, std::chrono::milliseconds limit, QByteArray accept = {}) const;

private:
    QString m_testCaFile;
};
