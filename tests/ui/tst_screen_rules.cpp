// The rules the desktop screens decide in C++: the home screen's texts and looks, the
// layout breakpoint, the window's first placement and the service links.
#include <QtTest>

#include "services/service_settings.h"
#include "ui/home_view_model.h"
#include "ui/site_links.h"
#include "ui/ui_rules.h"
#include "ui/window_controls.h"

using Facts = HomeViewModel::Facts;

namespace {

const QString kTraffic = QStringLiteral(
    "Трафик закончился. Докупите ГБ в профиле на сайте или напишите в техподдержку "
    "@VelmoraVpn_Helper — вам выдадут доп. ГБ.");

Facts signedIn()
{
    Facts f;
    f.hasToken = true;
    f.hasUser = true;
    f.active = true;
    f.hasProfile = true;
    f.profileId = QStringLiteral("p1");
    f.protocolLabel = QStringLiteral("Hysteria2");
    f.expiresAt = QStringLiteral("1767225600.000");
    return f;
}

} // namespace

class TestScreenRules : public QObject {
    Q_OBJECT

private slots:
    void statusLine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<int>("look");
        QTest::newRow("disconnected") << int(VpnStatus::disconnected) << "" << "Готов к подключению" << false
                                      << int(HomeViewModel::Idle);
        QTest::newRow("connecting") << int(VpnStatus::connecting) << "" << "Собираю туннель…" << false
                                    << int(HomeViewModel::Busy);
        QTest::newRow("connected") << int(VpnStatus::connected) << "" << "Ты в сети" << false
                                   << int(HomeViewModel::Live);
        QTest::newRow("timeout") << int(VpnStatus::timeout) << "late" << "Timeout" << true
                                 << int(HomeViewModel::Failed);
        QTest::newRow("error with message") << int(VpnStatus::error) << "Туннель упал (код 1)"
                                            << "Туннель упал (код 1)" << true << int(HomeViewModel::Failed);
        QTest::newRow("error without message") << int(VpnStatus::error) << "" << "Что-то сломалось" << true
                                               << int(HomeViewModel::Failed);
        // A tunnel drop carries the core's output: the line shows the first line only.
        QTest::newRow("error with a log") << int(VpnStatus::error)
                                          << "Туннель упал (код 1)\nFATAL start service\n" + QString(3000, 'x')
                                          << "Туннель упал (код 1)" << true << int(HomeViewModel::Failed);
    }
    void statusLine()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QFETCH(bool, warning);
        QFETCH(int, look);
        Facts f = signedIn();
        f.status = static_cast<VpnStatus>(status);
        if (!message.isEmpty())
            f.statusMessage = message;
        QCOMPARE(HomeViewModel::statusLine(f), line);
        QCOMPARE(HomeViewModel::statusWarning(f.status), warning);
        QCOMPARE(int(HomeViewModel::buttonLook(f.status)), look);
        // The whole output stays reachable; the sub-line does not repeat it.
        QCOMPARE(HomeViewModel::statusDetails(f).isEmpty(), !message.contains('\n'));
        if (f.status == VpnStatus::error)
            QCOMPARE(HomeViewModel::subLine(f), QStringLiteral("Hysteria2"));
    }

    void idleHintOrder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no token") << "noToken" << "Войди в Профиль — VPN подтянется сам";
        QTest::newRow("token without user") << "noUser" << "Войди в Профиль — VPN подтянется сам";
        QTest::newRow("inactive beats exhausted") << "inactive+exhausted"
                                                  << "Оплати тариф на сайте — профиль появится сам";
        QTest::newRow("exhausted beats a profile") << "exhausted" << kTraffic;
        QTest::newRow("no profile yet") << "noProfile" << "Ждём VPN-профиль с аккаунта…";
        QTest::newRow("a message") << "message" << "Подписка закончилась";
        QTest::newRow("else the protocol") << "" << "Hysteria2";
        // The service did not answer at start: the kept sign-in still counts.
        QTest::newRow("kept sign-in, service down") << "noUser+unreachable" << "Hysteria2";
        QTest::newRow("kept sign-in, no profile") << "noUser+unreachable+noProfile" << "Ждём VPN-профиль с аккаунта…";
    }
    void idleHintOrder()
    {
        QFETCH(QString, change);
        QFETCH(QString, hint);
        Facts f = signedIn();
        if (change == "noToken")
            f.hasToken = false;
        if (change.startsWith("noUser"))
            f.hasUser = false;
        if (change.contains("unreachable"))
            f.serviceUnreachable = true;
        if (change.startsWith("inactive"))
            f.active = false;
        if (change.contains("exhausted"))
            f.exhausted = true;
        if (change.endsWith("noProfile"))
            f.hasProfile = false;
        if (change == "message")
            f.statusMessage = QStringLiteral("Подписка закончилась");
        QCOMPARE(HomeViewModel::idleHint(f), hint);
        QCOMPARE(HomeViewModel::subLine(f), hint);
    }

    void timerText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("3725 s") << qint64(3725'999) << "01:02:05";
        QTest::newRow("36 h, not wrapped") << qint64(36) * 3600'000 << "36:00:00";
        QTest::newRow("100 h") << qint64(100) * 3600'000 << "100:00:00";
        QTest::newRow("clock set back") << qint64(-5'000) << "00:00:00";
    }
    void timerText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(HomeViewModel::timerText(ms), text);
    }

    void subLineIdentity()
    {
        Facts f = signedIn();
        f.status = VpnStatus::connected;
        f.elapsedMs = 61'000;
        QCOMPARE(HomeViewModel::subLine(f), QStringLiteral("00:01:01"));
        QCOMPARE(HomeViewModel::subLineKey(f), QStringLiteral("00:01:01"));  // every second fades

        f.status = VpnStatus::disconnected;
        const QString key = HomeViewModel::subLineKey(f);
        QCOMPARE(key, QStringLiteral("p1-1767225600.000"));
        f.statusMessage = QStringLiteral("другая подсказка");
        QCOMPARE(HomeViewModel::subLineKey(f), key);  // the hint changes in place
        f.expiresAt = QStringLiteral("1800000000.000");
        QVERIFY(HomeViewModel::subLineKey(f) != key);
        f.hasProfile = false;
        QCOMPARE(HomeViewModel::subLineKey(f), QStringLiteral("none-1800000000.000"));
    }

    void bottomItem()
    {
        Facts f;
        QCOMPARE(HomeViewModel::bottomHint(f), QStringLiteral("Открой вкладку «Профиль» и войди через сайт."));
        f = signedIn();
        f.hasProfile = false;
        QCOMPARE(HomeViewModel::bottomHint(f),
                 QStringLiteral("Один аккаунт — один VPN-профиль. После оплаты он появится здесь."));
        QCOMPARE(HomeViewModel::stripDetails("Hysteria2", QStringLiteral("node.example"), "Онлайн", "42 ms"),
                 QStringLiteral("Hysteria2 · node.example · Онлайн · ping 42 ms"));
        QCOMPARE(HomeViewModel::stripDetails("VLESS", std::nullopt, "—", "—"), QStringLiteral("VLESS · — · ping —"));
    }

    void reachTone()
    {
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::online), HomeViewModel::Good);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::timeout), HomeViewModel::Warning);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::unreachable), HomeViewModel::Warning);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::checking), HomeViewModel::Neutral);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::idle), HomeViewModel::Neutral);
    }

    void breakpoint()
    {
        QVERIFY(!UiRules::isWide(899));
        QVERIFY(!UiRules::isWide(899.5));
        QVERIFY(UiRules::isWide(900));
    }

    void firstPlacement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("room enough: centred") << QRect(0, 0, 1920, 1040) << QRect(370, 140, 1180, 760);
        QTest::newRow("1366x768 work area: shrunk, title bar on screen")
            << QRect(0, 0, 1366, 728) << QRect(93, 0, 1180, 728);
        QTest::newRow("second screen left of the first") << QRect(-1280, 0, 1280, 984)
                                                         << QRect(-1230, 112, 1180, 760);
        QTest::newRow("smaller than the minimum") << QRect(10, 20, 400, 600) << QRect(10, 20, 420, 640);
    }
    void firstPlacement()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        QCOMPARE(WindowControls::firstPlacement(available, QSize(1180, 760), QSize(420, 640)), placed);
    }

    void siteLinks_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("bot");
        QTest::addColumn<QString>("address");
        QTest::newRow("site") << "site" << "" << "https://vpn.example";
        QTest::newRow("guides") << "guides" << "" << "https://vpn.example/#guide-pick";
        QTest::newRow("support") << "support" << "" << "https://vpn.example/support.html";
        QTest::newRow("help") << "help" << "" << "https://vpn.example/support.html";
        QTest::newRow("bot over https") << "bot" << "https://t.me/velmora_bot" << "https://t.me/velmora_bot";
        QTest::newRow("bot as tg link") << "bot" << "tg://resolve?domain=velmora_bot"
                                        << "tg://resolve?domain=velmora_bot";
        QTest::newRow("bot as a file path: refused") << "bot" << "file:///C:/Windows/system32/calc.exe" << "";
        QTest::newRow("bot as a share: refused") << "bot" << "\\\\server\\share\\x.exe" << "";
        QTest::newRow("bot over http: refused") << "bot" << "http://t.me/velmora_bot" << "";
        QTest::newRow("unknown page") << "admin" << "" << "";
    }
    void siteLinks()
    {
        QFETCH(QString, which);
        QFETCH(QString, bot);
        QFETCH(QString, address);
        ServiceSettings settings;
        settings.serviceHost = QStringLiteral("vpn.example");
        settings.telegramBotUrl = bot;
        const auto url = SiteLinks::urlFor(which, settings);
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), address);
    }

    void onlyHttpsLeavesTheClient()
    {
        QVERIFY(SiteLinks::isSafeToOpen(QUrl("https://vpn.example/x.exe"), false));
        QVERIFY(!SiteLinks::isSafeToOpen(QUrl("tg://resolve?domain=x"), false));
        QVERIFY(SiteLinks::isSafeToOpen(QUrl("tg://resolve?domain=x"), true));
        QVERIFY(!SiteLinks::isSafeToOpen(QUrl("file:///etc/passwd"), true));
        QVERIFY(!SiteLinks::isSafeToOpen(QUrl("ms-settings:network"), true));
        QVERIFY(!SiteLinks::isSafeToOpen(QUrl("https:///no-host"), false));
    }
};

QTEST_GUILESS_MAIN(TestScreenRules)
#include "tst_screen_rules.moc"
