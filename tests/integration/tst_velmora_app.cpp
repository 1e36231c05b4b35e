// The root object's boot sequence and the account listener, with the real controller
// (over a fake engine) and the real account service against the stand-in service.
#include <QtTest>

#include "account_test_support.h"
#include "controller_fakes.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"
#include "services/vpn_controller.h"
#include "velmora_vpn_app.h"

using namespace std::chrono_literals;

namespace {

const QString kLink = QStringLiteral(
    "hysteria2://secret@198.51.100.7:5678?obfs=salamander&obfs-password=o&sni=velmora.test#Velmora");
const QString kTraffic = QStringLiteral(
    "Трафик закончился. Докупите ГБ в профиле на сайте или напишите в техподдержку "
    "@VelmoraVpn_Helper — вам выдадут доп. ГБ.");

} // namespace

class TestVelmoraApp : public QObject {
    Q_OBJECT

    DevServiceProcess m_dev;
    std::shared_ptr<FakeResolver> m_resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeProtection> m_protection = std::make_shared<FakeProtection>();

    std::unique_ptr<VelmoraVpnApp> makeApp(std::unique_ptr<PreferencesStore> store,
                                           std::chrono::milliseconds minimum,
                                           std::chrono::milliseconds refresh = 60s)
    {
        ServiceSettings settings = ServiceSettings::defaults();
        settings.serviceHost = QStringLiteral("velmora.test");
        settings.pinnedNodeAddress = QStringLiteral("198.51.100.7");  // the node of the account links
        settings.testApiPort = m_dev.apiPort;
        auto resolver = m_resolver;
        auto protection = m_protection;
        return std::make_unique<VelmoraVpnApp>(
            std::move(store),
            [settings](PreferencesStore &s) {
                return std::make_unique<VpnController>(std::make_unique<FakeEngine>(), s, settings,
                                                       std::make_unique<FakeProbe>());
            },
            [settings, resolver, protection, refresh](PreferencesStore &s) {
                AccountServiceTimings timings;
                timings.refreshInterval = refresh;
                return makeHttpAccountService(s, resolver, protection, std::make_shared<RecordingLauncher>(),
                                              settings, timings);
            },
            minimum);
    }

    // A store that holds a sign-in of `email`, as an earlier run left it.
    std::unique_ptr<PreferencesStore> signedInStore(const QString &email)
    {
        auto store = makeMemoryPreferencesStore();
        if (email.isEmpty())
            return store;
        const QUrl login(QStringLiteral("http://127.0.0.1:%1/v1/auth/login").arg(m_dev.apiPort));
        const HttpResult answer = httpRequest(
            "POST", login, "{\"email\":\"" + email.toUtf8() + "\",\"password\":\"password-1\",\"device_id\":\"t\"}");
        const auto json = nlohmann::json::parse(answer.body.toStdString());
        store->write(QStringLiteral("auth_token"), QString::fromStdString(json["token"].get<std::string>()));
        return store;
    }

    static QString devConfig() { return sourceTreeFile(QStringLiteral("tests/fixtures/account/boot_accounts.json")); }

private slots:
    void initTestCase()
    {
        QVERIFY(!devConfig().isEmpty());
        QVERIFY2(m_dev.start({QStringLiteral("--config"), devConfig()}), qPrintable(m_dev.failure));
    }

    // The steps in order; "Готово" stays until the minimum has passed, then booted.
    void bootSteps()
    {
        auto app = makeApp(signedInStore(QStringLiteral("ready@velmora.test")), 300ms);
        // The profile step ran during creation; the account's refresh is on the network.
        QCOMPARE(app->bootStep(), QStringLiteral("Аккаунт…"));
        QVERIFY(!app->booted());
        QStringList steps;
        QList<bool> bootedAt;
        connect(app.get(), &VelmoraVpnApp::changed, this, [&] {
            if (steps.isEmpty() || steps.last() != app->bootStep()) {
                steps << app->bootStep();
                bootedAt << app->booted();
            }
        });
        QTRY_VERIFY(app->booted());
        QCOMPARE(steps, QStringList{QStringLiteral("Готово")});
        QCOMPARE(bootedAt, QList<bool>{false});
        QVERIFY(app->account()->signedIn());

        // Loads that finish at once still wait for the minimum.
        auto quick = makeApp(makeMemoryPreferencesStore(), 200ms);
        QCOMPARE(quick->bootStep(), QStringLiteral("Готово"));
        QVERIFY(!quick->booted());
        QTRY_VERIFY(quick->booted());
        QCOMPARE(quick->account()->deviceId().size(), 22);
    }

    // Profiles that cannot be read do not keep the boot on the splash screen.
    void bootSurvivesBadProfiles()
    {
        auto store = makeMemoryPreferencesStore();
        store->write(QStringLiteral("profiles_json"), QStringLiteral("{not json"));
        auto app = makeApp(std::move(store), 10ms);
        QTRY_VERIFY(app->booted());
        QCOMPARE(app->bootStep(), QStringLiteral("Готово"));
    }

    // What the listener hands to the controller for each kind of account.
    void accountLink_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("profile");   // the account's link is the active profile
        QTest::addColumn<QString>("message");  // the controller's message, "-" for none
        QTest::newRow("no stored sign-in") << "" << false << "-";
        QTest::newRow("active, link ready") << "ready@velmora.test" << true << "-";
        QTest::newRow("inactive, link ready: not usable") << "inactive@velmora.test" << false << "-";
        QTest::newRow("traffic flag with an active link: imported") << "exhausted@velmora.test" << true << "-";
        QTest::newRow("inactive and exhausted") << "exhausted-inactive@velmora.test" << false << "-";
    }
    void accountLink()
    {
        QFETCH(QString, email);
        QFETCH(bool, profile);
        QFETCH(QString, message);
        auto app = makeApp(signedInStore(email), 10ms);
        QTRY_VERIFY(app->booted());
        QCOMPARE(app->account()->signedIn(), !email.isEmpty());
        VpnController &controller = *app->controller();
        if (profile) {
            QTRY_VERIFY(controller.activeProfile().has_value());
            QCOMPARE(controller.activeProfile()->uri(), kLink);
            QCOMPARE(controller.accountLink(), std::optional<QString>(kLink));
        } else {
            QTest::qWait(50);
            QVERIFY(!controller.activeProfile());
        }
        QCOMPARE(controller.statusMessage().value_or(QStringLiteral("-")), message);
    }

    // A signed-in account whose subscription ends (or traffic runs out) drops the profile
    // with the matching reason at the next change notification.
    void accountChangeDropsProfile_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("subscription ends") << QByteArray("{\"subscription\":{\"active\":false}}") << "Подписка закончилась";
        QTest::newRow("traffic used up, subscription ends")
            << QByteArray("{\"subscription\":{\"active\":false},\"traffic\":{\"exhausted\":true}}") << kTraffic;
    }
    void accountChangeDropsProfile()
    {
        QFETCH(QByteArray, change);
        QFETCH(QString, reason);
        auto app = makeApp(signedInStore(QStringLiteral("ready@velmora.test")), 10ms);
        QTRY_VERIFY(app->booted());
        QTRY_VERIFY(app->controller()->activeProfile().has_value());
        const QUrl dev(QStringLiteral("http://127.0.0.1:%1/_dev/user?email=ready@velmora.test").arg(m_dev.apiPort));
        const QByteArray restore = "{\"subscription\":{\"active\":true},\"traffic\":{\"exhausted\":false}}";
        QCOMPARE(httpRequest("POST", dev, change).status, 200);
        awaitTask(app->account()->refreshMe());
        QTRY_VERIFY(!app->controller()->activeProfile());
        QCOMPARE(app->controller()->statusMessage(), std::optional<QString>(reason));
        QCOMPARE(httpRequest("POST", dev, restore).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(app->account()->exchangesInFlight(), 0, 5000);
    }

    // A start while the service is down keeps the sign-in and the account's profile, says
    // that the service is unreachable, and the periodic refresh confirms the sign-in once
    // the service answers again.
    void offlineStartKeepsSignInAndProfile()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
        {
            auto store = makeSettingsPreferencesStore(ini);
            store->write(QStringLiteral("auth_token"), QStringLiteral("kept-token-ready"));
            auto online = makeApp(std::move(store), 10ms);
            QTRY_VERIFY(online->booted());
            QTRY_VERIFY(online->controller()->activeProfile().has_value());
            QTRY_COMPARE_WITH_TIMEOUT(online->account()->exchangesInFlight(), 0, 5000);
        }

        const int port = m_dev.apiPort;
        m_dev.stop();
        auto app = makeApp(makeSettingsPreferencesStore(ini), 10ms, 50ms);
        QTRY_VERIFY(app->booted());
        AccountService &account = *app->account();
        QCOMPARE(account.token(), std::optional<QString>(QStringLiteral("kept-token-ready")));
        QVERIFY(!account.signedIn());
        QVERIFY(account.serviceUnreachable());
        QCOMPARE(account.error(), std::optional<QString>(QStringLiteral("Сервер velmora.test недоступен. Проверь интернет.")));
        QVERIFY(account.syncTimerActive());
        QVERIFY(app->controller()->activeProfile().has_value());
        // The stored account profile (the load renews its stored form) is still there.
        QCOMPARE(app->controller()->profiles().size(), size_t(1));
        QVERIFY(app->controller()->activeProfile()->uri().startsWith(QLatin1String("hysteria2://secret@")));
        QVERIFY(makeSettingsPreferencesStore(ini)->read(QStringLiteral("auth_token")).has_value());

        QVERIFY2(m_dev.start({QStringLiteral("--config"), devConfig(), QStringLiteral("--api-port"), QString::number(port)}),
                 qPrintable(m_dev.failure));
        QTRY_VERIFY_WITH_TIMEOUT(account.signedIn(), 10000);
        QVERIFY(!account.serviceUnreachable());
        QVERIFY(!account.error());
        QTRY_COMPARE(app->controller()->accountLink(), std::optional<QString>(kLink));
        QVERIFY(app->controller()->activeProfile().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(account.exchangesInFlight(), 0, 5000);
    }
};

QTEST_GUILESS_MAIN(TestVelmoraApp)
#include "tst_velmora_app.moc"
