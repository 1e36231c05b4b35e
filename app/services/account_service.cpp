/*
 * Keeps the account session: a device id and a protected token in the preferences store, the
 * signed-in user, and the state of a pending link sign-in, all announced through changed(). load
 * reads the id and token and confirms the token once. After that, m_syncTimer refreshes the user
 * periodically, and m_pollTimer polls a pending link code until it is linked or expires. Each
 * exchange goes through send, which counts it in m_inFlight. After an await, coroutines compare
 * the token or code they began with against the current one and drop answers for an earlier
 * session.
 */
#include "services/account_service.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include "models/errors.h"
#include "models/json_text.h"
#include "platform/data_protection.h"
#include "platform/preferences_store.h"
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
    // The count rises on construction and falls on destruction, so it drops even when the awaited
    // exchange throws.
    explicit InFlight(int &counter) : m_counter(counter) { ++m_counter; }
    ~InFlight() { --m_counter; }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

private:
    int &m_counter;
};

// The answer's body as a JSON object; anything else is a format failure.
Json parseObject(const QString &text, int status)
{
    // Parsing without exceptions turns malformed text into a discarded value, so a bad body, an
    // array or a bare string all end in the same FormatError that names the status, for example an
    // HTML page with status 502.
    const std::string utf8 = text.toStdString();
    Json value = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object())
        throw FormatError(QStringLiteral("The service's answer (status %1) is not a JSON object")
                              .arg(status));
    return value;
}

std::optional<QString> stringOrNull(const Json &object, const char *name)
{
    // The lambda is the failure path for a member that is not a string: it throws through
    // throwMemberError with the key and "a string".
    return jsonStringMember(object, name, [](const char *key) {
        throwMemberError(QStringLiteral("The service's answer"), key, "a string");
    });
}

// dump without indent gives compact JSON, and ordered_json keeps members in insertion order, so
// device_id comes first in the request bodies.
QString compact(const Json &body) { return QString::fromStdString(body.dump()); }

} // namespace

AccountService::AccountService(AccountServicePlatform platform, const ServiceSettings &settings,
                               AccountServiceTimings timings, QObject *parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_settings(settings),
      m_timings(timings),
      m_apiHost(settings.serviceHost)
{
    m_pollTimer.setSingleShot(false);
    m_syncTimer.setSingleShot(false);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { pollOnce(); });
    connect(&m_syncTimer, &QTimer::timeout, this, [this] {
        // The periodic tick does nothing without a token, while a sign-in step is busy, or while a
        // link code is pending.
        if (!m_token || m_busy || m_linkCode)
            return;
        // While the service is marked unreachable, the tick runs the full confirmation, so a
        // refusal signs out and success clears the mark; otherwise it refreshes silently and only
        // logs failures.
        if (m_serviceUnreachable)
            startDetached(confirmStoredSession(), QStringLiteral("Confirming the stored sign-in"));
        else
            startDetached(refreshMe(/*silent=*/true), QStringLiteral("Account refresh"));
    });
}

AccountService::~AccountService() = default;

QString AccountService::apiAuthority() const
{
    // Host and test port, so host h with port 8080 gives "h:8080"; it is used in web sign-in URLs.
    if (m_settings.testApiPort)
        return QStringLiteral("%1:%2").arg(m_apiHost).arg(*m_settings.testApiPort);
    return m_apiHost;
}

// ---------------------------------------------------------------- start-up and storage

QCoro::Task<void> AccountService::load()
{
    PreferencesStore &store = *m_platform.store;

    const std::optional<QString> storedId = store.read(kDeviceIdKey);
    // A missing id or one shorter than 8 characters is replaced by a new random id and stored, so
    // later runs keep the same id.
    if (!storedId || storedId->size() < 8) {
        m_deviceId = randomId();
        store.write(kDeviceIdKey, m_deviceId);
    } else {
        m_deviceId = *storedId;
    }

    // The base URL key is removed on every load; the host comes only from settings.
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
            // persistToken stores the protected form in place of the clear value and then passes
            // the old clear value to discard.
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

    // Only a token that could be read is confirmed; a refusal inside signs out before the first
    // changed() of this load.
    if (m_token)
        co_await confirmStoredSession();

    // The periodic refresh starts only if a token survived the confirmation.
    syncMePolling();
    emit changed();
}

QCoro::Task<void> AccountService::confirmStoredSession()
{
    // The refusal is only recorded here and handled after the try, because a coroutine cannot
    // co_await inside a catch handler.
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
        // Cleared before logout so the signed-out state is not shown as unreachable.
        m_serviceUnreachable = false;
        co_await logout(/*localOnly=*/true);
        co_return;
    }
    // Only the first failed confirmation sets the unreachable message and emits changed(); later
    // failures while unreachable add nothing.
    if (m_token && !m_serviceUnreachable) {
        m_serviceUnreachable = true;
        m_error = unreachableMessage(m_apiHost);
        emit changed();
    }
}

QCoro::Task<void> AccountService::persistToken(std::optional<QString> token)
{
    std::optional<QString> protectedValue;
    if (token) {
        try {
            protectedValue = co_await m_platform.protection->protect(*token);
        } catch (const std::exception &e) {
            // Never fall back to the clear: the token lives for this run only.
            qCWarning(lcAccount, "The token cannot be protected (%s); it is kept for this run only",
                      qUtf8Printable(errorText(e)));
        }
        // The session moved on while the keyring worked (a sign-out, another sign-in):
        // this token is no longer the session's and must not be stored.
        if (m_token != token) {
            // A protected value that will not be stored is discarded so it does not stay in the
            // keyring.
            if (protectedValue)
                co_await m_platform.protection->discard(*protectedValue);
            co_return;
        }
    }
    PreferencesStore &store = *m_platform.store;
    // The previous stored value is read before the write so it can be discarded afterwards; a
    // value equal to the new one is kept.
    const std::optional<QString> previous = store.read(kAuthTokenKey);
    if (protectedValue)
        store.write(kAuthTokenKey, *protectedValue);
    else
        store.remove(kAuthTokenKey);
    // True when a token exists but could not be protected, so it lives only in memory for this
    // run.
    m_tokenInMemoryOnly = token.has_value() && !protectedValue.has_value();
    if (previous && previous != protectedValue)
        co_await m_platform.protection->discard(*previous);
}

QString AccountService::randomId()
{
    // 16 random bytes from the system generator, taken low byte first from each word and encoded
    // as base64url without padding, give 22 characters, well above load's minimum of 8.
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

QCoro::Task<ApiResponse> AccountService::send(QString method, QString path, std::optional<QString> body,
                                              Pairs headers, Pairs query)
{
    InFlight inFlight(m_inFlight);
    // The shared_ptr copy keeps this client alive for the whole exchange, even if m_platform.api
    // is replaced meanwhile.
    const std::shared_ptr<AccountApiClient> api = m_platform.api;  // held for the whole exchange
    co_return co_await api->send(std::move(method), std::move(path), std::move(body), std::move(headers),
                                 std::move(query));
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
    // Empty links, links without a scheme and tg: links pass; startExternalLink opens neither of
    // the first two.
    if (link.isEmpty() || scheme.isEmpty() || scheme == QLatin1String("tg"))
        return true;
    // https needs a host, so "https:foo" is refused.
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // Plain http passes only when a test port is configured, and only to the API host itself or to
    // a loopback address.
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
    // While m_busy is set, the periodic refresh skips its ticks.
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
        // The member name depends on the kind: deep_link for telegram, web_url for web.
        const std::optional<QString> url = stringOrNull(answer, urlMember.toStdString().c_str());

        m_linkCode = code;
        // A web link is rebuilt to point at the service host; a telegram link is used as sent,
        // subject to the check below.
        m_linkUrl = kind == QLatin1String("web") ? webLoginUrl(url, code) : url;
        if (kind == QLatin1String("telegram") && m_linkUrl
            && !isSafeBotLink(*m_linkUrl, m_apiHost, m_settings.testApiPort.has_value()))
            throw StateError(QStringLiteral("The bot link is neither tg: nor https: %1").arg(*m_linkUrl));
        // The kind is set and polling starts only after the check; a refused link leaves no
        // pending state, because the catch resets all of it.
        m_linkKind = kind;
        m_pollTimer.start(m_timings.pollInterval);

        if (m_linkUrl && !m_linkUrl->isEmpty()) {
            // StrictMode rejects a malformed link before any launcher sees it; the polling that
            // already started is stopped by the catch.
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
        // A network failure adds the first line of its description when that line is under 120
        // characters, such as "Connection refused (h:80)"; other failures keep only the general
        // message.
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

    // Reached on both success and failure, so m_busy never stays set.
    m_busy = false;
    emit changed();
}

std::optional<QString> AccountService::webLoginUrl(const std::optional<QString> &webUrl,
                                                   const std::optional<QString> &code) const
{
    if (code && !code->isEmpty())
        return QStringLiteral("http://") + apiAuthority() + QStringLiteral("/?app_code=") + *code;
    if (webUrl && !webUrl->isEmpty()) {
        // Otherwise the service's URL keeps its path and query but is moved to http on the API
        // host, and the test port is added only when the URL has no port.
        QUrl url(*webUrl, QUrl::TolerantMode);
        if (url.isValid()) {
            url.setScheme(QStringLiteral("http"));
            url.setHost(m_apiHost);
            if (m_settings.testApiPort && url.port() < 0)
                url.setPort(*m_settings.testApiPort);
            return url.toString(QUrl::FullyEncoded);  // escapes such as "%20" stay escaped
        }
    }
    // An absent, empty or invalid URL is returned unchanged.
    return webUrl;
}

QCoro::Task<void> AccountService::pollOnce()
{
    // Nothing happens once the code has been claimed or cancelled, so a tick that arrives after
    // stop is harmless.
    if (!m_linkCode)
        co_return;
    // The copy lets the answer be matched after the await against whatever code is then pending.
    const QString code = *m_linkCode;
    const QString path = m_linkKind == QLatin1String("web") ? QStringLiteral("/v1/auth/web/poll")
                                                            : QStringLiteral("/v1/auth/link/poll");
    try {
        const Pairs query{{QStringLiteral("code"), code}};
        const ApiResponse response = co_await send(QStringLiteral("GET"), path, std::nullopt, {}, query);
        // Non-200 answers are ignored, and polling goes on.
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
            // A linked answer with a null token leaves m_token empty, so the refresh below does
            // nothing and the sync timer is not started.
            m_token = token;
            m_serviceUnreachable = false;
            if (user)
                m_user = user;
            // The code is claimed before the token is stored: a second "linked" answer
            // that arrives while the keyring is slow finds no pending code and is dropped.
            cancelLinking();
            co_await persistToken(m_token);
            m_error.reset();
            // Silent, so a failed refresh keeps the sign-in and the user from the link answer.
            co_await refreshMe(/*silent=*/true);
            syncMePolling();
            emit changed();
        } else if (status == QLatin1String("expired")) {
            // Only "expired" ends polling with a message; any other status keeps polling.
            m_error = kExpiredMessage;
            cancelLinking();
            emit changed();
        }
    } catch (const std::exception &e) {
        // Every failure, a malformed answer included, is only logged, and the timer keeps polling.
        qCDebug(lcAccount, "Poll failed (%s); polling goes on", qUtf8Printable(errorText(e)));
    }
}

void AccountService::cancelLinking()
{
    m_pollTimer.stop();
    m_linkCode.reset();
    m_linkUrl.reset();
    m_linkKind.reset();
    // Emits even when nothing was pending; logout and the e-mail flow still emit again afterwards.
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
        // Only the e-mail is trimmed; the password is sent exactly as typed.
        body["email"] = email.trimmed().toStdString();
        body["password"] = password.toStdString();
        body["device_id"] = m_deviceId.toStdString();
        const Pairs headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        const ApiResponse response = co_await send(QStringLiteral("POST"), path, compact(body), headers);
        // The body is parsed before the status is checked, so a non-JSON error page throws
        // FormatError before any status-specific message is chosen.
        const Json answer = parseObject(response.bodyText, response.status);
        if (response.status != 200) {
            if (response.status == 409)
                throw StateError(kEmailTakenMessage);
            // 401 means a wrong password only on the login path; on register it falls through to
            // the detail or the status text.
            if (response.status == 401 && path.endsWith(QLatin1String("/login")))
                throw StateError(kWrongPasswordMessage);
            // The service's detail string is shown as is when present, else the status and raw
            // body.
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
        // A successful e-mail sign-in also cancels any pending link sign-in.
        cancelLinking();
        m_error.reset();
        co_await refreshMe(/*silent=*/true);
        syncMePolling();
    } catch (const std::exception &e) {
        // A network failure replaces userFacingError's text with the unreachable message that
        // names the host.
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
        // The session changed meanwhile (logout, another sign-in): whatever the service
        // says about the earlier token is stale.
        if (m_token != token)
            co_return;
        // 401 and 403 become TokenRefused, which confirmStoredSession treats as a sign-out; other
        // non-200 statuses are a plain StateError that keeps the session.
        if (response.status == 401 || response.status == 403)
            throw TokenRefused(QStringLiteral("me %1").arg(response.status));
        if (response.status != 200)
            throw StateError(QStringLiteral("me %1").arg(response.status));
        // A body that is not a JSON object throws FormatError, which confirmStoredSession also
        // treats as a sign-out.
        m_user = AccountUser::fromJson(parseObject(response.bodyText, response.status));
        m_error.reset();
        m_serviceUnreachable = false;
        emit changed();
    } catch (const std::exception &e) {
        // No answer for an earlier token says nothing about the current session either.
        if (m_token != token) {
            qCDebug(lcAccount, "A refresh of an earlier sign-in failed: %s", qUtf8Printable(errorText(e)));
            co_return;
        }
        // Non-silent callers such as confirmStoredSession receive the failure; silent ones only
        // log it.
        if (!silent)
            throw;
        qCDebug(lcAccount, "Silent refresh failed: %s", qUtf8Printable(errorText(e)));
    }
}

void AccountService::syncMePolling()
{
    // Each call restarts the interval from now; without a token the timer stays stopped.
    m_syncTimer.stop();
    if (m_token)
        m_syncTimer.start(m_timings.refreshInterval);
}

QCoro::Task<void> AccountService::logout(bool localOnly)
{
    // The service is told only for a full logout with a token, and a failure there never blocks
    // the local sign-out.
    if (!localOnly && m_token) {
        try {
            const Pairs headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_token}};
            co_await send(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"), std::nullopt, headers);
        } catch (const std::exception &e) {
            qCInfo(lcAccount, "Logout request failed (%s); signing out locally",
                   qUtf8Printable(errorText(e)));
        }
    }
    // Local state is cleared before persistToken awaits, so a refresh or poll still in flight sees
    // that the session has ended.
    m_token.reset();
    m_user.reset();
    m_serviceUnreachable = false;
    try {
        // A failure to remove the stored token is logged, and the sign-out goes on.
        co_await persistToken(std::nullopt);
    } catch (const std::exception &e) {
        qCWarning(lcAccount, "The stored token cannot be removed: %s", qUtf8Printable(errorText(e)));
    }
    cancelLinking();
    syncMePolling();
    emit changed();
}
