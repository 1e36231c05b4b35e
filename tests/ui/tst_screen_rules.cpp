// The rules the desktop screens decide in C++: the home screen's texts and looks, the
// layout breakpoint, the window's first placement and the service links.
#include <QtTest>

#include "services/service_settings.h"
#include <QDateTime>

#include <nlohmann/json.hpp>

#include "ui/account_card_model.h"
#include "ui/home_view_model.h"
#include "ui/profile_view_model.h"
#include "ui/update_offer.h"
#include "ui/site_links.h"
#include "ui/ui_rules.h"
#include "platform/url_launcher.h"
#include "ui/window_controls.h"

using Facts = HomeViewModel::Facts;

namespace {

// The sub-line expected when the traffic has run out and the subscription is still active.
const QString kTraffic = QStringLiteral(
    "Трафик закончился. Докупите ГБ в профиле на сайте или напишите в техподдержку "
    "@VelmoraVpn_Helper — вам выдадут доп. ГБ.");

// Baseline facts of a signed-in, active account with profile "p1" over Hysteria2; each row changes
// only a few fields. The expiry string reappears in the idle sub-line key as "p1-1767225600.000".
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

// A user as the service would send it.
AccountUser userFrom(const char *json)
{
    // nlohmann's parse throws on malformed JSON, so every row's user text has to be valid.
    return AccountUser::fromJson(nlohmann::ordered_json::parse(json));
}

// The card's decisions as names and values, to compare with a row's expectations.
QVariantMap cardMap(const AccountCardModel::View &v)
{
    // Keys match the names used in the rows' expect maps; a row checks only the keys it lists, so
    // unlisted fields are not checked.
    return {{"signedIn", v.signedIn}, {"working", v.working}, {"headerIcon", v.headerIcon},
            {"label", v.label}, {"subscriptionLine", v.subscriptionLine},
            {"subscriptionActive", v.subscriptionActive}, {"expiryLine", v.expiryLine},
            {"trafficLine", v.trafficLine}, {"trafficExhausted", v.trafficExhausted},
            {"exhaustedNotice", v.exhaustedNotice}, {"vpnLine", v.vpnLine}, {"noteLine", v.noteLine},
            {"refreshText", v.refreshText}, {"refreshEnabled", v.refreshEnabled},
            {"signOutEnabled", v.signOutEnabled}, {"signInEnabled", v.signInEnabled},
            {"codeText", v.codeText}, {"waitHint", v.waitHint}, {"linkAddress", v.linkAddress},
            {"webButtonText", v.webButtonText}, {"telegramButtonText", v.telegramButtonText},
            {"cancelVisible", v.cancelVisible}, {"errorText", v.errorText}, {"kept", v.kept}};
}

// 2026-03-05 09:07:30 UTC as the card writes it in the local time zone.
const double kExpiresAt = 1772701650.0;
// Formatted in the machine's local time zone, so expected card lines follow the zone the test runs
// in rather than fixed text.
QString localExpiry()
{
    return QDateTime::fromMSecsSinceEpoch(qint64(kExpiresAt * 1000)).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

// Calls only static C++ rules and value types, with no window or service.
class TestScreenRules : public QObject {
    Q_OBJECT

private slots:
    void statusLine_data()
    {
        // Status and look are stored as int in the rows and cast back in the test.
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
        // The "late" message is expected to be ignored: a timeout always shows its fixed line.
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
        // An empty row message leaves statusMessage at its default, so the rows also cover the
        // case of no message.
        if (!message.isEmpty())
            f.statusMessage = message;
        QCOMPARE(HomeViewModel::statusLine(f), line);
        QCOMPARE(HomeViewModel::statusWarning(f.status), warning);
        QCOMPARE(int(HomeViewModel::buttonLook(f.status)), look);
        // The whole output stays reachable; the sub-line does not repeat it.
        QCOMPARE(HomeViewModel::statusDetails(f).isEmpty(), !message.contains('\n'));
        // On error the sub-line shows the protocol from signedIn(), not the message.
        if (f.status == VpnStatus::error)
            QCOMPARE(HomeViewModel::subLine(f), QStringLiteral("Hysteria2"));
    }

    void idleHintOrder_data()
    {
        // change is a set of tokens: "noUser+unreachable+noProfile" clears hasUser, sets
        // serviceUnreachable and clears hasProfile, while "noToken" only matches on its own.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no token") << "noToken" << "Войди в Профиль — VPN подтянется сам";
        QTest::newRow("token without user") << "noUser" << "Войди в Профиль — VPN подтянется сам";
        // The rows run from highest priority down: missing sign-in, then an inactive subscription,
        // exhausted traffic, a missing profile, a message, and only then the protocol.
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
        // With the status left as signedIn() sets it, the sub-line is expected to equal the idle
        // hint.
        QCOMPARE(HomeViewModel::idleHint(f), hint);
        QCOMPARE(HomeViewModel::subLine(f), hint);
    }

    void timerText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        // 3725999 ms is 3725 s once the fraction is dropped, which is 1 h 2 min 5 s; the rest of a
        // second is not rounded up.
        QTest::newRow("3725 s") << qint64(3725'999) << "01:02:05";
        // Hours keep counting past 24 and grow past two digits, and a negative duration shows
        // zero.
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
        // 61000 ms reads as one minute and one second.
        QCOMPARE(HomeViewModel::subLine(f), QStringLiteral("00:01:01"));
        QCOMPARE(HomeViewModel::subLineKey(f), QStringLiteral("00:01:01"));  // every second fades

        // While not connected the key is the profile id and expiry joined by a dash, so it ignores
        // the message and changes with a new expiry or profile.
        f.status = VpnStatus::disconnected;
        const QString key = HomeViewModel::subLineKey(f);
        QCOMPARE(key, QStringLiteral("p1-1767225600.000"));
        f.statusMessage = QStringLiteral("другая подсказка");
        QCOMPARE(HomeViewModel::subLineKey(f), key);  // the hint changes in place
        f.expiresAt = QStringLiteral("1800000000.000");
        QVERIFY(HomeViewModel::subLineKey(f) != key);
        f.hasProfile = false;
        // Without a profile "none" takes the id's place.
        QCOMPARE(HomeViewModel::subLineKey(f), QStringLiteral("none-1800000000.000"));
    }

    void bottomItem()
    {
        Facts f;
        // Default-constructed facts count as signed out.
        QCOMPARE(HomeViewModel::bottomHint(f), QStringLiteral("Открой вкладку «Профиль» и войди через сайт."));
        f = signedIn();
        f.hasProfile = false;
        QCOMPARE(HomeViewModel::bottomHint(f),
                 QStringLiteral("Один аккаунт — один VPN-профиль. После оплаты он появится здесь."));
        // Parts are joined with " · " and the last gets a "ping" prefix.
        QCOMPARE(HomeViewModel::stripDetails("Hysteria2", QStringLiteral("node.example"), "Онлайн", "42 ms"),
                 QStringLiteral("Hysteria2 · node.example · Онлайн · ping 42 ms"));
        // With no host and dash values the expected text has three parts, not four.
        QCOMPARE(HomeViewModel::stripDetails("VLESS", std::nullopt, "—", "—"), QStringLiteral("VLESS · — · ping —"));
    }

    void reachTone()
    {
        // Only online is good; timeout and unreachable warn; checking and idle stay neutral.
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::online), HomeViewModel::Good);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::timeout), HomeViewModel::Warning);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::unreachable), HomeViewModel::Warning);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::checking), HomeViewModel::Neutral);
        QCOMPARE(HomeViewModel::toneFor(ProtoReach::idle), HomeViewModel::Neutral);
    }

    void breakpoint()
    {
        // Width 900 is the first wide value, and 899.5 is not rounded up to it.
        QVERIFY(!UiRules::isWide(899));
        QVERIFY(!UiRules::isWide(899.5));
        QVERIFY(UiRules::isWide(900));
    }

    void firstPlacement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        // Centred in the area: (1920 - 1180) / 2 = 370 and (1040 - 760) / 2 = 140.
        QTest::newRow("room enough: centred") << QRect(0, 0, 1920, 1040) << QRect(370, 140, 1180, 760);
        // The height 760 does not fit 728, so it shrinks to 728 at y 0 while x stays centred at
        // (1366 - 1180) / 2 = 93.
        QTest::newRow("1366x768 work area: shrunk, title bar on screen")
            << QRect(0, 0, 1366, 728) << QRect(93, 0, 1180, 728);
        // Offsets are added to the area's negative origin: -1280 + 50 = -1230 and (984 - 760) / 2
        // = 112.
        QTest::newRow("second screen left of the first") << QRect(-1280, 0, 1280, 984)
                                                         << QRect(-1230, 112, 1180, 760);
        // Below the 420x640 minimum the window still takes the minimum, at the area's top-left,
        // even though it overflows the area.
        QTest::newRow("smaller than the minimum") << QRect(10, 20, 400, 600) << QRect(10, 20, 420, 640);
    }
    void firstPlacement()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        // The arguments are the available area, the preferred 1180x760 size and the 420x640
        // minimum.
        QCOMPARE(WindowControls::firstPlacement(available, QSize(1180, 760), QSize(420, 640)), placed);
    }

    // Which body, lines, buttons and enablement the account card shows in each state.
    void accountCard_data()
    {
        QTest::addColumn<QString>("user");  // JSON; empty: no user
        QTest::addColumn<int>("token");  // 0: none, 1: a token, 2: a stored token kept while the service is down
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<QString>("code");  // empty: no link sign-in pending
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QVariantMap>("expect");
        const QString bot = QStringLiteral("Открой бота и подтверди вход. Ждём…");
        const QString browser = QStringLiteral("Открыли браузер. Если уже был вход на сайте — подхватим сами. "
                                               "Иначе нажми Telegram на сайте. Ждём…");
        // A full user whose expiry is written with one decimal, 1772701650.0; the remaining 12.34
        // GB is expected as ~12.3.
        const QString full = QString::fromUtf8(
            "{\"id\":5,\"email\":\"a@b.test\",\"subscription\":{\"active\":true,\"plan\":\"m1\",\"expires_at\":%1},"
            "\"vpn\":{\"ready\":true,\"link\":\"hy2://x\",\"note\":\"n\"},\"traffic\":{\"remaining_gb\":12.34,\"extra_gb\":0,\"exhausted\":false}}")
                                 .arg(kExpiresAt, 0, 'f', 1);
        const QString expiry = localExpiry();

        // Signed out the card shows the lock icon, both link buttons and no code or error.
        QTest::newRow("signed out") << "" << 0 << false << false << "" << "" << ""
            << QVariantMap{{"signedIn", false}, {"working", false}, {"headerIcon", "lock"}, {"signInEnabled", true},
                           {"codeText", ""}, {"waitHint", ""}, {"cancelVisible", false},
                           {"webButtonText", "Войти через сайт"}, {"telegramButtonText", "Войти через Telegram"},
                           {"errorText", ""}};
        QTest::newRow("signed out, busy") << "" << 0 << true << false << "" << "" << ""
            << QVariantMap{{"signedIn", false}, {"working", true}, {"signInEnabled", false}, {"cancelVisible", false}};
        QTest::newRow("token without user") << "" << 1 << false << false << "" << "" << ""
            << QVariantMap{{"signedIn", false}, {"kept", false}, {"headerIcon", "lock"}, {"signInEnabled", true}};
        // A stored sign-in that the service could not confirm: kept, with a retry, and
        // no fresh sign-in form.
        QTest::newRow("kept while the service is down") << "" << 2 << false << false << "" << "" << "Сервер недоступен"
            << QVariantMap{{"signedIn", false}, {"kept", true}, {"signInEnabled", false}, {"refreshText", "Обновить"},
                           {"refreshEnabled", true}, {"signOutEnabled", true}, {"errorText", "Сервер недоступен"}};
        // While a Telegram code waits, only its button changes to reopen, and the address shown is
        // the row's tg link.
        QTest::newRow("Telegram pending") << "" << 0 << false << false << "K7Q2XZ" << "telegram" << ""
            << QVariantMap{{"codeText", "Код: K7Q2XZ"}, {"waitHint", bot}, {"webButtonText", "Войти через сайт"},
                           {"telegramButtonText", "Открыть снова"}, {"cancelVisible", true},
                           {"linkAddress", "tg://resolve?domain=bot&start=K7Q2XZ"}, {"signInEnabled", true}};
        QTest::newRow("web pending") << "" << 0 << false << false << "W1" << "web" << ""
            << QVariantMap{{"codeText", "Код: W1"}, {"waitHint", browser}, {"webButtonText", "Открыть сайт снова"},
                           {"telegramButtonText", "Войти через Telegram"}, {"cancelVisible", true}};
        // A new start while one is pending: the buttons wait, "Отмена" stays.
        QTest::newRow("web pending, busy") << "" << 0 << true << false << "W1" << "web" << ""
            << QVariantMap{{"signInEnabled", false}, {"cancelVisible", true}, {"working", true}};
        QTest::newRow("error of two lines") << "" << 0 << false << false << "" << "" << "Не удалось\nConnection refused"
            << QVariantMap{{"errorText", "Не удалось\nConnection refused"}, {"signedIn", false}};
        QTest::newRow("signed in") << full << 1 << false << false << "" << "" << ""
            << QVariantMap{{"signedIn", true}, {"headerIcon", "person"}, {"label", "a@b.test"},
                           {"subscriptionLine", "Подписка: 1 месяц · до " + expiry}, {"subscriptionActive", true},
                           {"expiryLine", "Действует до " + expiry}, {"trafficLine", "Трафик: ~12.3 ГБ"},
                           {"trafficExhausted", false}, {"exhaustedNotice", ""},
                           {"vpnLine", "VPN-профиль в приложении"}, {"noteLine", ""}, {"refreshText", "Обновить"},
                           {"refreshEnabled", true}, {"signOutEnabled", true}, {"codeText", ""}, {"working", false}};
        QTest::newRow("signed in, busy") << full << 1 << true << false << "" << "" << ""
            << QVariantMap{{"refreshEnabled", false}, {"signOutEnabled", false}, {"working", true}};
        QTest::newRow("signed in, refreshing") << full << 1 << false << true << "" << "" << ""
            << QVariantMap{{"refreshText", "Обновляю…"}, {"refreshEnabled", false}, {"signOutEnabled", true},
                           {"working", true}};
        // With no email or username the label falls back to the id; an inactive subscription hides
        // the expiry and traffic lines but still flags exhausted traffic.
        QTest::newRow("inactive") << "{\"id\":7,\"subscription\":{\"active\":false,\"expires_at\":1772701650},\"traffic\":{\"remaining_gb\":3,\"exhausted\":true}}"
                                  << 1 << false << false << "" << "" << ""
            << QVariantMap{{"label", "Аккаунт #7"}, {"subscriptionLine", "Подписки нет — оплати на сайте"},
                           {"subscriptionActive", false}, {"expiryLine", ""}, {"trafficLine", ""},
                           {"trafficExhausted", true}, {"exhaustedNotice", AccountUser::kTrafficExhaustedText}};
        // A username becomes the label with "@", and plan "d7" is named as seven days.
        QTest::newRow("exhausted") << "{\"id\":8,\"username\":\"ann\",\"subscription\":{\"active\":true,\"plan\":\"d7\"},\"traffic\":{\"remaining_gb\":0,\"exhausted\":true}}"
                                   << 1 << false << false << "" << "" << ""
            << QVariantMap{{"label", "@ann"}, {"subscriptionLine", "Подписка: 7 суток"}, {"expiryLine", ""},
                           {"trafficLine", "Трафик закончился"}, {"trafficExhausted", true},
                           {"exhaustedNotice", AccountUser::kTrafficExhaustedText}, {"vpnLine", ""}, {"noteLine", ""}};
        // A link that is not ready hides the VPN line and shows the note instead; a ready but
        // empty link in the next row does the same.
        QTest::newRow("link not ready, with a note") << "{\"id\":9,\"subscription\":{\"active\":true},\"vpn\":{\"ready\":false,\"link\":\"hy2://x\",\"note\":\"Готовим ключ\"}}"
                                   << 1 << false << false << "" << "" << ""
            << QVariantMap{{"vpnLine", ""}, {"noteLine", "Готовим ключ"}};
        QTest::newRow("ready with an empty link") << "{\"id\":9,\"subscription\":{\"active\":true},\"vpn\":{\"ready\":true,\"link\":\"\",\"note\":\"Скоро\"}}"
                                   << 1 << false << false << "" << "" << ""
            << QVariantMap{{"vpnLine", ""}, {"noteLine", "Скоро"}};
        // Any extra_gb adds the extra marker; 1.25 is expected as ~1.3.
        QTest::newRow("extra traffic") << "{\"id\":9,\"subscription\":{\"active\":true},\"traffic\":{\"remaining_gb\":1.25,\"extra_gb\":5}}"
                                   << 1 << false << false << "" << "" << ""
            << QVariantMap{{"trafficLine", "Трафик: ~1.3 ГБ (вкл. доп.)"}, {"trafficExhausted", false}};
    }
    void accountCard()
    {
        QFETCH(QString, user);
        QFETCH(int, token);
        QFETCH(bool, busy);
        QFETCH(bool, refreshing);
        QFETCH(QString, code);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QFETCH(QVariantMap, expect);
        AccountCardModel::Facts f;
        // Token code 2 counts as a token as well as marking the service unreachable.
        f.hasToken = token > 0;
        f.serviceUnreachable = token == 2;
        if (!user.isEmpty())
            f.user = userFrom(user.toUtf8().constData());
        f.busy = busy;
        f.refreshing = refreshing;
        if (!error.isEmpty())
            f.error = error;
        if (!code.isEmpty()) {
            f.linkCode = code;
            f.linkKind = kind;
            // The link address is built per kind: http to vpn.example for web, a tg link
            // otherwise.
            f.linkUrl = kind == QLatin1String("web") ? "http://vpn.example/?app_code=" + code
                                                     : "tg://resolve?domain=bot&start=" + code;
        }
        const QVariantMap shown = cardMap(AccountCardModel::view(f));
        // Checks only the keys the row expects; the contains check catches a key misspelled in a
        // row.
        for (auto it = expect.cbegin(); it != expect.cend(); ++it) {
            QVERIFY2(shown.contains(it.key()), qPrintable(it.key()));
            // Compares QVariants, and on mismatch names the key with the shown and expected values
            // as strings.
            QVERIFY2(shown.value(it.key()) == it.value(),
                     qPrintable(QStringLiteral("%1: %2 instead of %3")
                                    .arg(it.key(), shown.value(it.key()).toString(), it.value().toString())));
        }
    }

    // The VPN card of the profile screen and whether the site links card appears.
    void vpnCard_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("expires");  // empty: none
        QTest::addColumn<bool>("links");
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QString>("expiry");
        QTest::newRow("signed out") << false << false << false << "" << false
                                    << "Войди — после оплаты VPN подтянется сам." << "";
        QTest::newRow("token without user") << true << false << false << "" << false
                                            << "Войди — после оплаты VPN подтянется сам." << "";
        // Site links appear only once a user is known; the empty text names the service host.
        QTest::newRow("no subscription") << true << true << false << "" << true
                                         << "Нет активной подписки. Купи тариф на vpn.example." << "";
        // The expiry label comes out prefixed with "До".
        QTest::newRow("link on its way") << true << true << true << "05.03.2026 09:07" << true
                                         << "Подписка есть, ждём ссылку с сервера…" << "До 05.03.2026 09:07";
    }
    void vpnCard()
    {
        QFETCH(bool, token);
        QFETCH(bool, user);
        QFETCH(bool, active);
        QFETCH(QString, expires);
        QFETCH(bool, links);
        QFETCH(QString, empty);
        QFETCH(QString, expiry);
        ProfileViewModel::Facts f;
        f.hasToken = token;
        f.hasUser = user;
        f.active = active;
        if (!expires.isEmpty())
            f.expiresLabel = expires;
        f.serviceHost = QStringLiteral("vpn.example");
        QCOMPARE(ProfileViewModel::showSiteLinks(f), links);
        QCOMPARE(ProfileViewModel::emptyText(f), empty);
        QCOMPARE(ProfileViewModel::expiryLine(f), expiry);
    }

    void updateDialogText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("text");
        QTest::newRow("full") << "1.6.0" << qint64(40) << "Быстрее" << "Версия 1.6.0 (build 40).\nБыстрее";
        // An empty version leaves a double space, and empty notes still end the text with a
        // newline.
        QTest::newRow("no version") << "" << qint64(33) << "" << "Версия  (build 33).\n";
        // Notes are expected verbatim: markup and %1 are neither escaped nor substituted.
        QTest::newRow("notes that look like markup") << "2" << qint64(34) << "<b>x</b>\n%1"
                                                     << "Версия 2 (build 34).\n<b>x</b>\n%1";
    }
    void updateDialogText()
    {
        QFETCH(QString, version);
        QFETCH(qint64, build);
        QFETCH(QString, notes);
        QFETCH(QString, text);
        AppUpdateInfo info;
        info.version = version;
        info.build = build;
        info.notes = notes;
        QCOMPARE(UpdateOffer::dialogText(info), text);
    }

    void siteLinks_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("bot");
        QTest::addColumn<QString>("address");
        // Support and help map to the same page.
        QTest::newRow("site") << "site" << "" << "https://vpn.example";
        QTest::newRow("guides") << "guides" << "" << "https://vpn.example/#guide-pick";
        QTest::newRow("support") << "support" << "" << "https://vpn.example/support.html";
        QTest::newRow("help") << "help" << "" << "https://vpn.example/support.html";
        QTest::newRow("bot over https") << "bot" << "https://t.me/velmora_bot" << "https://t.me/velmora_bot";
        QTest::newRow("bot as tg link") << "bot" << "tg://resolve?domain=velmora_bot"
                                        << "tg://resolve?domain=velmora_bot";
        // A bot address is expected only as https or as a tg link; file paths, network shares and
        // plain http give no URL, as does an unknown page name.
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
        // Default-constructed, not ServiceSettings::defaults(), with only the host and bot address
        // set.
        ServiceSettings settings;
        settings.serviceHost = QStringLiteral("vpn.example");
        settings.telegramBotUrl = bot;
        const auto url = SiteLinks::urlFor(which, settings);
        // No URL is compared as an empty string, and a URL in its fully encoded form.
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), address);
    }

    void onlyHttpsLeavesTheClient()
    {
        // The second argument lets tg links through, while file and ms-settings stay refused even
        // with it; https without a host is refused.
        QVERIFY(UrlLauncher::isSafeToOpen(QUrl("https://vpn.example/x.exe"), false));
        QVERIFY(!UrlLauncher::isSafeToOpen(QUrl("tg://resolve?domain=x"), false));
        QVERIFY(UrlLauncher::isSafeToOpen(QUrl("tg://resolve?domain=x"), true));
        QVERIFY(!UrlLauncher::isSafeToOpen(QUrl("file:///etc/passwd"), true));
        QVERIFY(!UrlLauncher::isSafeToOpen(QUrl("ms-settings:network"), true));
        QVERIFY(!UrlLauncher::isSafeToOpen(QUrl("https:///no-host"), false));
    }
};

// No GUI application object is created: only the C++ rules and value types are called.
QTEST_GUILESS_MAIN(TestScreenRules)
#include "tst_screen_rules.moc"
