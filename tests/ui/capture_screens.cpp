// Renders the desktop client's key states to PNG files for review: the real window and
// screens over the real account service (talking to the stand-in service) and the real
// controller, with a stand-in engine and probe so that every state can be held still.
//
//   velmora-screens DIR        (needs a display: scripts/screenshots runs it under Xvfb)
#include <functional>
#include <memory>

#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QtTest>

#include "account_test_support.h"
#include "controller_fakes.h"
#include "platform/name_resolver.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"
#include "services/detached_task.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"
#include "ui/site_links.h"
#include "velmora_vpn_app.h"

namespace {

bool waitFor(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora VPN"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.5"));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList args = app.arguments();
    const QDir out(args.size() > 1 ? args.at(1) : QStringLiteral("screenshots"));
    QDir().mkpath(out.absolutePath());

    DevServiceProcess dev;
    if (!dev.start()) {
        qCritical("%s", qPrintable(dev.failure));
        return 1;
    }
    ServiceSettings settings = ServiceSettings::defaults();
    settings.serviceHost = QStringLiteral("127.0.0.1");
    settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
    settings.testApiPort = dev.apiPort;

    FakeEngine *engine = nullptr;
    auto launcher = std::make_shared<RecordingLauncher>();
    auto root = std::make_unique<VelmoraVpnApp>(
        makeMemoryPreferencesStore(),
        [&](PreferencesStore &store) {
            auto fake = std::make_unique<FakeEngine>();
            engine = fake.get();
            return std::make_unique<VpnController>(std::move(fake), store, settings, std::make_unique<FakeProbe>());
        },
        [&](PreferencesStore &store) {
            return std::make_unique<AccountService>(
                AccountServicePlatform{&store, std::make_shared<FakeResolver>(), std::make_shared<FakeProtection>(),
                                       launcher},
                settings);
        },
        std::chrono::milliseconds(6000));  // a longer splash, to picture it once it has entered
    root->setLinks(std::make_unique<SiteLinks>(launcher, settings));

    registerThemeFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine qml;
    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    qml.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    qml.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Ui/Main.qml")));
    auto *window = qml.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(qml.rootObjects().first());
    if (!window)
        return 1;
    window->setGeometry(40, 40, 1180, 760);
    window->show();

    int failures = 0;
    auto shot = [&](const char *name, bool ready = true) {
        if (!ready) {
            qWarning("%s: the state was not reached", name);
            ++failures;
        }
        QTest::qWait(50);
        const QString file = out.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        if (!window->grabWindow().save(file)) {
            qWarning("cannot write %s", qPrintable(file));
            ++failures;
        } else {
            qInfo("%s", qPrintable(file));
        }
    };
    VpnController &controller = *root->controller();
    AccountService &account = *root->account();

    QTest::qWait(4000);  // the entrance animations may run slowly on a loaded machine
    shot("splash", !root->booted());
    const bool booted = waitFor([&] { return root->booted(); });
    QTest::qWait(900);
    shot("home-no-profile", booted);

    startDetached(account.loginWithEmail(QStringLiteral("demo@velmora.test"), QStringLiteral("demo-password")),
                  QStringLiteral("Sign-in"));
    const bool signedIn = waitFor([&] { return account.signedIn() && controller.activeProfile().has_value(); });
    QTest::qWait(800);
    shot("home-disconnected", signedIn);

    engine->holdStart = true;
    startDetached(controller.toggle(), QStringLiteral("Connect"));
    const bool connecting = waitFor([&] { return engine->startPending(); });
    QTest::qWait(500);
    shot("home-connecting", connecting);

    engine->releaseStart();
    const bool connected = waitFor([&] { return controller.status() == VpnStatus::connected; })
                           && waitFor([&] { return controller.pingMs().has_value(); });
    QTest::qWait(1200);
    shot("home-connected", connected);

    QString log = QStringLiteral("FATAL[0000] start service: start inbound/tun[tun-in]: configure tun interface: "
                                 "operation not permitted\n");
    for (int i = 0; log.size() < 3800; ++i)
        log += QStringLiteral("+0300 2026-12-15 11:%1:05 ERROR dns: exchange failed for example.com. IN A: "
                              "context deadline exceeded\n")
                   .arg(i % 60, 2, 10, QLatin1Char('0'));
    engine->tail = log;
    engine->exitByItself(1);
    const bool failed = waitFor([&] { return controller.status() == VpnStatus::error; });
    QTest::qWait(800);
    shot("home-error", failed);

    startDetached(controller.disconnect(), QStringLiteral("Disconnect"));
    waitFor([&] { return controller.status() == VpnStatus::disconnected; });
    window->resize(860, 760);
    QTest::qWait(900);
    shot("home-narrow", window->width() < 900);

    window->resize(1180, 760);
    window->showFullScreen();
    window->setGeometry(window->screen()->geometry());  // no window manager under Xvfb
    QTest::qWait(900);
    shot("fullscreen", window->windowStates() & Qt::WindowFullScreen);
    window->showNormal();

    return failures == 0 ? 0 : 1;
}
