// The account session when answers arrive late or out of order: a client whose every
// exchange waits for the test decides the order, the token store is an in-memory fake
// that can be made slow.
#include <QtTest>

#include "account_test_support.h"
#include "gated_account_api.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"

using namespace std::chrono_literals;

namespace {

const QString kMe = QStringLiteral("/v1/me");
const QString kLogin = QStringLiteral("/v1/auth/login");
const QString kLinkStart = QStringLiteral("/v1/auth/link/start");
const QString kLinkPoll = QStringLiteral("/v1/auth/link/poll");
const QString kWebStart = QStringLiteral("/v1/auth/web/start");
const QString kWebPoll = QStringLiteral("/v1/auth/web/poll");
const QString kAuthTokenKey = QStringLiteral("auth_token");
const QString kUnreachable = QStringLiteral("Сервер velmora.test недоступен. Проверь интернет.");

QByteArray userJson(int id, const QString &email)
{
    return QStringLiteral("{\"id\":%1,\"email\":\"%2\"}").arg(id).arg(email).toUtf8();
}

QByteArray signInJson(const QString &token, int id, const QString &email)
{
    return QStringLiteral("{\"token\":\"%1\",\"user\":%2}").arg(token, QString::fromUtf8(userJson(id, email))).toUtf8();
}

} // namespace

// How the test answers an exchange: a status with a body, or no answer at all.
struct Outcome {
    int status = 0;  // 0: the transport fails
    QByteArray body;
};

Q_DECLARE_METATYPE(Outcome)

class TestAccountSession : public QObject {
    Q_OBJECT

    std::shared_ptr<GatedAccountApi> m_api;
    std::shared_ptr<FakeProtection> m_protection;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<AccountService> m_service;

    AccountService &makeService(std::chrono::milliseconds refreshInterval = 1h)
    {
        ServiceSettings settings = ServiceSettings::defaults();
        settings.serviceHost = QStringLiteral("velmora.test");
        AccountServiceTimings timings;
        timings.pollInterval = 10ms;
        timings.refreshInterval = refreshInterval;
        m_service = std::make_unique<AccountService>(
            AccountServicePlatform{m_store.get(), m_api, m_protection, std::make_shared<RecordingLauncher>()},
            settings, timings);
        return *m_service;
    }

    static bool waitUntil(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 5000); }

    void give(int index, const Outcome &outcome)
    {
        if (outcome.status == 0)
            m_api->fail(index, QStringLiteral("Connection timed out: no answer from velmora.test within 8000 ms"));
        else
            m_api->answer(index, outcome.status, outcome.body);
    }

    // A token stored by an earlier run, protected.
    void storeToken(const QString &token)
    {
        m_store->write(kAuthTokenKey, awaitTask(m_protection->protect(token)));
    }

    // Signs in by e-mail, the service answering at once.
    void signIn(const QString &token, int id, const QString &email)
    {
        AccountService &s = *m_service;
        auto task = s.loginWithEmail(email, QStringLiteral("pw"));
        m_api->answer(kLogin, 200, signInJson(token, id, email));
        QVERIFY(waitUntil([&] { return m_api->find(kMe, token) >= 0; }));
        m_api->answer(m_api->find(kMe, token), 200, userJson(id, email));
        awaitTask(std::move(task));
        QVERIFY(s.signedIn());
        QCOMPARE(s.token(), std::optional<QString>(token));
    }

    // The stored token, unprotected; none when nothing is stored.
    std::optional<QString> storedToken() const
    {
        const std::optional<QString> stored = m_store->read(kAuthTokenKey);
        if (!stored)
            return std::nullopt;
        const auto it = m_protection->items.find(*stored);
        return it == m_protection->items.end() ? QStringLiteral("<lost>") : it->second;
    }

    // Signed out, and nothing of the session left in the store or the keyring.
    void verifySignedOut()
    {
        AccountService &s = *m_service;
        QVERIFY(!s.signedIn());
        QVERIFY(!s.token());
        QVERIFY(!s.user());
        QVERIFY(!s.serviceUnreachable());
        QVERIFY(!s.syncTimerActive());
        QCOMPARE(storedToken(), std::nullopt);
        QVERIFY(m_protection->items.empty());
    }

    // Signed in with `token`, which is the one token stored.
    void verifySignedIn(const QString &token, const QString &email)
    {
        AccountService &s = *m_service;
        QVERIFY(s.signedIn());
        QCOMPARE(s.token(), std::optional<QString>(token));
        QCOMPARE(s.user()->email, std::optional<QString>(email));
        QVERIFY(!s.serviceUnreachable());
        QVERIFY(!s.error());
        QVERIFY(s.syncTimerActive());
        QCOMPARE(storedToken(), std::optional<QString>(token));
        QCOMPARE(m_protection->items.size(), size_t(1));
    }

    // Outcomes of a refresh that arrives too late to matter.
    static void addLateOutcomes()
    {
        QTest::addColumn<Outcome>("late");
        QTest::newRow("200 with a user") << Outcome{200, userJson(1, QStringLiteral("a@x.test"))};
        QTest::newRow("401") << Outcome{401, "{\"detail\":\"bad token\"}"};
        QTest::newRow("403") << Outcome{403, "{}"};
        QTest::newRow("500") << Outcome{500, "{}"};
        QTest::newRow("not a user") << Outcome{200, "[]"};
        QTest::newRow("no answer") << Outcome{0, {}};
    }

private slots:
    void init()
    {
        m_api = std::make_shared<GatedAccountApi>();
        m_protection = std::make_shared<FakeProtection>();
        m_store = makeMemoryPreferencesStore();
    }

    void cleanup()
    {
        if (m_service) {
            m_protection->held = false;
            m_service->cancelLinking();
            awaitTask(m_service->logout(/*localOnly=*/true));  // stops the refresh timer
            QVERIFY(waitUntil([&] {
                m_api->failAll();
                return m_service->exchangesInFlight() == 0;
            }));
        }
        m_service.reset();
        m_api.reset();
    }

    // Start-up with a stored token: the service refusing it ends the sign-in; no answer
    // or a failure of the service keeps it, unconfirmed, for the periodic refresh.
    void loadStoredToken_data()
    {
        QTest::addColumn<Outcome>("answer");
        QTest::addColumn<bool>("kept");
        QTest::newRow("confirmed") << Outcome{200, userJson(1, QStringLiteral("a@x.test"))} << true;
        QTest::newRow("no answer: kept") << Outcome{0, {}} << true;
        QTest::newRow("server failure: kept") << Outcome{503, "busy"} << true;
        QTest::newRow("401: signed out") << Outcome{401, "{}"} << false;
        QTest::newRow("403: signed out") << Outcome{403, "{}"} << false;
        QTest::newRow("not a user: signed out") << Outcome{200, "{\"id\":\"x\"}"} << false;
    }
    void loadStoredToken()
    {
        QFETCH(Outcome, answer);
        QFETCH(bool, kept);
        storeToken(QStringLiteral("tok-A"));
        AccountService &s = makeService();
        auto task = s.load();
        QVERIFY(waitUntil([&] { return m_api->find(kMe, QStringLiteral("tok-A")) >= 0; }));
        give(m_api->find(kMe, QStringLiteral("tok-A")), answer);
        awaitTask(std::move(task));
        QCOMPARE(m_api->sent(), 1);
        if (!kept) {
            verifySignedOut();
            QVERIFY(!s.error());
            return;
        }
        const bool confirmed = answer.status == 200;
        QCOMPARE(s.signedIn(), confirmed);
        QCOMPARE(s.token(), std::optional<QString>(QStringLiteral("tok-A")));
        QCOMPARE(s.serviceUnreachable(), !confirmed);
        QCOMPARE(s.error(), confirmed ? std::nullopt : std::optional<QString>(kUnreachable));
        QVERIFY(s.syncTimerActive());
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok-A")));
    }

    // A sign-out while a periodic refresh is in flight: whatever the late answer, the
    // client stays signed out.
    void refreshAnswerAfterSignOut_data() { addLateOutcomes(); }
    void refreshAnswerAfterSignOut()
    {
        QFETCH(Outcome, late);
        AccountService &s = makeService(10ms);
        awaitTask(s.load());
        signIn(QStringLiteral("tok-A"), 1, QStringLiteral("a@x.test"));
        QVERIFY(waitUntil([&] { return m_api->find(kMe, QStringLiteral("tok-A")) >= 0; }));
        awaitTask(s.logout(/*localOnly=*/true));
        verifySignedOut();
        while (m_api->waiting() > 0)
            give(0, late);
        QVERIFY(waitUntil([&] { return s.exchangesInFlight() == 0; }));
        verifySignedOut();
        QVERIFY(!s.error());
    }

    // A stored sign-in kept unconfirmed at start; while its confirmation is in flight the
    // user signs in anew. The late answer about the old token leaves the new sign-in alone.
    void staleConfirmationAfterNewSignIn_data() { addLateOutcomes(); }
    void staleConfirmationAfterNewSignIn()
    {
        QFETCH(Outcome, late);
        const QString oldToken = QStringLiteral("tok-old");
        storeToken(oldToken);
        AccountService &s = makeService(10ms);
        auto load = s.load();
        QVERIFY(waitUntil([&] { return m_api->isWaiting(kMe); }));
        give(0, Outcome{0, {}});
        awaitTask(std::move(load));
        QVERIFY(s.serviceUnreachable());
        // The periodic refresh tries to confirm the old token again.
        QVERIFY(waitUntil([&] { return m_api->find(kMe, oldToken) >= 0; }));

        signIn(QStringLiteral("tok-B"), 2, QStringLiteral("b@x.test"));
        verifySignedIn(QStringLiteral("tok-B"), QStringLiteral("b@x.test"));
        while (m_api->find(kMe, oldToken) >= 0)
            give(m_api->find(kMe, oldToken), late);
        QVERIFY(waitUntil([&] { return m_api->find(kMe, oldToken) < 0 && s.exchangesInFlight() == m_api->waiting(); }));
        verifySignedIn(QStringLiteral("tok-B"), QStringLiteral("b@x.test"));
    }

    // A sign-out while the keyring is still storing the token of a sign-in: once the
    // keyring answers, nothing of that sign-in is left, in memory or in the store.
    void signOutWhileTokenIsStored_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::newRow("link sign-in") << "link";
        QTest::newRow("e-mail sign-in") << "email";
    }
    void signOutWhileTokenIsStored()
    {
        QFETCH(QString, flow);
        AccountService &s = makeService();
        awaitTask(s.load());
        m_protection->held = true;
        std::optional<QCoro::Task<void>> emailSignIn;
        if (flow == QLatin1String("link")) {
            auto start = s.startTelegramLink();
            m_api->answer(kLinkStart, 200, "{\"code\":\"C1\"}");
            awaitTask(std::move(start));
            QVERIFY(waitUntil([&] { return m_api->isWaiting(kLinkPoll); }));
            m_api->answer(kLinkPoll, 200, "{\"status\":\"linked\",\"token\":\"tok-L\",\"user\":" + userJson(3, QStringLiteral("l@x.test")) + "}");
        } else {
            emailSignIn = s.loginWithEmail(QStringLiteral("l@x.test"), QStringLiteral("pw"));
            m_api->answer(kLogin, 200, signInJson(QStringLiteral("tok-L"), 3, QStringLiteral("l@x.test")));
        }
        QVERIFY(waitUntil([&] { return m_protection->protectCalls == 1; }));
        QVERIFY(s.signedIn());

        awaitTask(s.logout(/*localOnly=*/true));
        // The sign-in ends with a change notification once the keyring has answered.
        int changes = 0;
        connect(&s, &AccountService::changed, this, [&] { ++changes; });
        m_protection->held = false;
        QVERIFY(waitUntil([&] { return changes > 0; }));
        if (emailSignIn)
            awaitTask(std::move(*emailSignIn));
        QVERIFY(!s.busy());
        verifySignedOut();
        QCOMPARE(m_api->waiting(), 0);
    }

    // The answer of a poll that was in flight when its code stopped being pending.
    void pollAnswerAfterCodeEnded_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray linked = "{\"status\":\"linked\",\"token\":\"tok-W\",\"user\":" + userJson(4, QStringLiteral("w@x.test")) + "}";
        const QByteArray expired = "{\"status\":\"expired\"}";
        QTest::newRow("cancelled, then linked") << "cancel" << linked;
        QTest::newRow("cancelled, then expired") << "cancel" << expired;
        QTest::newRow("replaced by a new start, then linked") << "restart" << linked;
        QTest::newRow("replaced by a new start, then expired") << "restart" << expired;
    }
    void pollAnswerAfterCodeEnded()
    {
        QFETCH(QString, ending);
        QFETCH(QByteArray, answer);
        AccountService &s = makeService();
        awaitTask(s.load());
        auto start = s.startWebLink();
        m_api->answer(kWebStart, 200, "{\"code\":\"W1\",\"web_url\":null}");
        awaitTask(std::move(start));
        QVERIFY(waitUntil([&] { return m_api->isWaiting(kWebPoll); }));
        const int poll = m_api->find(kWebPoll);
        QCOMPARE(m_api->exchange(poll).query.value(0).second, QStringLiteral("W1"));

        if (ending == QLatin1String("cancel")) {
            s.cancelLinking();
        } else {
            auto restart = s.startTelegramLink();
            m_api->answer(kLinkStart, 200, "{\"code\":\"T1\"}");
            awaitTask(std::move(restart));
        }
        while (m_api->isWaiting(kWebPoll))
            m_api->answer(kWebPoll, 200, answer);
        QVERIFY(waitUntil([&] { return !m_api->isWaiting(kWebPoll) && s.exchangesInFlight() == m_api->waiting(); }));

        QVERIFY(!s.signedIn());
        QVERIFY(!s.token());
        QVERIFY(!s.error());
        QCOMPARE(storedToken(), std::nullopt);
        QCOMPARE(m_protection->protectCalls, 0);
        if (ending == QLatin1String("cancel")) {
            QVERIFY(!s.linkCode());
            QVERIFY(!s.pollTimerActive());
        } else {
            QCOMPARE(s.linkCode(), std::optional<QString>(QStringLiteral("T1")));
            QCOMPARE(s.linkKind(), std::optional<QString>(QStringLiteral("telegram")));
            QVERIFY(s.pollTimerActive());
        }
    }
};

QTEST_GUILESS_MAIN(TestAccountSession)
#include "tst_account_session.moc"
