// The real client end to end: the application root as the product assembles it (preferences
// file, service settings, sing-box engine running the fake core, account service talking to
// the stand-in service), the real window, and the connect button pressed with the mouse.
#include <memory>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include "account_test_support.h"
#include "fixtures/fixture_paths.h"
#include "services/account_service.h"
#include "services/detached_task.h"
#include "services/service_settings.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"
#include "velmora_vpn_app.h"

// Runs one scenario across its three slots in order: initTestCase prepares the temporary home, the
// dev service and the settings, bootConnectTickDisconnect builds the app and window and drives
// them, and cleanupTestCase tears them down. The app, engine and window are members so the
// teardown still reaches them after a failed check ends the middle slot early.
class TestClientEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Must be started before the settings file is written, because its apiPort goes into that
    // file.
    DevServiceProcess m_dev;
    // Created in the test slot, not in initTestCase, so the measured boot time starts at creation.
    std::unique_ptr<VelmoraVpnApp> m_app;
    // Holds the app as its initial property "app", which is why cleanupTestCase resets it before
    // m_app.
    std::unique_ptr<QQmlApplicationEngine> m_qml;
    // Not owned: it is the engine's first root object and is valid only while m_qml lives.
    QQuickWindow *m_window = nullptr;

    // The visible tree is searched: loaded items hang from their loader as visual children.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        // Depth-first and pre-order, so with duplicate names the first item met wins; null when
        // nothing in the subtree matches.
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }
    // Searches from the content item on every call, so a loader's new content is found and
    // released items return null, which the boot checks rely on.
    QQuickItem *item(const char *name) const { return find(m_window->contentItem(), QString::fromLatin1(name)); }
    QString subLine() const
    {
        auto *text = item("subLineText");
        // An absent text item gives an empty string, so QTRY polls on the sub-line never
        // dereference null.
        return text ? text->property("text").toString() : QString();
    }
    void click(QQuickItem *target)
    {
        // A failed QVERIFY here returns only from click, so the calling slot goes on to its next
        // check.
        QVERIFY(target);
        // QTest::mouseClick takes window coordinates, so the item's centre is mapped to the scene
        // first.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // On failure the message carries the process's own failure text.
        QVERIFY2(m_dev.start({QStringLiteral("--node-port"), QStringLiteral("0")}), qPrintable(m_dev.failure));
        const QString settingsFile = m_home.filePath(QStringLiteral("settings.json"));
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // %1 becomes the dev service's API port and %2 the fake core's path.
        file.write(QStringLiteral(R"({"service_host": "localhost", "pinned_node_address": "127.0.0.1",
            "test_api_port": %1, "core_executable": "%2", "test_skip_rights_check": true})")
                       .arg(m_dev.apiPort)
                       .arg(fakeCorePath())
                       .toUtf8());
        file.close();
        // All four variables are set before ServiceSettings::load below and before the app is
        // created, so anything that reads them later in this process sees the temporary home.
        qputenv("VELMORA_SETTINGS", settingsFile.toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // no keyring: this run only
        ServiceSettings::setCurrent(ServiceSettings::load());
        registerThemeFonts();
        // The Quick Controls style has to be chosen before any QML engine is created.
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void bootConnectTickDisconnect()
    {
        QElapsedTimer sinceStart;
        sinceStart.start();
        m_app = VelmoraVpnApp::create();
        m_qml = std::make_unique<QQmlApplicationEngine>();
        m_qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Set before load so Main.qml has the app from its first creation.
        m_qml->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(m_app.get())}});
        m_qml->load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Ui/Main.qml")));
        QVERIFY(!m_qml->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_qml->rootObjects().first());
        QVERIFY(m_window);
        // A fixed geometry keeps the clicked centres the same on every run.
        m_window->setGeometry(0, 0, 1180, 760);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));

        // The splash stays for at least the boot minimum, then the shell takes over.
        QVERIFY(item("bootStep"));
        QVERIFY(!item("shell"));
        // Boot may take up to 15 s; the next check then requires at least 2100 ms since creation.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->booted(), 15000);
        QVERIFY2(sinceStart.elapsed() >= 2100, qPrintable(QString::number(sinceStart.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(item("shell") != nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(item("bootStep") == nullptr, 5000);  // the splash is released
        QCOMPARE(item("statusLine")->property("text").toString(), QStringLiteral("Готов к подключению"));
        QCOMPARE(subLine(), QStringLiteral("Войди в Профиль — VPN подтянется сам"));

        // The account's link becomes the profile.
        AccountService &account = *m_app->account();
        VpnController &controller = *m_app->controller();
        // Runs the sign-in without awaiting it; the profile check below polls for its result.
        startDetached(account.loginWithEmail(QStringLiteral("demo@velmora.test"), QStringLiteral("demo-password")),
                      QStringLiteral("Sign-in"));
        // The profile reaches the controller only after the sign-in completes, hence the long
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(controller.activeProfile().has_value(), 15000);
        QTRY_VERIFY(item("activeStrip")->isVisible());

        // Connect with the button: the engine starts the fake core.
        click(item("connectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.status(), VpnStatus::connected, 15000);
        QCOMPARE(item("statusLine")->property("text").toString(), QStringLiteral("Ты в сети"));
        // The first check proves the counter started from zero; the second that it moved within 3
        // s while staying under a minute.
        QTRY_VERIFY_WITH_TIMEOUT(subLine().startsWith(QStringLiteral("00:00:0")), 3000);
        const QString first = subLine();
        QTRY_VERIFY_WITH_TIMEOUT(subLine() != first && subLine().startsWith(QStringLiteral("00:00:")), 3000);
        QCOMPARE(item("onlineIndicator")->property("text").toString(), QStringLiteral("в сети"));
        // The connect operation ends with its settle delay, when the probe loop starts.
        QTRY_VERIFY_WITH_TIMEOUT(controller.hasProbeTimer(), 5000);

        // Disconnect with the button.
        click(item("connectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.status(), VpnStatus::disconnected, 10000);
        QCOMPARE(item("statusLine")->property("text").toString(), QStringLiteral("Готов к подключению"));
        QCOMPARE(item("onlineIndicator")->property("text").toString(), QStringLiteral("не в сети"));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.probing(), 5000);  // nothing left in flight
    }

    void cleanupTestCase()
    {
        // Shuts down only when the slot left a connection open, for example after a failed check.
        if (m_app && m_app->controller()->status() != VpnStatus::disconnected) {
            startDetached(m_app->shutdown(), QStringLiteral("Shutdown"));
            QVERIFY(QTest::qWaitFor([&] { return m_app->controller()->status() == VpnStatus::disconnected; }, 5000));
        }
        m_qml.reset();
        m_app.reset();
    }
};

QTEST_MAIN(TestClientEndToEnd)
#include "tst_client_e2e.moc"
