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
#include <QTemporaryDir>
#include <QtTest>

#include "account_test_support.h"
#include "controller_fakes.h"
#include "platform/name_resolver.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"
#include "services/detached_task.h"
#include "services/update_service.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"
#include "ui/site_links.h"
#include "ui/update_offer.h"
#include "velmora_vpn_app.h"

namespace {

// qWaitFor keeps the event loop running until the condition holds or ms pass, and returns the
// final result, so a state that is never reached is reported by its shot instead of stopping the
// run.
bool waitFor(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace

// Exits with 0 only when every state was reached and every picture was written; a picture is still
// taken of a state that was not reached.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora VPN"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // Sets the default locale for all later formatting, so locale-dependent text on the screens
    // comes out as it would in Russia.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList args = app.arguments();
    // The first argument is the output directory, otherwise "screenshots" relative to the working
    // directory; mkpath creates it if needed.
    const QDir out(args.size() > 1 ? args.at(1) : QStringLiteral("screenshots"));
    QDir().mkpath(out.absolutePath());

    // The version endpoint is HTTPS only: the stand-in gets a certificate of its own.
    QTemporaryDir tlsDir;
    // tlsDir must outlive the service and the update check near the end, which names its cert.pem
    // as the CA file.
    if (!tlsDir.isValid() || !makeLocalhostCertificate(tlsDir.path())) {
        qCritical("cannot make a certificate for the stand-in service");
        return 1;
    }
    DevServiceProcess dev;
    if (!dev.start({QStringLiteral("--cert"), tlsDir.filePath(QStringLiteral("cert.pem")), QStringLiteral("--key"),
                    tlsDir.filePath(QStringLiteral("key.pem"))})) {
        qCritical("%s", qPrintable(dev.failure));
        return 1;
    }
    ServiceSettings settings = ServiceSettings::defaults();
    // Both the API host and the pinned node are loopback, so the account links and the requests
    // stay on this machine.
    settings.serviceHost = QStringLiteral("127.0.0.1");
    settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
    settings.testApiPort = dev.apiPort;

    // Stays null until the controller factory runs; the later steps that use it rely on that
    // factory having run while root was being made.
    FakeEngine *engine = nullptr;
    // One launcher is handed to the account service, the site links and the update service, so
    // none of them gets its own.
    auto launcher = std::make_shared<RecordingLauncher>();
    auto root = std::make_unique<VelmoraVpnApp>(
        makeMemoryPreferencesStore(),
        [&](PreferencesStore &store) {
            auto fake = std::make_unique<FakeEngine>();
            engine = fake.get();
            return std::make_unique<VpnController>(std::move(fake), store, settings, std::make_unique<FakeProbe>());
        },
        [&](PreferencesStore &store) {
            return makeHttpAccountService(store, std::make_shared<FakeResolver>(), std::make_shared<FakeProtection>(),
                                          launcher, settings);
        },
        std::chrono::milliseconds(6000));  // a longer splash, to picture it once it has entered
    root->setLinks(std::make_unique<SiteLinks>(launcher, settings));

    registerThemeFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine qml;
    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    qml.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    qml.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Ui/Main.qml")));
    // Main.qml may fail to load, or its first root object may not be a window; either case ends
    // the run with 1.
    auto *window = qml.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(qml.rootObjects().first());
    if (!window)
        return 1;
    window->setGeometry(40, 40, 1180, 760);
    window->show();

    int failures = 0;
    // A state that was not reached counts as a failure, yet the window is still grabbed; the 50 ms
    // wait lets a frame be drawn first.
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
    // Waits for the profile import as well as the sign-in, since the disconnected home screen
    // shows the account's profile.
    const bool signedIn = waitFor([&] { return account.signedIn() && controller.activeProfile().has_value(); });
    QTest::qWait(800);
    shot("home-disconnected", signedIn);

    // Set before the toggle, so that the wait on startPending below can find the start still open.
    engine->holdStart = true;
    startDetached(controller.toggle(), QStringLiteral("Connect"));
    const bool connecting = waitFor([&] { return engine->startPending(); });
    QTest::qWait(500);
    shot("home-connecting", connecting);

    engine->releaseStart();
    // The connected state also waits for a ping value, so the picture shows a measured ping.
    const bool connected = waitFor([&] { return controller.status() == VpnStatus::connected; })
                           && waitFor([&] { return controller.pingMs().has_value(); });
    QTest::qWait(1200);
    shot("home-connected", connected);

    // Builds a log of at least 3800 characters: one fatal line and then error lines whose minute
    // is i % 60 padded to two digits, so i = 7 gives 11:07:05 and i = 61 gives 11:01:05.
    QString log = QStringLiteral("FATAL[0000] start service: start inbound/tun[tun-in]: configure tun interface: "
                                 "operation not permitted\n");
    for (int i = 0; log.size() < 3800; ++i)
        log += QStringLiteral("+0300 2026-12-15 11:%1:05 ERROR dns: exchange failed for example.com. IN A: "
                              "context deadline exceeded\n")
                   .arg(i % 60, 2, 10, QLatin1Char('0'));
    // The log is set before the engine exits with code 1, so the error state has a long log to
    // show.
    engine->tail = log;
    engine->exitByItself(1);
    const bool failed = waitFor([&] { return controller.status() == VpnStatus::error; });
    QTest::qWait(800);
    shot("home-error", failed);

    startDetached(controller.disconnect(), QStringLiteral("Disconnect"));
    waitFor([&] { return controller.status() == VpnStatus::disconnected; });
    // Shown as narrow only if the resize took effect, which the width check confirms.
    window->resize(860, 760);
    QTest::qWait(900);
    shot("home-narrow", window->width() < 900);

    window->resize(1180, 760);
    window->showFullScreen();
    window->setGeometry(window->screen()->geometry());  // no window manager under Xvfb
    QTest::qWait(900);
    shot("fullscreen", window->windowStates() & Qt::WindowFullScreen);
    window->showNormal();
    window->setGeometry(40, 40, 1180, 760);

    // The profile screen in each state of the account card.
    QObject *shell = window->findChild<QObject *>(QStringLiteral("shell"));
    if (shell)
        shell->setProperty("selectedIndex", 1);
    // Joins the API port and a path with its query into a loopback URL for the dev endpoints.
    auto devPost = [&](const QString &pathAndQuery, const QByteArray &body = {}) {
        return httpRequest("POST", QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(dev.apiPort).arg(pathAndQuery)),
                           body);
    };
    auto refreshed = [&] {
        startDetached(account.refreshMe(/*silent=*/true), QStringLiteral("Refresh"));
    };
    // Signs out first, so the profile card starts in its signed-out state.
    startDetached(account.logout(), QStringLiteral("Sign-out"));
    const bool signedOut = waitFor([&] { return !account.signedIn() && !controller.activeProfile(); });
    QTest::qWait(700);
    shot("profile-signed-out", signedOut && shell);

    startDetached(account.startTelegramLink(), QStringLiteral("Telegram sign-in"));
    const bool telegramCode = waitFor([&] { return account.linkCode() && !account.busy(); });
    QTest::qWait(500);
    shot("profile-code-telegram", telegramCode);

    startDetached(account.startWebLink(), QStringLiteral("Web sign-in"));
    const bool webCode = waitFor([&] { return account.isWebLinking() && !account.busy(); });
    QTest::qWait(500);
    shot("profile-code-web", webCode);

    // The browser confirms the code on the stand-in's page.
    const QString code = account.linkCode().value_or(QString());
    // A GET with app_code does what a browser confirming the code on the service's page would do;
    // the sign-in wait that follows allows 20 s.
    httpRequest("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/?app_code=%2").arg(dev.apiPort).arg(code)));
    const bool linked = waitFor([&] { return account.signedIn() && controller.activeProfile().has_value(); }, 20000);
    QTest::qWait(900);
    shot("profile-signed-in", linked);

    // Posts an empty change and keeps the answer body as the user's current state, which is
    // restored after the inactive and exhausted shots.
    const QByteArray saved = devPost(QStringLiteral("/_dev/user?email=demo@velmora.test"), "{}").body;
    devPost(QStringLiteral("/_dev/user?email=demo@velmora.test"),
            R"({"subscription":{"active":false,"plan":null,"expires_at":null},"vpn":{"ready":false,"link":null,"note":null}})");
    refreshed();
    // Waits until the refreshed user is inactive and the controller has dropped the profile.
    const bool inactive = waitFor([&] { return account.user() && !account.user()->active && !controller.activeProfile(); });
    QTest::qWait(700);
    shot("profile-inactive", inactive);

    devPost(QStringLiteral("/_dev/user?email=demo@velmora.test"),
            R"({"subscription":{"active":true,"plan":"m1","expires_at":1893456000},)"
            R"("vpn":{"ready":false,"link":null,"note":"Ключ выдадим после пополнения трафика."},)"
            R"("traffic":{"remaining_gb":0,"included_gb":50,"extra_gb":0,"exhausted":true}})");
    refreshed();
    const bool exhausted = waitFor([&] { return account.user() && account.user()->exhausted; });
    QTest::qWait(700);
    shot("profile-exhausted", exhausted);

    // Back to the demo account as it was; a wrong password then shows the service's answer.
    if (auto user = nlohmann::json::parse(saved.toStdString(), nullptr, false); user.is_object())
        devPost(QStringLiteral("/_dev/user?email=demo@velmora.test"),
                QByteArray::fromStdString(nlohmann::json{{"subscription", user["subscription"]},
                                                         {"vpn", user["vpn"]},
                                                         {"traffic", user["traffic"]}}.dump()));
    startDetached(account.logout(), QStringLiteral("Sign-out"));
    waitFor([&] { return !account.signedIn(); });
    // As typed into the card (the e-mail stays, the password is what was tried).
    if (auto *email = window->findChild<QObject *>(QStringLiteral("emailInput")))
        email->setProperty("text", QStringLiteral("demo@velmora.test"));
    if (auto *password = window->findChild<QObject *>(QStringLiteral("passwordInput")))
        password->setProperty("text", QStringLiteral("not-the-password"));
    startDetached(account.loginWithEmail(QStringLiteral("demo@velmora.test"), QStringLiteral("not-the-password")),
                  QStringLiteral("Sign-in"));
    // The refusal is pictured once an error is set and the service call is no longer busy.
    const bool refused = waitFor([&] { return account.error().has_value() && !account.busy(); });
    QTest::qWait(500);
    shot("profile-error", refused);

    startDetached(account.loginWithEmail(QStringLiteral("demo@velmora.test"), QStringLiteral("demo-password")),
                  QStringLiteral("Sign-in"));
    const bool again = waitFor([&] { return account.signedIn() && controller.activeProfile().has_value(); });
    // 520 wide is under the 900 the shot checks, so the narrow profile layout is pictured only if
    // the resize took effect.
    window->resize(520, 900);
    QTest::qWait(900);
    shot("profile-narrow", again && window->width() < 900);

    // The update offer, as the shell shows it after its first frame.
    window->setGeometry(40, 40, 1180, 760);
    if (shell)
        shell->setProperty("selectedIndex", 0);
    // With windows_url null the offer falls back to the default download address.
    devPost(QStringLiteral("/_dev/version"),
            R"({"build":41,"version":"1.6.0","notes":"Быстрее подключение на слабых сетях.\nНовый экран профиля и вход через сайт.\nИсправлены редкие разрывы туннеля после сна.","windows_url":null})");
    ServiceSettings updateSettings = settings;
    // Like the integration test, the update check goes to localhost on the TLS port and trusts the
    // certificate made above as its CA.
    updateSettings.testVersionUrl = QStringLiteral("https://localhost:%1/v1/app/version").arg(dev.tlsPort);
    updateSettings.testCaFile = tlsDir.filePath(QStringLiteral("cert.pem"));
    root->setUpdates(std::make_unique<UpdateOffer>(std::make_unique<UpdateService>(updateSettings, launcher)));
    root->updates()->maybeOffer();
    // The dialog is pictured once the offer reports pending, after the HTTPS answer has arrived.
    const bool offered = waitFor([&] { return root->updates()->pending(); });
    QTest::qWait(700);
    shot("update-dialog", offered);
    root->updates()->later();

    // Any state not reached or picture not written makes the exit status 1.
    return failures == 0 ? 0 : 1;
}
