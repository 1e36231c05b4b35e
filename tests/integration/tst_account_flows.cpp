// The sign-in flows, start-up and logout of the account service over real HTTP against
// the stand-in service (a child process on loopback).
#include <QtTest>

#include "account_test_support.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"

using namespace std::chrono_literals;

namespace {

const QString kHost = QStringLiteral("velmora.test");
const QString kDemoEmail = QStringLiteral("demo@velmora.test");
const QString kDemoPassword = QStringLiteral("demo-password");

} // namespace

class TestAccountFlows : public QObject {
    Q_OBJECT

    DevServiceProcess m_dev;
    std::shared_ptr<FakeResolver> m_resolver;
    std::shared_ptr<FakeProtection> m_protection;
    std::shared_ptr<RecordingLauncher> m_launcher;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<AccountService> m_service;
    ServiceSettings m_settings;

    QUrl devUrl(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_dev.apiPort).arg(pathAndQuery));
    }

    // Replaces the current service with a new one over the same store and fakes. Before replacing
    // it, the old service's linking is cancelled and the test waits up to 10 s until none of its
    // exchanges are in flight, so it is not destroyed mid-request. If the wait runs out, the test
    // only warns and goes on.
    AccountService &makeService(std::optional<int> port = std::nullopt)
    {
        if (m_service) {
            m_service->cancelLinking();
            if (!QTest::qWaitFor([&] { return m_service->exchangesInFlight() == 0; }, 10000))
                qWarning("exchanges still in flight");
        }
        // The settings are rebuilt from the defaults on every call, so a closed port passed in an
        // earlier call does not carry over into a later service.
        m_settings = ServiceSettings::defaults();
        m_settings.serviceHost = kHost;
        m_settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
        m_settings.testApiPort = port.value_or(m_dev.apiPort);
        AccountServiceTimings timings;
        // Scaled-down timings: polls every 20 ms and refreshes every 40 ms. A QTRY loop therefore
        // sees many polls and refreshes well within its timeout.
        timings.pollInterval = 20ms;
        timings.refreshInterval = 40ms;
        AccountApiLimits limits;
        // A lookup gets 200 ms and an exchange gets 2 s before the service gives up on it.
        limits.resolveLimit = 200ms;
        limits.exchangeLimit = 2000ms;
        m_service = makeHttpAccountService(*m_store, m_resolver, m_protection, m_launcher, m_settings, timings,
                                           limits);
        return *m_service;
    }

    // A port where nothing listens.
    static int closedPort()
    {
        // Listening on an ephemeral loopback port yields a free port number. The probe is
        // destroyed on return, which closes it, so nothing listens there. If listen fails,
        // serverPort() returns 0.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    // Returns the raw "auth_token" preference, or an empty string when it is absent. With a
    // protection facility, this value is the reference key into m_protection->items, not the token
    // itself.
    QString storedToken() const { return m_store->read(QStringLiteral("auth_token")).value_or(QString()); }

private slots:
    void initTestCase() { QVERIFY2(m_dev.start(), qPrintable(m_dev.failure)); }

    // Each test begins with new fakes and an empty in-memory store, then runs load(). The service
    // therefore has a device identifier and no sign-in when the test body starts.
    void init()
    {
        m_resolver = std::make_shared<FakeResolver>();
        m_protection = std::make_shared<FakeProtection>();
        m_launcher = std::make_shared<RecordingLauncher>();
        m_store = makeMemoryPreferencesStore();
        makeService();
        awaitTask(m_service->load());
    }

    // Cancelling stops link polling. Waiting for zero exchanges before reset() keeps the service
    // from being destroyed while a reply is still due.
    void cleanup()
    {
        m_service->cancelLinking();
        QTRY_COMPARE_WITH_TIMEOUT(m_service->exchangesInFlight(), 0, 10000);
        m_service.reset();
    }

    void emailLoginSignsIn()
    {
        AccountService &s = *m_service;
        QVERIFY(!s.signedIn());
        // The device identifier is 22 characters drawn only from letters, digits, "_" and "-".
        QCOMPARE(s.deviceId().size(), 22);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}$")).match(s.deviceId()).hasMatch());
        // The e-mail is padded with blanks and a newline. Sign-in still succeeds, and the label
        // below equals the bare address, so the input was trimmed.
        awaitTask(s.loginWithEmail(QStringLiteral("  ") + kDemoEmail + QStringLiteral("\n"), kDemoPassword));
        QVERIFY2(!s.error(), qPrintable(s.error().value_or(QString())));
        QVERIFY(s.signedIn());
        QVERIFY(!s.busy());
        QCOMPARE(s.user()->label(), kDemoEmail);
        QVERIFY(s.user()->ready);
        QVERIFY(s.syncTimerActive());
        // Stored protected: the preferences hold a reference, never the token.
        QVERIFY(!storedToken().isEmpty());
        // The stored preference is a reference that does not contain the token. The protection
        // fake maps that reference back to the token.
        QVERIFY(!storedToken().contains(*s.token()));
        QCOMPARE(m_protection->items.at(storedToken()), *s.token());

        // The 20-second refresh (scaled) picks up changes on the service.
        const QByteArray change = "{\"subscription\":{\"active\":false,\"plan\":null,\"expires_at\":null}}";
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/user?email=") + kDemoEmail), change).status, 200);
        QTRY_VERIFY(!s.user()->active);

        // A revoked token: refreshes fail silently, the client stays signed in.
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/revoke?email=") + kDemoEmail)).status, 200);
        // The resolver's call count serves as the refresh counter here. Three more calls after the
        // revocation show that refreshing went on without signing out or setting an error.
        const int before = m_resolver->calls;
        QTRY_VERIFY(m_resolver->calls >= before + 3);
        QVERIFY(s.signedIn());
        QVERIFY(!s.error());

        // The next start signs out and forgets the stored token.
        const AccountUser last = *s.user();
        // A fresh service over the same store plays the next start. Its load finds the revoked
        // token, so it is not signed in, and both the preference and the protection item are
        // removed.
        makeService();
        awaitTask(m_service->load());
        QVERIFY(!m_service->signedIn());
        QVERIFY(!m_service->token());
        QVERIFY(!m_store->read(QStringLiteral("auth_token")));
        QVERIFY(m_protection->items.empty());
        Q_UNUSED(last);
    }

    void emailErrors_data()
    {
        // One row per failure. registering picks register over login, unreachable points a new
        // service at a closed port, and error is the exact user-facing message expected.
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("error");
        QTest::newRow("login, wrong password") << false << kDemoEmail << "wrong" << false << "Неверный email или пароль.";
        QTest::newRow("register, taken address") << true << kDemoEmail << "whatever1" << false << "Этот email уже зарегистрирован. Войди или укажи другой.";
        QTest::newRow("register, short password: detail") << true << "new@velmora.test" << "123" << false << "Пароль должен быть не короче 6 символов";
        QTest::newRow("register, empty e-mail goes to the service") << true << "   " << "whatever1" << false << "Укажи корректный email";
        // The unreachable message names the configured service host, not the loopback address.
        QTest::newRow("service unreachable") << false << kDemoEmail << kDemoPassword << true << "Сервер velmora.test недоступен. Проверь интернет.";
    }
    void emailErrors()
    {
        QFETCH(bool, registering);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, unreachable);
        QFETCH(QString, error);
        // Only the unreachable row gets a new service, aimed at closedPort(). The other rows reuse
        // the service that init() loaded.
        AccountService &s = unreachable ? makeService(closedPort()) : *m_service;
        int changes = 0;
        connect(&s, &AccountService::changed, this, [&] { ++changes; });
        awaitTask(registering ? s.registerWithEmail(email, password) : s.loginWithEmail(email, password));
        QCOMPARE(s.error(), std::optional<QString>(error));
        QVERIFY(!s.signedIn());
        QVERIFY(!s.busy());
        QVERIFY(!m_store->read(QStringLiteral("auth_token")));
        // A failed attempt emits exactly two change notifications.
        QCOMPARE(changes, 2);
    }

    void registerThenLogout()
    {
        AccountService &s = *m_service;
        awaitTask(s.registerWithEmail(QStringLiteral("fresh@velmora.test"), QStringLiteral("secret-1")));
        QVERIFY(s.signedIn());
        QVERIFY(!s.user()->active);
        QCOMPARE(s.user()->subscriptionLabel(), QStringLiteral("Подписки нет — оплати на сайте"));
        // The token is copied before logout because token() is empty afterwards, and the
        // revocation check below still needs it.
        const QString token = *s.token();

        awaitTask(s.logout());
        QVERIFY(!s.signedIn());
        QVERIFY(!s.token());
        QVERIFY(!s.syncTimerActive());
        QVERIFY(!m_store->read(QStringLiteral("auth_token")));
        QVERIFY(m_protection->items.empty());
        // The service revoked the token.
        QNetworkAccessManager client;
        QNetworkRequest me(devUrl(QStringLiteral("/v1/me")));
        me.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(client.get(me));
        QCoro::waitFor(qCoro(reply.get()).waitForFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    }

    void logoutWhileUnreachable()
    {
        awaitTask(m_service->loginWithEmail(kDemoEmail, kDemoPassword));
        QVERIFY(m_service->signedIn());
        m_dev.stop();
        awaitTask(m_service->logout());
        QVERIFY(!m_service->signedIn());
        QVERIFY(!m_store->read(QStringLiteral("auth_token")));
        QVERIFY2(m_dev.start(), qPrintable(m_dev.failure));
    }

    // Web sign-in end to end: the opened page confirms the code, the poll signs in.
    void webSignIn()
    {
        // Starting a web link yields a pending code, an active poll timer and one opened page.
        AccountService &s = *m_service;
        awaitTask(s.startWebLink());
        QVERIFY2(!s.error(), qPrintable(s.error().value_or(QString())));
        QVERIFY(s.linkCode());
        QVERIFY(s.isWebLinking());
        QVERIFY(s.pollTimerActive());
        const QString expected = QStringLiteral("http://velmora.test:%1/?app_code=%2").arg(m_dev.apiPort).arg(*s.linkCode());
        QCOMPARE(s.linkUrl(), std::optional<QString>(expected));
        // The launcher recorded exactly one URL, the same one linkUrl() reports.
        QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(expected)});

        // Still waiting: nothing changes.
        QTest::qWait(100);
        // After about 100 ms, roughly five poll intervals, the code is still pending and there is
        // no sign-in.
        QVERIFY(s.linkCode());
        QVERIFY(!s.signedIn());

        // The browser opens the page (here the test does, on the stand-in's address).
        QUrl page(expected);
        page.setHost(QStringLiteral("127.0.0.1"));
        QCOMPARE(httpRequest("GET", page).status, 200);
        QTRY_VERIFY(s.signedIn() && s.syncTimerActive());  // sign-in finished
        // Once linked, the code is dropped and polling stops, while the 40 ms sync timer takes
        // over.
        QVERIFY(!s.linkCode());
        QVERIFY(!s.pollTimerActive());
        QVERIFY(s.syncTimerActive());
        QCOMPARE(s.user()->label(), kDemoEmail);
        // A linked sign-in stores its token protected, just like the e-mail login does.
        QCOMPARE(m_protection->items.at(storedToken()), *s.token());
    }

    // Telegram sign-in replaces a pending web sign-in, then the bot confirms it.
    void telegramReplacesWeb()
    {
        // Starting a Telegram link while a web link is pending issues a new code of kind
        // "telegram". Both URLs stay in the launcher's record, web page first and deep link last.
        AccountService &s = *m_service;
        awaitTask(s.startWebLink());
        const QString webCode = *s.linkCode();
        awaitTask(s.startTelegramLink());
        QVERIFY(s.linkCode() && *s.linkCode() != webCode);
        QCOMPARE(s.linkKind(), std::optional<QString>(QStringLiteral("telegram")));
        QVERIFY(!s.isWebLinking());
        QVERIFY(s.pollTimerActive());
        QCOMPARE(m_launcher->opened.size(), 2);
        const QUrl deepLink = m_launcher->opened.last();
        QCOMPARE(deepLink.toString(), *s.linkUrl());
        QCOMPARE(httpRequest("GET", deepLink).status, 200);
        QTRY_VERIFY(s.signedIn() && s.syncTimerActive());  // sign-in finished
        QVERIFY(!s.linkKind());
    }

    // Link starts whose URL cannot or need not be opened as it is.
    void linkStartAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("change");  // members replacing those of the start's answer
        QTest::addColumn<QString>("url");        // the expected linkUrl; "-": none; %1: the API port
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("pending");       // a code is shown and polled
        // A web_url on another host is rewritten onto the service host and API port, keeping its
        // path and escapes. It is opened, and with a null code nothing is polled.
        QTest::newRow("web URL with escapes, no code") << "web"
            << QByteArray("{\"code\":null,\"web_url\":\"https://elsewhere.test/a%20b/?x=%2F&y=%25\"}")
            << "http://velmora.test:%1/a%20b/?x=%2F&y=%25" << true << false;
        // An empty deep link is reported as an empty linkUrl. Nothing is opened, but the code is
        // still polled.
        QTest::newRow("empty deep link: pending") << "telegram" << QByteArray("{\"deep_link\":\"\"}") << "" << false << true;
        // A deep link without a scheme is reported as given and not opened.
        QTest::newRow("deep link without scheme: pending") << "telegram"
            << QByteArray("{\"deep_link\":\"velmora_bot?start=x\"}") << "velmora_bot?start=x" << false << true;
        // A null deep link leaves linkUrl() empty (the "-" row); the code is still pending.
        QTest::newRow("no deep link: pending") << "telegram" << QByteArray("{\"deep_link\":null}") << "-" << false << true;
    }
    void linkStartAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, change);
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QFETCH(bool, pending);
        AccountService &s = *m_service;
        // The override is posted before the start so that it shapes this start's answer.
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/next_start")), change).status, 200);
        awaitTask(kind == QLatin1String("web") ? s.startWebLink() : s.startTelegramLink());
        QVERIFY2(!s.error(), qPrintable(s.error().value_or(QString())));
        // Only URLs containing %1 get the API port substituted, so the "" and "-" rows are
        // compared as they are.
        const QString expected = url.contains(QLatin1String("%1")) ? url.arg(m_dev.apiPort) : url;
        QCOMPARE(s.linkUrl(), url == QLatin1String("-") ? std::nullopt : std::optional<QString>(expected));
        QCOMPARE(m_launcher->opened.size(), opened ? 1 : 0);
        // The opened URL is compared fully encoded, so %20, %2F and %25 are checked as escapes
        // rather than decoded.
        if (opened)
            QCOMPARE(m_launcher->opened.first().toString(QUrl::FullyEncoded), expected);
        QCOMPARE(s.linkCode().has_value(), pending);
        // linkKind() equals the started kind even when no code is pending.
        QCOMPARE(s.linkKind(), std::optional<QString>(kind));
    }

    // A second "linked" answer while the keyring is slow to store the first token:
    // one token stored, no keyring item left behind.
    void secondLinkedAnswerDuringSlowStore()
    {
        // With held set, the protection fake does not finish storing. The first "linked" answer is
        // therefore stuck in the store while polls may bring a second "linked" answer.
        AccountService &s = *m_service;
        awaitTask(s.startTelegramLink());
        m_protection->held = true;
        QCOMPARE(httpRequest("GET", m_launcher->opened.last()).status, 200);
        // The first protect call is the first linked answer's store, which is now held.
        QTRY_COMPARE(m_protection->protectCalls, 1);
        // Polling goes on only as long as the first answer has not claimed the code.
        QTRY_VERIFY(!s.pollTimerActive() || m_protection->protectCalls > 1);
        // The test waits until no exchange is in flight while the store is still held, before
        // releasing it.
        QTRY_COMPARE_WITH_TIMEOUT(s.exchangesInFlight(), 0, 10000);
        m_protection->held = false;
        QTRY_VERIFY(s.signedIn() && s.syncTimerActive());
        QTRY_COMPARE_WITH_TIMEOUT(s.exchangesInFlight(), 0, 10000);
        // One protection item remains and it holds the session token, so the second answer left
        // nothing behind.
        QCOMPARE(m_protection->items.size(), size_t(1));
        QCOMPARE(m_protection->items.at(storedToken()), *s.token());
    }

    void expiredCode()
    {
        AccountService &s = *m_service;
        awaitTask(s.startTelegramLink());
        QVERIFY(s.linkCode());
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/expire?code=") + *s.linkCode())).status, 200);
        QTRY_COMPARE(s.error(), std::optional<QString>(QStringLiteral("Код истёк — нажми вход ещё раз")));
        QVERIFY(!s.linkCode());
        QVERIFY(!s.pollTimerActive());
        QVERIFY(!s.signedIn());
    }

    void cancelStopsPolling()
    {
        AccountService &s = *m_service;
        awaitTask(s.startWebLink());
        const QString code = *s.linkCode();
        // Cancelling clears the code and stops the poll timer at once, before any further
        // exchange.
        s.cancelLinking();
        QVERIFY(!s.linkCode());
        QVERIFY(!s.pollTimerActive());
        QUrl page(*std::optional<QString>(QStringLiteral("http://127.0.0.1:%1/?app_code=%2").arg(m_dev.apiPort).arg(code)));
        // The 150 ms wait spans several 20 ms poll intervals, and none of them signs in the
        // cancelled link.
        QCOMPARE(httpRequest("GET", page).status, 200);
        QTest::qWait(150);
        QVERIFY(!s.signedIn());
    }

    // Start-up: the device identifier, the obsolete base URL key, the stored token.
    void loadDeviceId_data()
    {
        // stored is the device_id written before load (null: none). kept tells whether load keeps
        // it; otherwise a 22-character identifier replaces it.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("none") << QString() << false;
        // A 7-character stored identifier is replaced, while the 8-character one below, dot
        // included, is kept.
        QTest::newRow("7 characters: replaced") << "abcdefg" << false;
        QTest::newRow("8 characters: kept") << "abc.efgh" << true;
    }
    void loadDeviceId()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        // A fresh store, so device_id and api_base_url are the only preferences the load sees.
        m_store = makeMemoryPreferencesStore();
        if (!stored.isNull())
            m_store->write(QStringLiteral("device_id"), stored);
        m_store->write(QStringLiteral("api_base_url"), QStringLiteral("http://127.0.0.1:1/"));
        makeService();
        awaitTask(m_service->load());
        QVERIFY(!m_store->read(QStringLiteral("api_base_url")));
        // Whatever identifier load settles on is written back under device_id.
        QCOMPARE(m_store->read(QStringLiteral("device_id")), std::optional<QString>(m_service->deviceId()));
        // A kept identifier is used unchanged; in the other rows it is replaced with a new
        // 22-character one.
        if (kept)
            QCOMPARE(m_service->deviceId(), stored);
        else
            QCOMPARE(m_service->deviceId().size(), 22);
        // The obsolete key has no effect on requests.
        awaitTask(m_service->loginWithEmail(kDemoEmail, kDemoPassword));
        QVERIFY(m_service->signedIn());
    }

    void loadStoredToken_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("kept");  // the sign-in is kept (confirmed or not)
        QTest::newRow("protected, confirmed") << "protected" << true << true << true;
        QTest::newRow("legacy clear token: stored again, protected") << "clear" << true << true << true;
        // When the service can't be reached, a protected token is kept but left unconfirmed: not
        // signed in, and serviceUnreachable() reports true.
        QTest::newRow("protected, service unreachable: kept unconfirmed") << "protected" << false << false << true;
        QTest::newRow("protected but lost: signed out") << "lost" << true << false << false;
        QTest::newRow("revoked token: signed out") << "revoked" << true << false << false;
    }
    void loadStoredToken()
    {
        QFETCH(QString, form);
        QFETCH(bool, serviceUp);
        QFETCH(bool, signedIn);
        QFETCH(bool, kept);
        awaitTask(m_service->loginWithEmail(kDemoEmail, kDemoPassword));
        const QString token = *m_service->token();
        // A legacy clear token: the protection item is dropped and the token itself replaces the
        // reference in the preference.
        if (form == QLatin1String("clear")) {
            m_protection->items.clear();
            m_store->write(QStringLiteral("auth_token"), token);
        } else if (form == QLatin1String("lost")) {
            m_protection->items.clear();
        } else if (form == QLatin1String("revoked")) {
            QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/revoke?email=") + kDemoEmail)).status, 200);
        }
        // The unreachable row starts its service on a closed port, so load cannot confirm the
        // token.
        if (serviceUp)
            makeService();
        else
            makeService(closedPort());
        awaitTask(m_service->load());
        QCOMPARE(m_service->signedIn(), signedIn);
        QCOMPARE(m_service->syncTimerActive(), kept);
        // serviceUnreachable() is true exactly when the token is kept but the sign-in is not
        // confirmed.
        QCOMPARE(m_service->serviceUnreachable(), kept && !signedIn);
        if (kept) {
            QCOMPARE(*m_service->token(), token);
            // After load, a clear token has been stored again behind a reference, so the
            // preference differs from the token and the protection item maps back to it.
            QVERIFY(storedToken() != token);
            QCOMPARE(m_protection->items.at(storedToken()), token);
        } else {
            QVERIFY(!m_store->read(QStringLiteral("auth_token")));
        }
    }

    // No protection facility: the token lives for this run only, nothing is stored.
    void noProtectionFacility()
    {
        // With no protection facility, login still succeeds, but the token is held in memory only
        // and no preference is written.
        m_protection->available = false;
        awaitTask(m_service->loginWithEmail(kDemoEmail, kDemoPassword));
        QVERIFY(m_service->signedIn());
        QVERIFY(m_service->tokenKeptForThisRunOnly());
        QVERIFY(!m_store->read(QStringLiteral("auth_token")));
    }
};

QTEST_GUILESS_MAIN(TestAccountFlows)
#include "tst_account_flows.moc"
