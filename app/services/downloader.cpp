/*
 * Performs one HTTP GET per call with a fresh network manager and reply, waits for the reply's
 * finished signal under one overall limit, and copies status, error and body into a
 * DownloadResult; only an unreadable test CA file throws.
 */
#include "services/downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "models/errors.h"
#include "platform/later_deleter.h"
#include "platform/timed_wait.h"

Downloader::Downloader(QString testCaFile) : m_testCaFile(std::move(testCaFile)) {}

QCoro::Task<DownloadResult> Downloader::get(QUrl url, std::chrono::milliseconds limit, QByteArray accept) const
{
    QNetworkRequest request(url);
    if (!accept.isEmpty())
        request.setRawHeader("accept", accept);
    if (!m_testCaFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(m_testCaFile);
        if (extra.isEmpty())
            throw PlatformError(QStringLiteral("Cannot read CA certificate file %1").arg(m_testCaFile));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extra);
        request.setSslConfiguration(tls);
    }

    // Both are released later: the reply's own signals may still be on the stack.
    LaterPtr<QNetworkAccessManager> network(new QNetworkAccessManager);
    // The reply stays alive until its LaterPtr releases it, so its attributes can still be read
    // after finished or after abort.
    network->setAutoDeleteReplies(false);
    LaterPtr<QNetworkReply> reply(network->get(request));

    DownloadResult result;
    // A reply that has already finished will not emit finished again, so the wait is skipped; on
    // time-out the abort ends the transfer and the body is left empty.
    if (!reply->isFinished() && !co_await waitForSignal(reply.get(), &QNetworkReply::finished, limit)) {
        result.timedOut = true;
        reply->abort();
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    result.error = reply->error();
    if (result.error != QNetworkReply::NoError)
        result.errorText = reply->errorString();
    if (!result.timedOut)
        result.body = reply->readAll();
    co_return result;
}
