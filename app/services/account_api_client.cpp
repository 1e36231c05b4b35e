/*
 * Performs each account API exchange over plain HTTP to an address the client picks itself.
 * resolveHost awaits the resolver within a limit and otherwise uses the pinned address. send puts
 * that address in the URL, names the service in the Host header and sends through a fresh
 * QNetworkAccessManager with no proxy. It waits up to the exchange limit for a non-redirect head,
 * then waits for the whole body. Failures become English PlatformErrors whose wording
 * isTransportError later recognises, and answers of any status come back with merged headers and a
 * decoded body.
 */
#include "services/account_api_client.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include "models/errors.h"
#include "platform/later_deleter.h"
#include "platform/name_resolver.h"
#include "platform/network_errors.h"
#include "platform/timed_wait.h"

Q_LOGGING_CATEGORY(lcAccountApi, "velmora.account.api")

namespace {

// The body text of an answer, by the charset of its Content-Type: a known charset decodes
// it; "application/json" without one is strict UTF-8; anything else is Latin-1.
QString decodeBody(const QByteArray &bytes, const QString &contentType)
{
    const QStringList parts = contentType.split(QLatin1Char(';'));
    const QString mediaType = parts.value(0).trimmed().toLower();
    std::optional<QString> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf(QLatin1Char('='));
        if (eq < 0 || param.left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = param.mid(eq + 1).trimmed();
        // One pair of surrounding double quotes is stripped, so charset="utf-8" yields utf-8; only
        // the first charset parameter is used.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        charset = value;
        break;
    }
    if (charset) {
        // An unknown charset name falls back to Latin-1 instead of failing.
        QStringDecoder decoder(charset->toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
        return QString::fromLatin1(bytes);
    }
    if (mediaType == QLatin1String("application/json")) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        // Only JSON without a charset is strict: invalid UTF-8 throws FormatError instead of
        // yielding replacement characters.
        if (decoder.hasError())
            throw FormatError(QStringLiteral("The service's JSON answer is not valid UTF-8"));
        return text;
    }
    return QString::fromLatin1(bytes);
}

QString endpointText(const QUrl &url)
{
    // The port appears only when the URL has an explicit one: host h with no port gives "h", and
    // with port 8080 it gives "h:8080".
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

// A failure of the exchange itself, described in English by its kind.
PlatformError transportFailure(const QNetworkReply &reply, const QUrl &url)
{
    const QString where = endpointText(url);
    const QString detail = reply.errorString();
    // Every message below contains one of isTransportError's phrases ("connection", "timed out",
    // "failed host lookup", "handshake", "network is unreachable", "socket"), so rewording one can
    // change which failures count as network failures.
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return PlatformError(QStringLiteral("Connection refused (%1)").arg(where));
    case QNetworkReply::RemoteHostClosedError:
        return PlatformError(QStringLiteral("Connection closed by the remote host (%1)").arg(where));
    case QNetworkReply::HostNotFoundError:
        return PlatformError(QStringLiteral("Failed host lookup: %1").arg(url.host()));
    case QNetworkReply::TimeoutError:
        return PlatformError(QStringLiteral("Connection timed out (%1)").arg(where));
    case QNetworkReply::SslHandshakeFailedError:
        return PlatformError(QStringLiteral("TLS handshake failed (%1): %2").arg(where, detail));
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return PlatformError(QStringLiteral("Network is unreachable (%1): %2").arg(where, detail));
    case QNetworkReply::OperationCanceledError:
        return PlatformError(QStringLiteral("Connection canceled (%1)").arg(where));
    case QNetworkReply::ProtocolFailure:
        return PlatformError(QStringLiteral("Connection failed: broken HTTP answer from %1 (%2)")
                                 .arg(where, detail));
    default:
        return PlatformError(QStringLiteral("Socket error (%1): %2").arg(where, detail));
    }
}

} // namespace

HttpAccountApiClient::HttpAccountApiClient(std::shared_ptr<NameResolver> resolver,
                                           const ServiceSettings &settings, AccountApiLimits limits)
    : m_resolver(std::move(resolver)),
      m_apiHost(settings.serviceHost),
      m_pinnedAddress(settings.pinnedNodeAddress),
      m_testApiPort(settings.testApiPort),
      m_limits(limits)
{
}

QCoro::Task<QHostAddress> HttpAccountApiClient::resolveHost()
{
    // A failed, empty or late answer (after the limit) leads to the pinned address.
    const QList<QHostAddress> answer =
        co_await resolveWithin(m_resolver, m_apiHost, m_limits.resolveLimit);
    // An IPv4 address is preferred even when the resolver lists IPv6 first; with no IPv4 address,
    // the first address of any family is used.
    if (const std::optional<QHostAddress> v4 = firstIpv4(answer))
        co_return *v4;
    if (!answer.isEmpty())
        co_return answer.first();
    qCInfo(lcAccountApi, "No address for %s in time; using the pinned address",
           qUtf8Printable(m_apiHost));
    // Reached on an empty or failed answer; the pinned address string is used as given.
    co_return QHostAddress(m_pinnedAddress);
}

bool AccountApiClient::isTransportError(const std::exception &failure)
{
    // Lower-casing makes the match case-insensitive, so "Connection refused (h:80)" matches
    // "connection".
    const QString text = errorText(failure).toLower();
    static const char *const kPhrases[] = {
        "socket",     "timed out", "timeout",   "failed host lookup",     "connection",
        "handshake",  "clientexception", "network is unreachable", "future not completed",
        "os error",
    };
    for (const char *phrase : kPhrases) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

QCoro::Task<ApiResponse> HttpAccountApiClient::send(QString method, QString path,
                                                    std::optional<QString> body, Pairs headers,
                                                    Pairs query)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setPath(path);
    // Keys and values are percent-encoded separately before being joined with = and &, so a value
    // "a&b" becomes a%26b and cannot split into two pairs.
    if (!query.isEmpty()) {
        QStringList pairs;
        for (const auto &[key, value] : query)
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(key) + '='
                                         + QUrl::toPercentEncoding(value));
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    // Without a test port the URL has no port, and the default HTTP port applies.
    if (m_testApiPort)
        url.setPort(*m_testApiPort);

    const QHostAddress address = co_await resolveHost();
    // The URL carries the numeric address, so no further name lookup happens; the Host header
    // below keeps the service name.
    url.setHost(address.toString());

    // A fresh client for this one exchange; never through a proxy.
    // Both are released with deleteLater: a signal of theirs may still be on the stack.
    LaterPtr<QNetworkAccessManager> client(new QNetworkAccessManager);
    // NoProxy keeps system or environment proxies from being used for the direct-address
    // connection.
    client->setProxy(QNetworkProxy::NoProxy);
    // Replies are not auto-deleted because the LaterPtr owns the reply and reads it after
    // finished.
    client->setAutoDeleteReplies(false);
    // Redirects are followed unless they go from https to http, which is why the wait below
    // ignores the heads of 3xx answers.
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkRequest request(url);
    // Host is set first and any caller-given host header is skipped, so the header always names
    // the service host whatever address the URL holds.
    request.setRawHeader("Host", m_apiHost.toUtf8());
    request.setRawHeader("accept", "application/json, */*");
    for (const auto &[name, value] : headers) {
        if (name.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0)
            continue;
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }

    // With a body the three-argument overload sends it as UTF-8; the method is sent as given, for
    // example "POST".
    LaterPtr<QNetworkReply> reply(body ? client->sendCustomRequest(request, method.toLatin1(), body->toUtf8())
                                       : client->sendCustomRequest(request, method.toLatin1()));
    // The end of the exchange counts as "head or failure known" as well.
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), &QNetworkReply::metaDataChanged);

    // The head counts as arrived once the reply has finished or a non-3xx status is known; a 302
    // head returns false, so the wait goes on through the redirect.
    const auto headArrived = [&] {
        if (reply->isFinished())
            return true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        const int code = status.toInt();
        return code < 300 || code >= 400;  // a redirect is followed: its head does not count
    };

    // One deadline covers connect, redirects and the head; once the head is in, the body has no
    // limit.
    const QDeadlineTimer deadline(m_limits.exchangeLimit);
    bool timedOut = false;
    while (!headArrived()) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        // Each wait gets only the remaining time, so a redirect head and the final head share one
        // budget; after a wait that fails, the head is checked once more, so an answer that came
        // at the last moment is still accepted.
        if (remaining.count() <= 0
            || !(co_await waitForSignal(reply.get(), &QNetworkReply::metaDataChanged, remaining))) {
            timedOut = !headArrived();
            break;
        }
    }
    if (timedOut) {
        // The reply is aborted and the connection cache cleared before the timeout error is
        // thrown.
        reply->abort();
        client->clearConnectionCache();
        throw PlatformError(QStringLiteral("Connection timed out: no answer from %1 within %2 ms")
                                .arg(endpointText(url))
                                .arg(m_limits.exchangeLimit.count()));
    }
    // Waits without a time limit (-1 ms) for the rest of the body.
    if (!reply->isFinished())
        co_await waitForSignal(reply.get(), &QNetworkReply::finished, std::chrono::milliseconds(-1));

    // Drops the kept-alive connection so the next exchange opens its own.
    client->clearConnectionCache();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status, or an error that isTransportFailure selects, throws; any other reply error
    // is ignored and the answer is returned with its status.
    if (!status.isValid() || isTransportFailure(reply->error()))
        throw transportFailure(*reply, url);

    ApiResponse response;
    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString text = QString::fromLatin1(value);
        // Repeated header names are joined with commas in arrival order: two Set-Cookie lines a
        // and b give "a,b".
        auto [it, inserted] = response.headers.emplace(key, text);
        if (!inserted)
            it->second += QLatin1Char(',') + text;
    }
    response.bodyBytes = reply->readAll();
    const auto contentType = response.headers.find(QStringLiteral("content-type"));
    // A missing Content-Type passes an empty string, which decodes as Latin-1.
    response.bodyText = decodeBody(response.bodyBytes, contentType == response.headers.end()
                                                           ? QString()
                                                           : contentType->second);
    co_return response;
}
