#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "models/account_user.h"
#include "services/account_api_client.h"
#include "services/service_settings.h"

class DataProtection;
class PreferencesStore;
class UrlLauncher;

// Durations of the account session; tests scale them down.
struct AccountServiceTimings {
    std::chrono::milliseconds pollInterval{2000};      // pending link sign-in
    std::chrono::milliseconds refreshInterval{20000};  // signed-in account refresh
};

// What the account service uses from outside: the preferences store, the service's
// account API, the token protection and the URL launcher.
struct AccountServicePlatform {
    PreferencesStore *store = nullptr;  // not owned; outlives the service
    std::shared_ptr<AccountApiClient> api;
    std::shared_ptr<DataProtection> protection;
    std::shared_ptr<UrlLauncher> launcher;
};

// The one object through which the client talks to the service's account API and keeps
// the signed-in session: device identifier, bearer token, user, pending link sign-in and
// the last message for the user. It emits changed() after each change of that state.
// The exchanges themselves go through the AccountApiClient it is given.
class AccountService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString linkCode READ linkCodeText NOTIFY changed)
    Q_PROPERTY(QString linkKind READ linkKindText NOTIFY changed)
    Q_PROPERTY(QString apiHost READ apiHost CONSTANT)
    Q_PROPERTY(bool serviceUnreachable READ serviceUnreachable NOTIFY changed)

public:
    using Pairs = AccountApiClient::Pairs;

    AccountService(AccountServicePlatform platform, const ServiceSettings &settings,
                   AccountServiceTimings timings = {}, QObject *parent = nullptr);
    ~AccountService() override;

    // State.
    const QString &apiHost() const { return m_apiHost; }
    const std::optional<QString> &token() const { return m_token; }
    const std::optional<AccountUser> &user() const { return m_user; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &linkCode() const { return m_linkCode; }
    const std::optional<QString> &linkUrl() const { return m_linkUrl; }
    const std::optional<QString> &linkKind() const { return m_linkKind; }
    const QString &deviceId() const { return m_deviceId; }
    bool signedIn() const { return m_token.has_value() && m_user.has_value(); }
    // True while a stored sign-in is kept unconfirmed because the service did not answer
    // (no network, an address blocked, a server failure): the token and the account's
    // profile stay, and the periodic refresh confirms or refuses the sign-in later.
    bool serviceUnreachable() const { return m_serviceUnreachable; }
    bool isWebLinking() const { return m_linkCode && m_linkKind == QStringLiteral("web"); }
    bool pollTimerActive() const { return m_pollTimer.isActive(); }
    bool syncTimerActive() const { return m_syncTimer.isActive(); }
    // True when the last token could not be protected: it lives in memory only, for
    // this run, and is not in the preferences store.
    bool tokenKeptForThisRunOnly() const { return m_tokenInMemoryOnly; }
    // Exchanges with the service that have not finished yet.
    int exchangesInFlight() const { return m_inFlight; }

    // Start-up: device identifier, stored token, first refresh, periodic refresh.
    QCoro::Task<void> load();

    // One exchange with the service through the client, counted in exchangesInFlight().
    // Completes with the answer whatever its status; fails with a description naming the
    // network failure when no answer was received.
    QCoro::Task<ApiResponse> send(QString method, QString path,
                                  std::optional<QString> body = std::nullopt,
                                  Pairs headers = {}, Pairs query = {});
    static bool isTransportError(const std::exception &failure)
    {
        return AccountApiClient::isTransportError(failure);
    }
    QCoro::Task<void> persistToken(std::optional<QString> token);
    static QString randomId();

    // Sign-in flows. None of them fails; the outcome is the state above.
    QCoro::Task<void> startTelegramLink();
    QCoro::Task<void> startWebLink();
    void cancelLinking();
    QCoro::Task<void> registerWithEmail(QString email, QString password);
    QCoro::Task<void> loginWithEmail(QString email, QString password);
    // Fails (unless silent) on a status other than 200, a network failure or an answer
    // that is not a valid user object.
    QCoro::Task<void> refreshMe(bool silent = false);
    QCoro::Task<void> logout(bool localOnly = false);

    // For QML.
    QString errorMessage() const { return m_error.value_or(QString()); }
    QString linkCodeText() const { return m_linkCode.value_or(QString()); }
    QString linkKindText() const { return m_linkKind.value_or(QString()); }

signals:
    void changed();

private:
    QCoro::Task<void> startExternalLink(QString kind, QString path, QString urlMember);
    std::optional<QString> webLoginUrl(const std::optional<QString> &webUrl,
                                       const std::optional<QString> &code) const;
    QCoro::Task<void> pollOnce();
    void syncMePolling();
    QCoro::Task<void> confirmStoredSession();
    QCoro::Task<void> authEmail(QString path, QString email, QString password);
    // "host" or "host:port" when the test-only API port is set.
    QString apiAuthority() const;

    AccountServicePlatform m_platform;
    ServiceSettings m_settings;
    AccountServiceTimings m_timings;

    QString m_apiHost;
    std::optional<QString> m_token;
    std::optional<AccountUser> m_user;
    std::optional<QString> m_error;
    bool m_busy = false;
    std::optional<QString> m_linkCode;
    std::optional<QString> m_linkUrl;
    std::optional<QString> m_linkKind;
    QTimer m_pollTimer;
    QTimer m_syncTimer;
    QString m_deviceId;
    bool m_tokenInMemoryOnly = false;
    bool m_serviceUnreachable = false;
    int m_inFlight = 0;
};
