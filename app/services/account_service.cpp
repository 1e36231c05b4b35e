#include "services/account_service.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include "models/errors.h"
#include "models/json_text.h"
#include "platform/data_protection.h"
#include "platform/later_deleter.h"
#include "platform/name_resolver.h"
#include "platform/network_errors.h"
#include "platform/preferences_store.h"
#include "platform/timed_wait.h"
#include "platform/url_launcher.h"
#include "services/detached_task.h"

Q_LOGGING_CATEGORY(lcAccount, "velmora.account")

namespace {

using Json = nlohmann::ordered_json;

const QString kDeviceIdKey = QStringLiteral("device_id");
const QString kAuthTokenKey = QStringLiteral("auth_token");
const QString kApiBaseUrlKey = QStringLiteral("api_base_url");

const QString kExpiredMessage = QStringLiteral("Код истёк — нажми вход ещё раз");

QString unreachableMessage(const QString &host)
{
    return QStringLiteral("Сервер %1 недоступен. Проверь интернет.").arg(host);
}

// The service refused the token (401 or 403): the sign-in is over.
class TokenRefused : public StateError {
public:
    using StateError::StateError;
};
const QString kEmailTakenMessage =
    QStringLiteral("Этот email уже зарегистрирован. Войди или укажи другой.");
const QString kWrongPasswordMessage = QStringLiteral("Неверный email или пароль.");

// Keeps the count of exchanges in flight for the lifetime of one exchange.
class InFlight {
public:
    explicit InFlight(int &counter) : m_counter(counter) { ++m_counter; }
    ~InFlight() { --m_counter; }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

private:
    int &m_counter;
};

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
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        charset = value;
        break;
    }
    if (charset) {
        QStringDecoder decoder(charset->toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
        return QString::fromLatin1(bytes);
    }
    if (mediaType == QLatin1String("application/json")) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw FormatError(QStringLiteral("The service's JSON answer is not valid UTF-8"));
        return text;
    }
    return QString::fromLatin1(bytes);
}

QString endpointText(const QUrl &url)
{
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

// A failure of the exchange itself, described in English by its kind.
PlatformError transportFailure(const QNetworkReply &reply, const QUrl &url)
{
    const QString where = endpointText(url);
    const QString detail = reply.errorString();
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

// Errors of the exchange itself, as opposed to an HTTP status the service answered with.
Json parseObject(const QString &text, int status)
{
    const std::string utf8 = text.toStdString();
    Json value = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object())
        throw FormatError(QStringLiteral("The service's answer (status %1) is not a JSON object")
                              .arg(status));
    return value;
}

std::optional<QString> stringOrNull(const Json &object, const char *name)
{
    return jsonStringMember(object, name, [](const char *key) {
        throwMemberError(QStringLiteral("The service's answer"), key, "a string");
    });
}

QString compact(const Json &body) { return QString::fromStdString(body.dump()); }

} // namespace

AccountService::AccountService(AccountServicePlatform platform, const ServiceSettings &settings,
                               AccountServiceTimings timings, QObject *parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_settings(settings),
      m_timings(timings),
      m_apiHost(settings.serviceHost),
      m_pinnedAddress(settings.pinnedNodeAddress)
{
    m_pollTimer.setSingleShot(false);
    m_syncTimer.setSingleShot(false);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { pollOnce(); });
    connect(&m_syncTimer, &QTimer::timeout, this, [this] {
        if (!m_token || m_busy || m_linkCode)
            return;
        if (m_serviceUnreachable)
            startDetached(confirmStoredSession(), QStringLiteral("Confirming the stored sign-in"));
        else
            startDetached(refreshMe(/*silent=*/true), QStringLiteral("Account refresh"));
    });
}

AccountService::~AccountService() = default;

QString AccountService::apiAuthority() const
{
    if (m_settings.testApiPort)
        return QStringLiteral("%1:%2").arg(m_apiHost).arg(*m_settings.testApiPort);
    return m_apiHost;
}

// ---------------------------------------------------------------- start-up and storage

QCoro::Task<void> AccountService::load()
{
    PreferencesStore &store = *m_platform.store;

    const std::optional<QString> storedId = store.read(kDeviceIdKey);
    if (!storedId || storedId->size() < 8) {
        m_deviceId = randomId();
        store.write(kDeviceIdKey, m_deviceId);
    } else {
        m_deviceId = *storedId;
    }

    store.remove(kApiBaseUrlKey);

    if (const std::optional<QString> stored = store.read(kAuthTokenKey)) {
        const DataProtection::Unprotected read = co_await m_platform.protection->unprotect(*stored);
        switch (read.kind) {
        case DataProtection::Unprotected::Kind::secret:
            m_token = read.secret;
            break;
        case DataProtection::Unprotected::Kind::notProtected:
            // Stored in the clear by an earlier version: take it, and store it protected.
            m_token = read.secret;
            co_await persistToken(m_token);
            break;
        case DataProtection::Unprotected::Kind::lost:
            qCWarning(lcAccount, "The stored sign-in can no longer be read; signing out");
            co_await persistToken(std::nullopt);
            break;
        case DataProtection::Unprotected::Kind::unavailable:
            // Keep the stored value for a later run, when the keyring answers again.
            qCWarning(lcAccount, "The token protection does not answer; starting signed out");
            break;
        }
    }

    if (m_token)
        co_await confirmStoredSession();

    syncMePolling();
    emit changed();
}

QCoro::Task<void> AccountService::confirmStoredSession()
{
    bool refused = false;
    try {
        co_await refreshMe(/*silent=*/false);
        co_return;
    } catch (const TokenRefused &e) {
        refused = true;
        qCInfo(lcAccount, "The stored sign-in was refused (%s); signing out", qUtf8Printable(errorText(e)));
    } catch (const FormatError &e) {
        refused = true;
        qCInfo(lcAccount, "The service's answer is not a user (%s); signing out", qUtf8Printable(errorText(e)));
    } catch (const std::exception &e) {
        // No network, a blocked address, a server failure: keep the sign-in and the
        // profiles, and try again with the periodic refresh.
        qCInfo(lcAccount, "The stored sign-in cannot be confirmed now (%s); keeping it",
               qUtf8Printable(errorText(e)));
    }
    if (refused) {
        m_serviceUnreachable = false;
        co_await logout(/*localOnly=*/true);
        co_return;
    }
    if (m_token && !m_serviceUnreachable) {
        m_serviceUnreachable = true;
        m_error = unreachableMessage(m_apiHost);
        emit changed();
    }
}

QCoro::Task<void> AccountService::persistToken(std::optional<QString> token)
{
    PreferencesStore &store = *m_platform.store;
    const std::optional<QString> previous = store.read(kAuthTokenKey);
    std::optional<QString> protectedValue;
    if (token) {
        try {
            protectedValue = co_await m_platform.protection->protect(*token);
        } catch (const std::exception &e) {
            // Never fall back to the clear: the token lives for this run only.
            qCWarning(lcAccount, "The token cannot be protected (%s); it is kept for this run only",
                      qUtf8Printable(errorText(e)));
        }
    }
    if (protectedValue)
        store.write(kAuthTokenKey, *protectedValue);
    else
        store.remove(kAuthTokenKey);
    m_tokenInMemoryOnly = token.has_value() && !protectedValue.has_value();
    if (previous && previous != protectedValue)
        co_await m_platform.protection->discard(*previous);
}

QString AccountService::randomId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes;
    for (quint32 w : words) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(static_cast<char>((w >> shift) & 0xFF));
    }
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// ---------------------------------------------------------------- transport

QCoro::Task<QHostAddress> AccountService::resolveHost()
{
    // A failed, empty or late answer (after the limit) leads to the pinned address.
    const QList<QHostAddress> answer =
        co_await resolveWithin(m_platform.resolver, m_apiHost, m_timings.resolveLimit);
    if (const std::optional<QHostAddress> v4 = firstIpv4(answer))
        co_return *v4;
    if (!answer.isEmpty())
        co_return answer.first();
    qCInfo(lcAccount, "No address for %s in time; using the pinned address",
           qUtf8Printable(m_apiHost));
    co_return QHostAddress(m_pinnedAddress);
}

bool AccountService::isTransportError(const std::exception &failure)
{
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

QCoro::Task<ApiResponse> AccountService::send(QString method, QString path,
                                              std::optional<QString> body, Pairs headers,
                                              Pairs query)
{
    InFlight inFlight(m_inFlight);

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setPath(path);
    if (!query.isEmpty()) {
        QStringList pairs;
        for (const auto &[key, value] : query)
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(key) + '='
                                         + QUrl::toPercentEncoding(value));
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    if (m_settings.testApiPort)
        url.setPort(*m_settings.testApiPort);

    const QHostAddress address = co_await resolveHost();
    url.setHost(address.toString());

    // A fresh client for this one exchange; never through a proxy.
    // Both are released with deleteLater: a signal of theirs may still be on the stack.
    LaterPtr<QNetworkAccessManager> client(new QNetworkAccessManager);
    client->setProxy(QNetworkProxy::NoProxy);
    client->setAutoDeleteReplies(false);
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkRequest request(url);
    request.setRawHeader("Host", m_apiHost.toUtf8());
    request.setRawHeader("accept", "application/json, */*");
    for (const auto &[name, value] : headers) {
        if (name.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0)
            continue;
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }

    LaterPtr<QNetworkReply> reply(body ? client->sendCustomRequest(request, method.toLatin1(), body->toUtf8())
                                       : client->sendCustomRequest(request, method.toLatin1()));
    // The end of the exchange counts as "head or failure known" as well.
    connect(reply.get(), &QNetworkReply::finished, reply.get(), &QNetworkReply::metaDataChanged);

    const auto headArrived = [&] {
        if (reply->isFinished())
            return true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        const int code = status.toInt();
        return code < 300 || code >= 400;  // a redirect is followed: its head does not count
    };

    const QDeadlineTimer deadline(m_timings.exchangeLimit);
    bool timedOut = false;
    while (!headArrived()) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining.count() <= 0
            || !(co_await waitForSignal(reply.get(), &QNetworkReply::metaDataChanged, remaining))) {
            timedOut = !headArrived();
            break;
        }
    }
    if (timedOut) {
        reply->abort();
        client->clearConnectionCache();
        throw PlatformError(QStringLiteral("Connection timed out: no answer from %1 within %2 ms")
                                .arg(endpointText(url))
                                .arg(m_timings.exchangeLimit.count()));
    }
    if (!reply->isFinished())
        co_await waitForSignal(reply.get(), &QNetworkReply::finished, std::chrono::milliseconds(-1));

    client->clearConnectionCache();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error()))
        throw transportFailure(*reply, url);

    ApiResponse response;
    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString text = QString::fromLatin1(value);
        auto [it, inserted] = response.headers.emplace(key, text);
        if (!inserted)
            it->second += QLatin1Char(',') + text;
    }
    response.bodyBytes = reply->readAll();
    const auto contentType = response.headers.find(QStringLiteral("content-type"));
    response.bodyText = decodeBody(response.bodyBytes, contentType == response.headers.end()
                                                           ? QString()
                                                           : contentType->second);
    co_return response;
}

// ---------------------------------------------------------------- link sign-in

namespace {

// The bot's link comes from the service: only a tg: or https link is handed to the
// system, never a file path, a share or another scheme's handler. Against the test-only
// plain-HTTP service, its own http pages (on its host or on loopback) stand in for the bot.
bool isSafeBotLink(const QString &link, const QString &apiHost, bool plainHttpService)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (link.isEmpty() || scheme.isEmpty() || scheme == QLatin1String("tg"))
        return true;
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return plainHttpService && scheme == QLatin1String("http")
           && (url.host() == apiHost || QHostAddress(url.host()).isLoopback());
}

} // namespace

QCoro::Task<void> AccountService::startTelegramLink()
{
    return startExternalLink(QStringLiteral("telegram"), QStringLiteral("/v1/auth/link/start"),
                             QStringLiteral("deep_link"));
}

QCoro::Task<void> AccountService::startWebLink()
{
    return startExternalLink(QStringLiteral("web"), QStringLiteral("/v1/auth/web/start"),
                             QStringLiteral("web_url"));
}

QCoro::Task<void> AccountService::startExternalLink(QString kind, QString path, QString urlMember)
{
    m_busy = true;
    m_error.reset();
    emit changed();

    try {
        Json body = Json::object();
        body["device_id"] = m_deviceId.toStdString();
        const Pairs headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        const ApiResponse response = co_await send(QStringLiteral("POST"), path, compact(body), headers);
        if (response.status != 200)
            throw StateError(QStringLiteral("%1 %2: %3").arg(path).arg(response.status).arg(response.bodyText));
        const Json answer = parseObject(response.bodyText, response.status);
        const std::optional<QString> code = stringOrNull(answer, "code");
        const std::optional<QString> url = stringOrNull(answer, urlMember.toStdString().c_str());

        m_linkCode = code;
        m_linkUrl = kind == QLatin1String("web") ? webLoginUrl(url, code) : url;
        if (kind == QLatin1String("telegram") && m_linkUrl
            && !isSafeBotLink(*m_linkUrl, m_apiHost, m_settings.testApiPort.has_value()))
            throw StateError(QStringLiteral("The bot link is neither tg: nor https: %1").arg(*m_linkUrl));
        m_linkKind = kind;
        m_pollTimer.start(m_timings.pollInterval);

        if (m_linkUrl && !m_linkUrl->isEmpty()) {
            const QUrl target(*m_linkUrl, QUrl::StrictMode);
            if (!target.isValid())
                throw StateError(QStringLiteral("The sign-in link is not a valid URL: %1").arg(*m_linkUrl));
            bool opened = false;
            // A link without a scheme has no application to open it: the same as a
            // launcher that fails, the sign-in stays pending with its code shown.
            if (!target.scheme().isEmpty()) {
                try {
                    opened = co_await m_platform.launcher->open(target);
                } catch (const std::exception &e) {
                    qCWarning(lcAccount, "The URL launcher failed: %s", qUtf8Printable(errorText(e)));
                }
            }
            if (!opened)
                qCInfo(lcAccount, "No application opened the sign-in link");
        }
    } catch (const std::exception &e) {
        QString message = QStringLiteral("Не удалось открыть вход на %1. Попробуй ещё раз.").arg(m_apiHost);
        if (isTransportError(e)) {
            const QString firstLine = errorText(e).section(QLatin1Char('\n'), 0, 0);
            if (firstLine.size() < 120)
                message += QLatin1Char('\n') + firstLine;
        }
        m_error = message;
        m_linkCode.reset();
        m_linkUrl.reset();
        m_linkKind.reset();
        m_pollTimer.stop();
    }

    m_busy = false;
    emit changed();
}

std::optional<QString> AccountService::webLoginUrl(const std::optional<QString> &webUrl,
                                                   const std::optional<QString> &code) const
{
    if (code && !code->isEmpty())
        return QStringLiteral("http://") + apiAuthority() + QStringLiteral("/?app_code=") + *code;
    if (webUrl && !webUrl->isEmpty()) {
        QUrl url(*webUrl, QUrl::TolerantMode);
        if (url.isValid()) {
            url.setScheme(QStringLiteral("http"));
            url.setHost(m_apiHost);
            if (m_settings.testApiPort && url.port() < 0)
                url.setPort(*m_settings.testApiPort);
            return url.toString(QUrl::FullyEncoded);  // escapes such as "%20" stay escaped
        }
    }
    return webUrl;
}

QCoro::Task<void> AccountService::pollOnce()
{
    if (!m_linkCode)
        co_return;
    const QString code = *m_linkCode;
    const QString path = m_linkKind == QLatin1String("web") ? QStringLiteral("/v1/auth/web/poll")
                                                            : QStringLiteral("/v1/auth/link/poll");
    try {
        const Pairs query{{QStringLiteral("code"), code}};
        const ApiResponse response = co_await send(QStringLiteral("GET"), path, std::nullopt, {}, query);
        if (response.status != 200)
            co_return;
        const Json answer = parseObject(response.bodyText, response.status);
        const std::optional<QString> status = stringOrNull(answer, "status");
        // An answer about a code that is no longer pending (cancelled, or replaced by a
        // new start) changes nothing.
        if (m_linkCode != code)
            co_return;
        if (status == QLatin1String("linked")) {
            const std::optional<QString> token = stringOrNull(answer, "token");
            std::optional<AccountUser> user;
            if (const auto it = answer.find("user"); it != answer.end() && it->is_object())
                user = AccountUser::fromJson(*it);
            m_token = token;
            m_serviceUnreachable = false;
            if (user)
                m_user = user;
            // The code is claimed before the token is stored: a second "linked" answer
            // that arrives while the keyring is slow finds no pending code and is dropped.
            cancelLinking();
            co_await persistToken(m_token);
            m_error.reset();
            co_await refreshMe(/*silent=*/true);
            syncMePolling();
            emit changed();
        } else if (status == QLatin1String("expired")) {
            m_error = kExpiredMessage;
            cancelLinking();
            emit changed();
        }
    } catch (const std::exception &e) {
        qCDebug(lcAccount, "Poll failed (%s); polling goes on", qUtf8Printable(errorText(e)));
    }
}

void AccountService::cancelLinking()
{
    m_pollTimer.stop();
    m_linkCode.reset();
    m_linkUrl.reset();
    m_linkKind.reset();
    emit changed();
}

// ---------------------------------------------------------------- e-mail sign-in

QCoro::Task<void> AccountService::registerWithEmail(QString email, QString password)
{
    return authEmail(QStringLiteral("/v1/auth/register"), std::move(email), std::move(password));
}

QCoro::Task<void> AccountService::loginWithEmail(QString email, QString password)
{
    return authEmail(QStringLiteral("/v1/auth/login"), std::move(email), std::move(password));
}

QCoro::Task<void> AccountService::authEmail(QString path, QString email, QString password)
{
    m_busy = true;
    m_error.reset();
    emit changed();

    try {
        Json body = Json::object();
        body["email"] = email.trimmed().toStdString();
        body["password"] = password.toStdString();
        body["device_id"] = m_deviceId.toStdString();
        const Pairs headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        const ApiResponse response = co_await send(QStringLiteral("POST"), path, compact(body), headers);
        const Json answer = parseObject(response.bodyText, response.status);
        if (response.status != 200) {
            if (response.status == 409)
                throw StateError(kEmailTakenMessage);
            if (response.status == 401 && path.endsWith(QLatin1String("/login")))
                throw StateError(kWrongPasswordMessage);
            const auto detail = answer.find("detail");
            if (detail != answer.end() && detail->is_string())
                throw StateError(QString::fromStdString(detail->get<std::string>()));
            throw StateError(QStringLiteral("%1: %2").arg(response.status).arg(response.bodyText));
        }
        const std::optional<QString> token = stringOrNull(answer, "token");
        const auto userMember = answer.find("user");
        if (userMember == answer.end() || !userMember->is_object())
            throw FormatError(QStringLiteral("The service's answer has no user object"));
        AccountUser user = AccountUser::fromJson(*userMember);

        m_token = token;
        m_user = std::move(user);
        m_serviceUnreachable = false;
        co_await persistToken(m_token);
        cancelLinking();
        m_error.reset();
        co_await refreshMe(/*silent=*/true);
        syncMePolling();
    } catch (const std::exception &e) {
        m_error = userFacingError(e);
        if (isTransportError(e))
            m_error = unreachableMessage(m_apiHost);
    }

    m_busy = false;
    emit changed();
}

// ---------------------------------------------------------------- refresh and logout

QCoro::Task<void> AccountService::refreshMe(bool silent)
{
    if (!m_token)
        co_return;
    const QString token = *m_token;
    try {
        const Pairs headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
        const ApiResponse response = co_await send(QStringLiteral("GET"), QStringLiteral("/v1/me"),
                                                   std::nullopt, headers);
        if (response.status == 401 || response.status == 403)
            throw TokenRefused(QStringLiteral("me %1").arg(response.status));
        if (response.status != 200)
            throw StateError(QStringLiteral("me %1").arg(response.status));
        AccountUser user = AccountUser::fromJson(parseObject(response.bodyText, response.status));
        // The session changed meanwhile (logout, another sign-in): the answer is stale.
        if (m_token != token)
            co_return;
        m_user = std::move(user);
        m_error.reset();
        m_serviceUnreachable = false;
        emit changed();
    } catch (const std::exception &e) {
        if (!silent)
            throw;
        qCDebug(lcAccount, "Silent refresh failed: %s", qUtf8Printable(errorText(e)));
    }
}

void AccountService::syncMePolling()
{
    m_syncTimer.stop();
    if (m_token)
        m_syncTimer.start(m_timings.refreshInterval);
}

QCoro::Task<void> AccountService::logout(bool localOnly)
{
    if (!localOnly && m_token) {
        try {
            const Pairs headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_token}};
            co_await send(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"), std::nullopt, headers);
        } catch (const std::exception &e) {
            qCInfo(lcAccount, "Logout request failed (%s); signing out locally",
                   qUtf8Printable(errorText(e)));
        }
    }
    m_token.reset();
    m_user.reset();
    m_serviceUnreachable = false;
    try {
        co_await persistToken(std::nullopt);
    } catch (const std::exception &e) {
        qCWarning(lcAccount, "The stored token cannot be removed: %s", qUtf8Printable(errorText(e)));
    }
    cancelLinking();
    syncMePolling();
    emit changed();
}
