// The account token under the real Secret Service (gnome-keyring inside dbus-run-session,
// started by scripts/test) and a real preferences file: the token is never written in
// the clear. Skipped when no Secret Service answers, unless VELMORA_REQUIRE_SECRET_SERVICE
// is set (as scripts/test does), where that is a failure.
#include <QtTest>

#include "account_test_support.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"

using namespace std::chrono_literals;

// Tests token protection against a real Secret Service and a real preferences file, with a local
// dev service for sign-in.
class TestTokenProtection : public QObject {
    Q_OBJECT

    DevServiceProcess m_dev;
    std::shared_ptr<DataProtection> m_protection = makeSystemDataProtection(5000ms);
    QTemporaryDir m_dir;

    QString iniPath() const { return m_dir.filePath(QStringLiteral("preferences.ini")); }
    // A missing file yields empty bytes, so the "not contains" checks also pass once the file is
    // gone.
    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<AccountService> makeService(PreferencesStore &store)
    {
        ServiceSettings settings = ServiceSettings::defaults();
        settings.serviceHost = QStringLiteral("velmora.test");
        settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
        settings.testApiPort = m_dev.apiPort;
        AccountServiceTimings timings;
        timings.refreshInterval = 60s;
        return makeHttpAccountService(store, std::make_shared<FakeResolver>(), m_protection,
                                      std::make_shared<RecordingLauncher>(), settings, timings);
    }

private slots:
    // A protect-and-discard probe decides whether a Secret Service answers; without one the case
    // is skipped, unless the required-service environment variable is set, which turns it into a
    // failure.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        bool available = false;
        try {
            const QString stored = awaitTask(m_protection->protect(QStringLiteral("probe")));
            awaitTask(m_protection->discard(stored));
            available = true;
        } catch (const std::exception &e) {
            if (qEnvironmentVariableIsSet("VELMORA_REQUIRE_SECRET_SERVICE"))
                QFAIL(qPrintable(QStringLiteral("No Secret Service: %1").arg(errorText(e))));
        }
        if (!available)
            QSKIP("No Secret Service answers (run inside dbus-run-session with gnome-keyring)");
        // The dev service starts only after the probe has succeeded.
        QVERIFY2(m_dev.start(), qPrintable(m_dev.failure));
    }

    void roundTrip()
    {
        // The timestamp makes the secret unique, so a leftover entry from an earlier run cannot
        // satisfy the checks.
        const QString secret = QStringLiteral("tøken-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString stored = awaitTask(m_protection->protect(secret));
        QVERIFY(!stored.contains(secret));
        const auto read = awaitTask(m_protection->unprotect(stored));
        QCOMPARE(int(read.kind), int(DataProtection::Unprotected::Kind::secret));
        QCOMPARE(read.secret, secret);

        // Once discarded, the stored reference reads back as lost, not as the secret.
        awaitTask(m_protection->discard(stored));
        QCOMPARE(int(awaitTask(m_protection->unprotect(stored)).kind),
                 int(DataProtection::Unprotected::Kind::lost));
        // Text that is not in protected form comes back as notProtected, unchanged.
        const auto clear = awaitTask(m_protection->unprotect(QStringLiteral("plain-token")));
        QCOMPARE(int(clear.kind), int(DataProtection::Unprotected::Kind::notProtected));
        QCOMPARE(clear.secret, QStringLiteral("plain-token"));
    }

    // Sign in, restart, sign out: the preferences file never holds the token.
    void neverInTheClear()
    {
        QString token;
        {
            auto store = makeSettingsPreferencesStore(iniPath());
            auto service = makeService(*store);
            awaitTask(service->load());
            awaitTask(service->loginWithEmail(QStringLiteral("demo@velmora.test"), QStringLiteral("demo-password")));
            QVERIFY(service->signedIn());
            QVERIFY(!service->tokenKeptForThisRunOnly());
            token = *service->token();
        }
        QVERIFY(!iniBytes().contains(token.toUtf8()));
        QVERIFY(iniBytes().contains("auth_token=secret-service:"));

        auto store = makeSettingsPreferencesStore(iniPath());
        auto service = makeService(*store);
        awaitTask(service->load());
        QVERIFY(service->signedIn());
        QCOMPARE(*service->token(), token);
        // The stored reference is kept, so the check after logout can confirm that its secret was
        // discarded.
        const QString stored = *store->read(QStringLiteral("auth_token"));

        awaitTask(service->logout());
        QVERIFY(!iniBytes().contains("auth_token"));
        QCOMPARE(int(awaitTask(m_protection->unprotect(stored)).kind),
                 int(DataProtection::Unprotected::Kind::lost));
    }

    // A token an earlier version stored in the clear is stored again, protected.
    void legacyClearToken()
    {
        // Gets a real token straight from the dev login endpoint, so it can be written in the
        // clear without going through the service.
        const QUrl login(QStringLiteral("http://127.0.0.1:%1/v1/auth/login").arg(m_dev.apiPort));
        const HttpResult answer = httpRequest(
            "POST", login, "{\"email\":\"demo@velmora.test\",\"password\":\"demo-password\",\"device_id\":\"t\"}");
        const QString token = QString::fromStdString(nlohmann::json::parse(answer.body.toStdString())["token"].get<std::string>());
        {
            auto store = makeSettingsPreferencesStore(iniPath());
            store->write(QStringLiteral("auth_token"), token);
        }
        QVERIFY(iniBytes().contains(token.toUtf8()));

        auto store = makeSettingsPreferencesStore(iniPath());
        auto service = makeService(*store);
        awaitTask(service->load());
        QVERIFY(service->signedIn());
        QCOMPARE(*service->token(), token);
        // Loading rewrote the clear token into its protected reference.
        QVERIFY(!iniBytes().contains(token.toUtf8()));
        QVERIFY(iniBytes().contains("auth_token=secret-service:"));
        // Local-only logout removes the stored entry.
        awaitTask(service->logout(/*localOnly=*/true));
    }
};

QTEST_GUILESS_MAIN(TestTokenProtection)
#include "tst_token_protection.moc"
