// The account user record: reading the service's user object and the display texts.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "models/account_user.h"
#include "models/errors.h"
#include "test_support.h"

using Json = nlohmann::ordered_json;

// Checks how AccountUser::fromJson reads the service's user object and how the record turns it
// into display texts. Data-driven slots pair each JSON input with the expected label, plan,
// subscription, traffic and expiry texts. Other slots read raw fields, expect a FormatError that
// names the offending member, and decide what the record hands to the VPN side from its active,
// ready and exhausted flags. The time zone is pinned once in initTestCase, before any label is
// compared, because expiry texts are local times.
class TestAccountUser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Labels are in the local time zone: pin it so the results do not depend on the
        // machine: UTC+3, no daylight saving.
        qputenv("TZ", "MSK-3");  // POSIX form: needs no time zone database
        // tzset makes the C library re-read TZ; without it, a zone cached earlier in the process
        // could still format the expiry labels.
        tzset();
    }

    // Each row gives a user object and the five texts expected from it. The rows also pin edge
    // cases: ids with fractions are truncated rather than refused, a plan without a known title is
    // shown as given, and remaining traffic is rounded to one decimal, so 12.34 becomes ~12.3 and
    // -0.26 becomes ~-0.3.
    void labels_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QString>("traffic");  // "-" for none
        QTest::addColumn<QString>("expires");  // "-" for none

        // With no plan the title is a dash, and with no active subscription the label is the
        // pay-on-site text, with neither traffic nor expiry.
        QTest::newRow("only id") << "{\"id\":7}" << "Аккаунт #7" << "—"
                                 << "Подписки нет — оплати на сайте" << "-" << "-";
        QTest::newRow("telegram id") << "{\"id\":1,\"tg_id\":123,\"email\":null,\"username\":\"\"}" << "TG #123" << "—"
                                     << "Подписки нет — оплати на сайте" << "-" << "-";
        // The empty email is skipped and the username wins over display_name, while in the next
        // row display_name wins over tg_id.
        QTest::newRow("empty email, username") << "{\"id\":1,\"email\":\"\",\"username\":\"neo\",\"display_name\":\"N\"}" << "@neo" << "—"
                                               << "Подписки нет — оплати на сайте" << "-" << "-";
        QTest::newRow("display name") << "{\"id\":1,\"display_name\":\"Нео\",\"tg_id\":5}" << "Нео" << "—"
                                      << "Подписки нет — оплати на сайте" << "-" << "-";
        QTest::newRow("fractional ids truncate") << "{\"id\":-7.9,\"tg_id\":3.99}" << "TG #3" << "—"
                                                 << "Подписки нет — оплати на сайте" << "-" << "-";
        QTest::newRow("active m3, no expiry") << "{\"id\":1,\"email\":\"a@b\",\"subscription\":{\"active\":true,\"plan\":\"m3\"}}"
                                              << "a@b" << "3 месяца" << "Подписка: 3 месяца" << "-" << "-";
        QTest::newRow("active, empty plan, expiry") << "{\"id\":1,\"subscription\":{\"active\":true,\"plan\":\"\",\"expires_at\":1772690820.4}}"
                                                    << "Аккаунт #1" << "—" << "Подписка: — · до 05.03.2026 09:07" << "-" << "05.03.2026 09:07";
        QTest::newRow("unknown plan shown as is") << "{\"id\":1,\"subscription\":{\"active\":true,\"plan\":\"Life\"}}"
                                                  << "Аккаунт #1" << "Life" << "Подписка: Life" << "-" << "-";
        // 59.9995 s rounded to whole milliseconds is 60.000 s, which is 00:01 UTC and so 03:01 in
        // the pinned zone; truncating would give 03:00. An inactive subscription still yields an
        // expiry label.
        QTest::newRow("expiry rounds half away from zero") << "{\"id\":1,\"subscription\":{\"active\":false,\"expires_at\":59.9995}}"
                                                           << "Аккаунт #1" << "—" << "Подписки нет — оплати на сайте" << "-" << "01.01.1970 03:01";
        QTest::newRow("traffic") << "{\"id\":1,\"subscription\":{\"active\":true,\"plan\":\"life\"},\"traffic\":{\"remaining_gb\":12.34,\"extra_gb\":0}}"
                                 << "Аккаунт #1" << "Навсегда" << "Подписка: Навсегда" << "Трафик: ~12.3 ГБ" << "-";
        QTest::newRow("traffic with extra") << "{\"id\":1,\"subscription\":{\"active\":true},\"traffic\":{\"remaining_gb\":12.34,\"extra_gb\":5,\"included_gb\":null}}"
                                            << "Аккаунт #1" << "—" << "Подписка: —" << "Трафик: ~12.3 ГБ (вкл. доп.)" << "-";
        QTest::newRow("negative remaining") << "{\"id\":1,\"subscription\":{\"active\":true},\"traffic\":{\"remaining_gb\":-0.26}}"
                                            << "Аккаунт #1" << "—" << "Подписка: —" << "Трафик: ~-0.3 ГБ" << "-";
        // Exhaustion replaces the remaining figure, but only while the subscription is active, as
        // the next row shows.
        QTest::newRow("exhausted") << "{\"id\":1,\"subscription\":{\"active\":true},\"traffic\":{\"remaining_gb\":3,\"exhausted\":true}}"
                                   << "Аккаунт #1" << "—" << "Подписка: —" << "Трафик закончился" << "-";
        QTest::newRow("exhausted but inactive") << "{\"id\":1,\"subscription\":{\"active\":false},\"traffic\":{\"exhausted\":true}}"
                                                << "Аккаунт #1" << "—" << "Подписки нет — оплати на сайте" << "-" << "-";
        // The string "true" does not count as active, and a null traffic object is read as no
        // traffic at all.
        QTest::newRow("active given as a string") << "{\"id\":1,\"subscription\":{\"active\":\"true\"},\"vpn\":{\"ready\":1},\"traffic\":null}"
                                                  << "Аккаунт #1" << "—" << "Подписки нет — оплати на сайте" << "-" << "-";
    }
    void labels()
    {
        QFETCH(QString, json);
        QFETCH(QString, label);
        QFETCH(QString, plan);
        QFETCH(QString, subscription);
        QFETCH(QString, traffic);
        QFETCH(QString, expires);
        const AccountUser user = AccountUser::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(user.label(), label);
        QCOMPARE(user.planTitle(), plan);
        QCOMPARE(user.subscriptionLabel(), subscription);
        // value_or maps an absent label to "-", so an absent label and a present text compare in
        // one string column.
        QCOMPARE(user.trafficLabel().value_or(QStringLiteral("-")), traffic);
        QCOMPARE(user.expiresLabel().value_or(QStringLiteral("-")), expires);
    }

    void fields()
    {
        // The trial_used member, an array here, is not checked and does not stop the read.
        const AccountUser user = AccountUser::fromJson(Json::parse(
            "{\"id\":9,\"trial_used\":[1],\"subscription\":{\"active\":true,\"plan\":\"d7\",\"expires_at\":10},"
            "\"vpn\":{\"ready\":true,\"link\":\"hysteria2://x@h:5678\",\"note\":\"n\"},"
            "\"traffic\":{\"remaining_gb\":1.5,\"included_gb\":10,\"extra_gb\":2,\"exhausted\":false}}"));
        QCOMPARE(user.id, 9);
        QVERIFY(user.active && user.ready && !user.exhausted);
        QCOMPARE(user.plan, std::optional<QString>(QStringLiteral("d7")));
        QCOMPARE(user.link, std::optional<QString>(QStringLiteral("hysteria2://x@h:5678")));
        QCOMPARE(user.note, std::optional<QString>(QStringLiteral("n")));
        QCOMPARE(user.expiresAt, std::optional<double>(10));
        QCOMPARE(user.extraGb, std::optional<double>(2));
    }

    void rejected_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("member");
        QTest::newRow("id missing") << "{\"email\":\"a@b\"}" << "id";
        QTest::newRow("id a string") << "{\"id\":\"7\"}" << "id";
        QTest::newRow("id beyond 64 bits") << "{\"id\":1e30}" << "id";
        QTest::newRow("vpn an array") << "{\"id\":1,\"vpn\":[]}" << "vpn";
        // With id missing and subscription of the wrong type, the error names subscription, so
        // subscription is checked first.
        QTest::newRow("subscription checked before id") << "{\"subscription\":1}" << "subscription";
        QTest::newRow("tg_id a string") << "{\"id\":1,\"tg_id\":\"5\"}" << "tg_id";
        QTest::newRow("email a number") << "{\"id\":1,\"email\":5}" << "email";
        QTest::newRow("plan a number") << "{\"id\":1,\"subscription\":{\"plan\":3}}" << "plan";
        QTest::newRow("link an object") << "{\"id\":1,\"vpn\":{\"link\":{}}}" << "link";
        QTest::newRow("expires_at a string") << "{\"id\":1,\"subscription\":{\"expires_at\":\"soon\"}}" << "expires_at";
        QTest::newRow("included_gb a string") << "{\"id\":1,\"traffic\":{\"included_gb\":\"10\"}}" << "included_gb";
    }
    void rejected()
    {
        QFETCH(QString, json);
        QFETCH(QString, member);
        const auto failure = thrownDescription<FormatError>(
            [&] { AccountUser::fromJson(Json::parse(json.toStdString())); });
        QVERIFY(failure);
        // The member is matched together with its quotes so that "id" is not found inside "tg_id".
        // QVERIFY2 prints the whole failure text when the match fails.
        QVERIFY2(failure->contains(QLatin1Char('"') + member + QLatin1Char('"')), qPrintable(*failure));
    }

    // What the account hands to the VPN side.
    void vpnLink_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("exhausted");
        QTest::addColumn<bool>("linkGiven");  // the link handed on
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("reason");
        // In these rows the link is handed on whenever ready is set, and usable needs both active
        // and ready, even when traffic is exhausted. The reason is the traffic text whenever
        // exhausted is set, and otherwise the ended text, even for a usable link.
        const QString ended = QStringLiteral("Подписка закончилась");
        const QString traffic = QStringLiteral("Трафик закончился. Докупите ГБ в профиле на сайте или напишите в "
                                               "техподдержку @VelmoraVpn_Helper — вам выдадут доп. ГБ.");
        QTest::newRow("active, ready") << true << true << false << true << true << ended;
        QTest::newRow("inactive, ready") << false << true << false << true << false << ended;
        QTest::newRow("active, not ready") << true << false << false << false << false << ended;
        QTest::newRow("exhausted, active") << true << true << true << true << true << traffic;
        QTest::newRow("exhausted, inactive") << false << false << true << false << false << traffic;
    }
    void vpnLink()
    {
        QFETCH(bool, active);
        QFETCH(bool, ready);
        QFETCH(bool, exhausted);
        QFETCH(bool, linkGiven);
        QFETCH(bool, usable);
        QFETCH(QString, reason);
        // The record is built directly, without JSON, so only the three flags and the link decide
        // the result.
        AccountUser user;
        user.active = active;
        user.ready = ready;
        user.exhausted = exhausted;
        user.link = QStringLiteral("hysteria2://s@198.51.100.7:5678#V");
        const AccountVpnLink vpn = user.vpnLink();
        QCOMPARE(vpn.link, linkGiven ? user.link : std::nullopt);
        QCOMPARE(vpn.usable, usable);
        QCOMPARE(vpn.reason, reason);
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAccountUser)
#include "tst_account_user.moc"
