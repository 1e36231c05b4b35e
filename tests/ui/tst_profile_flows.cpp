// The profile screen driven end to end: the real window over the real account service,
// talking to the stand-in service, with a fake engine. Clicks and keys go to the window;
// the stand-in's pages play the browser and the bot that confirm a code.
#include <memory>

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include "account_test_support.h"
#include "controller_fakes.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"
#include "services/update_service.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"
#include "ui/site_links.h"
#include "ui/update_offer.h"
#include "velmora_vpn_app.h"

using namespace std::chrono_literals;

// Slots run in declaration order and share one window, one account and one launcher, so each
// assumes the state its predecessor left: openTheProfileScreen leaves the profile screen open, and
// signOutIfNeeded resets the sign-in before the link slots. downloadChoice builds its own offer
// and launcher and does not touch the window.
class TestProfileFlows : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    DevServiceProcess m_dev;
    // Records each URL the client asks to open instead of opening it; the same instance goes to
    // the account service, the site links and the update offer.
    std::shared_ptr<RecordingLauncher> m_launcher = std::make_shared<RecordingLauncher>();
    std::unique_ptr<VelmoraVpnApp> m_root;
    std::unique_ptr<QQmlApplicationEngine> m_qml;
    QQuickWindow *m_window = nullptr;
    // Kept after initTestCase so downloadChoice can build its own UpdateService with the same
    // addresses.
    ServiceSettings m_settings;

    AccountService &account() { return *m_root->account(); }

    QUrl devUrl(const QString &pathAndQuery) const
    {
        // Plain http on the API port; pathAndQuery must begin with a slash.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_dev.apiPort).arg(pathAndQuery));
    }

    QQuickItem *item(const char *name) const
    {
        // Searches QObject children by name and returns the first match, or null when there is
        // none.
        return m_window->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

    QString textOf(const char *name) const
    {
        QQuickItem *found = item(name);
        // A missing item yields a marker naming it, so a failed QCOMPARE shows which item was
        // absent instead of an empty string.
        return found ? found->property("text").toString() : QStringLiteral("<%1 missing>").arg(QLatin1String(name));
    }

    bool shown(const char *name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    // Brings an item of the profile screen into view and clicks its middle.
    void click(const char *name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, name);
        // Waits for enabled as well as visible, since buttons can be disabled while the account is
        // busy.
        QTRY_VERIFY2(target->isVisible() && target->isEnabled(), name);
        // Only items inside the profile's flickable are scrolled; anything else is clicked where
        // it stands.
        if (QQuickItem *flick = item("profileScroll"); flick && flick->isAncestorOf(target)) {
            const QPointF middle = target->mapToItem(flick, QPointF(target->width() / 2, target->height() / 2));
            // Within 20 px of either edge, or outside, the item's middle is brought to the centre.
            // Example: height 600, contentHeight 1500, contentY 0, middle.y 700 gives y = 0 + 700
            // - 300 = 400 within [0, 900], so the middle lands at 300.
            if (middle.y() < 20 || middle.y() > flick->height() - 20) {
                const double maxY = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
                const double y = flick->property("contentY").toDouble() + middle.y() - flick->height() / 2;
                flick->setProperty("contentY", std::clamp(y, 0.0, maxY));
            }
        }
        // Mapped after the scroll, so the click point reflects the new content position.
        const QPointF point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, point.toPoint());
    }

    // Clicks into a field of the card and types into it.
    void type(const char *field, const QString &text)
    {
        click(field);
        QQuickItem *input = item(field);
        // Key clicks go to whatever holds focus in the window, so typing waits for the field to
        // take it.
        QTRY_VERIFY2(input->hasActiveFocus(), field);
        // Cleared first so earlier content is not kept; each character is sent through toLatin1,
        // so the typed text must be Latin-1.
        input->setProperty("text", QString());
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
        // Confirms the field holds exactly the text typed.
        QCOMPARE(input->property("text").toString(), text);
    }

    void signOutIfNeeded()
    {
        // Does nothing when signed out, so a slot can call it from either state.
        if (!account().signedIn())
            return;
        click("signOut");
        // Waits for not busy too, so the next click does not find the buttons disabled.
        QTRY_VERIFY_WITH_TIMEOUT(!account().signedIn() && !account().busy(), 15000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        // The generated certificate and key are handed to the dev service, and the same
        // certificate is given to the client as testCaFile for the TLS version check.
        QVERIFY(makeLocalhostCertificate(m_dir.path()));
        QVERIFY2(m_dev.start({QStringLiteral("--cert"), cert, QStringLiteral("--key"), key}), qPrintable(m_dev.failure));
        // A newer build is published before the client starts.
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/version")),
                             R"({"build":33,"version":"1.6.0","notes":"Быстрее <b>подключение</b>","windows_url":null})")
                     .status,
                 200);

        ServiceSettings settings = ServiceSettings::defaults();
        settings.serviceHost = QStringLiteral("127.0.0.1");
        settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
        settings.testApiPort = m_dev.apiPort;
        // Only the version check goes over TLS, on the dev service's TLS port; the API stays on
        // plain http.
        settings.testVersionUrl = QStringLiteral("https://localhost:%1/v1/app/version").arg(m_dev.tlsPort);
        settings.testCaFile = cert;
        m_settings = settings;

        AccountServiceTimings timings;
        // A 100 ms poll lets a confirmed or expired link code be noticed well inside the test
        // timeouts.
        timings.pollInterval = 100ms;
        m_root = std::make_unique<VelmoraVpnApp>(
            makeMemoryPreferencesStore(),
            [&](PreferencesStore &store) {
                return std::make_unique<VpnController>(std::make_unique<FakeEngine>(), store, settings,
                                                       std::make_unique<FakeProbe>());
            },
            [&](PreferencesStore &store) {
                return makeHttpAccountService(store, std::make_shared<FakeResolver>(),
                                              std::make_shared<FakeProtection>(), m_launcher, settings, timings);
            },
            0ms);
        // Links and updates share m_launcher, so openings from either show up in
        // m_launcher->opened.
        m_root->setLinks(std::make_unique<SiteLinks>(m_launcher, settings));
        m_root->setUpdates(std::make_unique<UpdateOffer>(std::make_unique<UpdateService>(settings, m_launcher)));

        registerThemeFonts();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_qml = std::make_unique<QQmlApplicationEngine>();
        m_qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_qml->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(m_root.get())}});
        m_qml->load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Ui/Main.qml")));
        QVERIFY(!m_qml->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_qml->rootObjects().first());
        QVERIFY(m_window);
        m_window->setGeometry(0, 0, 1180, 900);
        m_window->show();
        // Activated so keyboard events such as Escape and Return reach the window.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // Every slot assumes boot has finished.
        QTRY_VERIFY_WITH_TIMEOUT(m_root->booted(), 15000);
    }

    void cleanupTestCase()
    {
        // The engine goes first because it still refers to the app through its "app" property.
        m_qml.reset();
        m_root.reset();
    }

    // After the shell's first frame the newer build is offered once; Esc answers "Позже".
    void updateOfferedAndDeclined()
    {
        UpdateOffer &offer = *m_root->updates();
        // The offer appears by itself after boot, with no call from the test.
        QTRY_VERIFY_WITH_TIMEOUT(offer.pending(), 15000);
        QTRY_VERIFY(shown("updateText"));
        QCOMPARE(textOf("updateText"), QStringLiteral("Версия 1.6.0 (build 33).\nБыстрее <b>подключение</b>"));
        // Focus starts on the later button, so Escape answers it.
        QTRY_VERIFY(item("updateLater")->hasActiveFocus());
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!offer.pending());
        QTRY_VERIFY(!shown("updateText"));
        // Declining opens nothing.
        QVERIFY(m_launcher->opened.isEmpty());
        // Once per run: asking again checks nothing.
        offer.maybeOffer();
        // Waits 300 ms so a late second offer would have time to appear.
        QTest::qWait(300);
        QVERIFY(!offer.pending());
    }

    // "Скачать" opens only an https download; one that no browser took comes back in
    // the dialog as an address to copy.
    void downloadChoice_data()
    {
        // url is what the service publishes, browserAnswers what the launcher reports, opened
        // whether the launcher should receive the URL, and unopened the address the offer should
        // hand back.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("browserAnswers");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("unopened");
        QTest::newRow("opened") << "https://127.0.0.1/dl/setup.exe" << true << true << "";
        QTest::newRow("no browser") << "https://127.0.0.1/dl/setup.exe" << false << true
                                    << "https://127.0.0.1/dl/setup.exe";
        QTest::newRow("file path refused") << "file:///C:/Windows/System32/calc.exe" << true << false << "";
        QTest::newRow("share refused") << "\\\\server\\share\\setup.exe" << true << false << "";
    }
    void downloadChoice()
    {
        QFETCH(QString, url);
        QFETCH(bool, browserAnswers);
        QFETCH(bool, opened);
        QFETCH(QString, unopened);
        // Each row publishes build 40 with its own URL, and a fresh offer and launcher are built,
        // so neither the once-per-run rule nor earlier openings affect the row.
        const nlohmann::json answer{{"build", 40}, {"version", "1.6.0"}, {"windows_url", url.toStdString()}};
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/version")), QByteArray::fromStdString(answer.dump()))
                     .status,
                 200);
        auto launcher = std::make_shared<RecordingLauncher>();
        launcher->answer = browserAnswers;
        UpdateOffer offer(std::make_unique<UpdateService>(m_settings, launcher));
        offer.maybeOffer();
        QTRY_VERIFY_WITH_TIMEOUT(offer.pending(), 15000);
        offer.download();
        // Right after download, either the offer is closed or the row expects an address left to
        // copy.
        QVERIFY(!offer.pending() || !unopened.isEmpty());
        if (opened)
            QTRY_COMPARE(launcher->opened, QList<QUrl>{QUrl(url)});
        QTRY_COMPARE(offer.unopened(), unopened);
        // The offer stays pending exactly when an address is left to copy.
        QCOMPARE(offer.pending(), !unopened.isEmpty());
        if (!opened) {
            // For refused rows, 200 ms more shows that no late opening happens either.
            QTest::qWait(200);
            QVERIFY(launcher->opened.isEmpty());
        }
    }

    void openTheProfileScreen()
    {
        // Later slots assume the profile screen stays open from here on.
        click("navProfile");
        QTRY_VERIFY(shown("accountCard"));
        QVERIFY(shown("signedOutBody"));
        QVERIFY(!shown("siteLinksCard"));
        // The signed-out VPN card shows the sign-in hint.
        QCOMPARE(textOf("vpnEmptyText"), QStringLiteral("Войди — после оплаты VPN подтянется сам."));
    }

    // Register a new account; the typed password is forgotten once signed in.
    void registerAndSignOut()
    {
        type("emailInput", QStringLiteral("new@velmora.test"));
        type("passwordInput", QStringLiteral("secret-pass"));
        click("register");
        QTRY_VERIFY_WITH_TIMEOUT(account().signedIn(), 15000);
        QTRY_VERIFY(shown("signedInBody"));
        QCOMPARE(textOf("accountLabel"), QStringLiteral("new@velmora.test"));
        QVERIFY(shown("siteLinksCard"));
        // After sign-in the password field is emptied while the email field keeps its text.
        QCOMPARE(textOf("passwordInput"), QString());
        QCOMPARE(textOf("emailInput"), QStringLiteral("new@velmora.test"));

        click("signOut");
        QTRY_VERIFY_WITH_TIMEOUT(!account().signedIn(), 15000);
        QTRY_VERIFY(shown("signedOutBody"));
        QCOMPARE(textOf("passwordInput"), QString());
        QVERIFY(!shown("siteLinksCard"));
    }

    // A wrong password shows the service's answer; the right one, entered with Enter,
    // signs in and gives the home screen the VPN profile.
    void signInWrongThenRight()
    {
        type("emailInput", QStringLiteral("demo@velmora.test"));
        type("passwordInput", QStringLiteral("wrong-password"));
        // The error text comes from the service's answer to the wrong password.
        click("signIn");
        QTRY_COMPARE_WITH_TIMEOUT(textOf("accountError"), QStringLiteral("Неверный email или пароль."), 15000);
        QVERIFY(shown("accountError"));
        QVERIFY(!account().signedIn());

        type("passwordInput", QStringLiteral("demo-password"));
        // Return submits from the password field, which still holds focus after typing.
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(account().signedIn(), 15000);
        QTRY_VERIFY(!shown("accountError"));
        QCOMPARE(textOf("passwordInput"), QString());
        // The VPN profile reaches the controller only after the sign-in, so it is polled
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(m_root->controller()->activeProfile().has_value(), 15000);
        QTRY_VERIFY(shown("vpnProfileName"));
        QVERIFY(shown("profileLiveStats"));
        // Leaves the account signed out for linkSignIn.
        signOutIfNeeded();
    }

    // The web and Telegram sign-ins: the code is shown, the stand-in's page confirms it.
    void linkSignIn_data()
    {
        QTest::addColumn<QString>("button");
        // CODE is replaced by the code the account receives.
        QTest::addColumn<QString>("page");  // the stand-in's confirming page, CODE replaced
        QTest::addColumn<QString>("again");  // the pressed button's text while pending
        QTest::newRow("web") << "webSignIn" << "/?app_code=CODE" << "Открыть сайт снова";
        QTest::newRow("Telegram") << "telegramSignIn" << "/tg?start=CODE" << "Открыть снова";
    }
    void linkSignIn()
    {
        QFETCH(QString, button);
        QFETCH(QString, page);
        QFETCH(QString, again);
        signOutIfNeeded();
        // Emptied so the comparison below sees only this sign-in's opening.
        m_launcher->opened.clear();
        click(button.toLatin1().constData());
        // Waits until the code exists and the start request has finished.
        QTRY_VERIFY_WITH_TIMEOUT(account().linkCode().has_value() && !account().busy(), 15000);
        const QString code = *account().linkCode();
        QTRY_COMPARE(textOf("linkCode"), QStringLiteral("Код: ") + code);
        QCOMPARE(textOf(button.toLatin1().constData()), again);
        QVERIFY(shown("cancelLink"));
        // Built from the row's page with the real code; it must equal both what the launcher
        // opened and the address shown for copying.
        const QUrl confirm = devUrl(QString(page).replace(QLatin1String("CODE"), code));
        QCOMPARE(m_launcher->opened, QList<QUrl>{confirm});
        QCOMPARE(textOf("linkAddress"), confirm.toString());

        // Fetching the page confirms the code on the dev service; the account's poll then
        // completes the sign-in.
        QCOMPARE(httpRequest("GET", confirm).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(account().signedIn(), 15000);
        QTRY_VERIFY(shown("signedInBody"));
        QCOMPARE(textOf("accountLabel"), QStringLiteral("demo@velmora.test"));
        QTRY_VERIFY_WITH_TIMEOUT(shown("vpnProfileName"), 15000);
    }

    // A code that the service lets expire ends the wait with the message; "Отмена" ends
    // it at once and leaves no message.
    void expiryAndCancel()
    {
        signOutIfNeeded();
        click("telegramSignIn");
        QTRY_VERIFY_WITH_TIMEOUT(account().linkCode().has_value() && !account().busy(), 15000);
        const QString code = *account().linkCode();
        // The dev service expires the code; the client learns it on its next poll.
        QCOMPARE(httpRequest("POST", devUrl(QStringLiteral("/_dev/expire?code=") + code)).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(textOf("accountError"), QStringLiteral("Код истёк — нажми вход ещё раз"), 15000);
        QTRY_VERIFY(!shown("linkCode"));
        QVERIFY(!shown("cancelLink"));
        QCOMPARE(textOf("telegramSignIn"), QStringLiteral("Войти через Telegram"));

        // Starting a new link sign-in clears the expiry error left by the previous one.
        click("webSignIn");
        QTRY_VERIFY_WITH_TIMEOUT(account().linkCode().has_value() && !account().busy(), 15000);
        QTRY_VERIFY(shown("linkCode"));
        QVERIFY(!shown("accountError"));
        // Cancelled while waiting, with nothing confirmed on the service.
        click("cancelLink");
        QTRY_VERIFY(!account().linkCode().has_value());
        QTRY_VERIFY(!shown("linkCode"));
        QVERIFY(!shown("waitHint"));
        QVERIFY(!shown("accountError"));
        QCOMPARE(textOf("webSignIn"), QStringLiteral("Войти через сайт"));
        // Cancelling must not sign in.
        QVERIFY(!account().signedIn());
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Set before the tests run, so locale-dependent formatting in the window is the same on every
    // machine.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TestProfileFlows test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_profile_flows.moc"
