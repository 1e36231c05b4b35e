/*
 * Drives VpnController through a Harness over fakes: a store that counts writes, an engine whose
 * start and stop can be held, failed or made to exit by itself, and a probe whose calls can be
 * held and finished by hand. The tests cover how the stored profile list and active id are loaded,
 * backed up and upgraded, how imports replace profiles by URI or by server, how the account's link
 * is added and taken away, and the connect, disconnect and probe lifecycle with its timers and
 * labels. Each test builds its own Harness, loads the store, then awaits controller coroutines
 * with QCoro::waitFor, sometimes keeping a task pending while it changes the fakes.
 */
#include <QSignalSpy>
#include <QtTest>
#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include "controller_fakes.h"
#include "services/vpn_controller.h"

using Json = nlohmann::ordered_json;

namespace {

// Rows that expect an inserted obfs-password expect this value, so it has to equal the password in
// the settings given to the controller.
const QString kPassword = QStringLiteral("Qw8rKp1lCh2wCk8cQl4sTv");
// Expected message for an engine exit the controller did not ask for; %1 takes the exit code.
const QString kTunnelDrop = QStringLiteral("Туннель оборвался (код %1).");
// Expected status message when imported text holds no link the controller can read, both from
// importUri and from syncAccountVpnLink.
const QString kUnrecognised = QStringLiteral("Не распознал ссылку. Для Connect нужен hysteria2/hy2.");
// Expected status message when a connect is asked for with no profile loaded.
const QString kNoProfile = QStringLiteral("Нет VPN-профиля — войди в аккаунт");

// ordered_json keeps keys in insertion order, so each record is dumped with id, name, uri and
// protocol in this order.
Json record(const char *id, const char *name, const char *uri, const char *protocol)
{
    Json r = Json::object();
    r["id"] = id;
    r["name"] = name;
    r["uri"] = uri;
    r["protocol"] = protocol;
    return r;
}

// Compact dump, the form written under profiles_json.
QString text(const Json &json) { return QString::fromStdString(json.dump()); }

// QCoro's waitFor never returns for a task that throws: the failure is caught in here.
QCoro::Task<std::optional<QString>> formatErrorOf(QCoro::Task<std::optional<QString>> task)
{
    std::optional<QString> error;
    try {
        co_await std::move(task);
    } catch (const FormatError &e) {
        // Only FormatError is caught; any other exception still leaves the task and reaches
        // waitFor.
        error = QString::fromUtf8(e.what());
    }
    co_return error;
}

// One controller over fakes, with the schedule scaled down 100 times and a settable clock.
struct Harness {
    // Writes are counted in store.writes, which tests compare before and after a call to prove
    // nothing was written.
    CountingStore store;
    // Point into objects the controller owns after construction, so they stay valid only while c
    // lives.
    FakeEngine *engine = nullptr;
    FakeProbe *probe = nullptr;
    // Fixed start time that the controller reads through timing.now; tests move time only by
    // assigning this field.
    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
    std::unique_ptr<VpnController> c;

    explicit Harness(ServiceSettings settings = controllerTestSettings())
    {
        auto e = std::make_unique<FakeEngine>();
        auto p = std::make_unique<FakeProbe>();
        engine = e.get();
        probe = p.get();
        VpnControllerTiming timing;
        // With ticks of 10 ms, a settle delay of 20 ms and probing every 80 ms, QTRY macros and
        // short waits see the schedule run.
        timing.sessionTick = std::chrono::milliseconds(10);
        timing.settleDelay = std::chrono::milliseconds(20);
        timing.probeInterval = std::chrono::milliseconds(80);
        // The lambda captures this, which is why copying is deleted: a copy would read the old
        // object's clock.
        timing.now = [this] { return clock; };
        c = std::make_unique<VpnController>(std::move(e), store, std::move(settings), std::move(p), timing);
    }
    Harness(const Harness &) = delete;

    void load() { QCoro::waitFor(c->load()); }
    // Stores each URI as a record with ids s0, s1, … and the protocol name VpnProfile derives from
    // it, then loads them and resets the write count so tests count only their own writes.
    void loadWith(const QStringList &uris)
    {
        Json list = Json::array();
        int n = 0;
        for (const QString &uri : uris) {
            const std::string id = "s" + std::to_string(n++);
            const VpnProfile imported = VpnProfile::fromImport(uri).at(0);
            list.push_back(record(id.c_str(), "Stored", uri.toUtf8().constData(),
                                  protocolValueName(imported.protocol()).toUtf8().constData()));
        }
        store.values.insert(QStringLiteral("profiles_json"), text(list));
        load();
        store.writes = 0;
    }
    void connected()
    {
        // Waits for the whole connect task, settle delay and first probe included, and fails the
        // test unless the status ends as connected.
        QCoro::waitFor(c->connect());
        QCOMPARE(c->status(), VpnStatus::connected);
    }
    QStringList uris() const
    {
        QStringList out;
        for (const VpnProfile &p : c->profiles())
            out << p.uri();
        return out;
    }
    QStringList storedUris() const
    {
        QStringList out;
        // Parses the stored text rather than asking the controller, so it checks what was actually
        // written.
        const Json list = Json::parse(store.values.value(QStringLiteral("profiles_json")).toStdString());
        for (const Json &r : list)
            out << QString::fromStdString(r["uri"].get<std::string>());
        return out;
    }
};

} // namespace

class TestVpnController : public QObject {
    Q_OBJECT

private slots:
    // --- stored profiles -----------------------------------------------------------------

    void load_data()
    {
        // "<absent>" leaves the key out of the store entirely, as opposed to storing an empty
        // string; backup says whether the stored text must also be copied to profiles_json_backup.
        QTest::addColumn<QString>("stored");    // "<absent>": no key
        QTest::addColumn<QString>("activeId");  // empty: no key
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("activeName");
        QTest::addColumn<bool>("backup");

        const Json a = record("a", "Alpha", "vless://u@a.test:443#Alpha", "vless");
        const Json b = record("b", "Beta", "hysteria2://pw@b.test:443#Beta", "hysteria2");
        // A null name is read as the text null and kept, while a record whose name key is removed
        // is dropped and causes a backup.
        Json nullName = record("n", "x", "vless://u@n.test:443", "vless");
        nullName["name"] = nullptr;
        Json noName = record("x", "x", "vless://u@x.test:443", "vless");
        noName.erase("name");
        const QStringList none;

        QTest::newRow("absent") << QStringLiteral("<absent>") << QString() << none << QString() << false;
        QTest::newRow("empty") << QString() << QString() << none << QString() << false;
        QTest::newRow("first is active") << text(Json::array({a, b})) << QString() << QStringList{"Alpha", "Beta"}
                                         << QStringLiteral("Alpha") << false;
        QTest::newRow("stored active") << text(Json::array({a, b})) << QStringLiteral("b")
                                       << QStringList{"Alpha", "Beta"} << QStringLiteral("Beta") << false;
        // An active id that matches no record falls back to the first profile.
        QTest::newRow("unknown active id") << text(Json::array({a, b})) << QStringLiteral("zz")
                                           << QStringList{"Alpha", "Beta"} << QStringLiteral("Alpha") << false;
        QTest::newRow("null name") << text(Json::array({nullName})) << QString() << QStringList{"null"}
                                   << QStringLiteral("null") << false;
        QTest::newRow("record without name skipped") << text(Json::array({a, noName})) << QString()
                                                     << QStringList{"Alpha"} << QStringLiteral("Alpha") << true;
        QTest::newRow("non-objects skipped") << text(Json::array({a, 5, "b"})) << QString() << QStringList{"Alpha"}
                                             << QStringLiteral("Alpha") << true;
        // Text that is not JSON, or JSON that is not an array, gives an empty list and is backed
        // up.
        QTest::newRow("not JSON") << QStringLiteral("[{\"id\":") << QString() << none << QString() << true;
        QTest::newRow("not an array") << text(a) << QStringLiteral("a") << none << QString() << true;
    }
    void load()
    {
        QFETCH(QString, stored);
        QFETCH(QString, activeId);
        QFETCH(QStringList, names);
        QFETCH(QString, activeName);
        QFETCH(bool, backup);
        Harness h;
        if (stored != QLatin1String("<absent>"))
            h.store.values.insert(QStringLiteral("profiles_json"), stored);
        if (!activeId.isEmpty())
            h.store.values.insert(QStringLiteral("active_profile_id"), activeId);
        QSignalSpy spy(h.c.get(), &VpnController::changed);
        h.load();
        // Loading emits changed at least once, even when nothing is stored.
        QVERIFY(spy.count() >= 1);

        QStringList loaded;
        for (const VpnProfile &p : h.c->profiles())
            loaded << p.name();
        QCOMPARE(loaded, names);
        QCOMPARE(h.c->activeProfile() ? h.c->activeProfile()->name() : QString(), activeName);
        // Nothing is lost: what could not be read is kept as it was.
        QCOMPARE(h.store.values.value(QStringLiteral("profiles_json_backup")), backup ? stored : QString());
        // Loading never rewrites profiles_json in these rows, not even when records were skipped.
        QCOMPARE(h.store.values.value(QStringLiteral("profiles_json")), stored == "<absent>" ? QString() : stored);
    }

    void unreadableListSurvivesLaterWrites()
    {
        Harness h;
        // After an unreadable list, the first write replaces profiles_json with the new list but
        // must not overwrite the existing profiles_json_backup; the unreadable text goes to a key
        // with the profiles_json_backup_ prefix instead.
        h.store.values.insert(QStringLiteral("profiles_json"), QStringLiteral("{broken"));
        h.store.values.insert(QStringLiteral("profiles_json_backup"), QStringLiteral("[older]"));
        h.load();
        QVERIFY(h.c->profiles().empty());
        // importUri returns no value on success, hence the negation.
        QVERIFY(!QCoro::waitFor(h.c->importUri(QStringLiteral("vless://u@a.test:443#A"))));
        QCOMPARE(h.storedUris(), QStringList{"vless://u@a.test:443#A"});
        // Both the earlier backup and the new unreadable text are still there.
        QCOMPARE(h.store.values.value(QStringLiteral("profiles_json_backup")), QStringLiteral("[older]"));
        QStringList kept;
        // Collects every key carrying the suffixed backup prefix; exactly one is expected, holding
        // the unreadable text.
        for (auto it = h.store.values.cbegin(); it != h.store.values.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("profiles_json_backup_")))
                kept << it.value();
        }
        QCOMPARE(kept, QStringList{"{broken"});
    }

    void storedFormRoundTrips()
    {
        Harness h;
        h.load();
        // The names and keys here hold quotes, backslashes, a tab, a control character and
        // characters outside the basic plane, so storing must escape all of them and loading must
        // restore them exactly.
        const QString sub = QStringLiteral("vless://u@a.test:1#A\nhysteria2://pw@b.test:2#%22Q%22%5C%09%01%F0%9F%87%B3%F0%9F%87%B1");
        QVERIFY(!QCoro::waitFor(h.c->importUri(sub)));
        const QString wireGuard = QStringLiteral("[Interface]\nPrivateKey = k\\x\"y\nAddress = 10.0.0.2/32\n\n[Peer]\n"
                                                 "PublicKey = p\nEndpoint = 198.51.100.9:51820\n");
        QVERIFY(!QCoro::waitFor(h.c->importUri(wireGuard)));
        // New imports go in front, so after the WireGuard import the list is WireGuard, then the
        // two subscription profiles, with the hysteria2 one at index 2.
        QCOMPARE(h.c->profiles().size(), size_t(3));
        QCOMPARE(h.c->profiles()[2].name(), QStringLiteral("\"Q\"\\\t\x01\U0001F1F3\U0001F1F1"));
        // A second controller loads a copy of the same store; equal profiles and active profile
        // prove the stored form round-trips.
        Harness again;
        again.store.values = h.store.values;
        again.load();
        QCOMPARE(again.c->profiles(), h.c->profiles());
        QCOMPARE(again.c->activeProfile(), h.c->activeProfile());
        // The WireGuard profile, imported last and placed first, is active, and its id was
        // written.
        QCOMPARE(again.store.values.value(QStringLiteral("active_profile_id")), h.c->profiles().front().id());
    }

    void upgradeLegacyShareLinks_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");  // equal to stored: left alone
        QTest::addColumn<bool>("withPassword");
        const QString pw = kPassword;
        // Per these rows, a link on one of the legacy addresses with a port other than 443 has its
        // host moved to the service host. A link on the service host without obfs gains obfs, the
        // password and insecure=1, plus an sni only when none is present; an existing empty obfs
        // is filled in place and an existing insecure is kept. Other hosts and port 443 are left
        // alone.
        QTest::newRow("legacy node with obfs: host only")
            << QStringLiteral("hysteria2://pw@203.0.113.8:5678?obfs=salamander&obfs-password=old#Node")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678?obfs=salamander&obfs-password=old#Node") << true;
        QTest::newRow("legacy node at 443: left alone")
            << QStringLiteral("hysteria2://pw@203.0.113.8:443?obfs=salamander#Node")
            << QStringLiteral("hysteria2://pw@203.0.113.8:443?obfs=salamander#Node") << true;
        QTest::newRow("service host without obfs")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678?sni=a.test#Node")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678?sni=a.test&obfs=salamander&obfs-password=%1&insecure=1#Node").arg(pw)
            << true;
        QTest::newRow("no query at all")
            << QStringLiteral("hy2://pw@svc.example.test:5678#Node")
            << QStringLiteral("hy2://pw@svc.example.test:5678?obfs=salamander&obfs-password=%1&insecure=1&sni=decoy.example.test#Node").arg(pw)
            << true;
        QTest::newRow("empty obfs replaced in place")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678?obfs=&insecure=0#Node")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678?obfs=salamander&insecure=0&obfs-password=%1&sni=decoy.example.test#Node").arg(pw)
            << true;
        QTest::newRow("pinned node without obfs")
            << QStringLiteral("hysteria2://pw@203.0.113.7:5678#N")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678?obfs=salamander&obfs-password=%1&insecure=1&sni=decoy.example.test#N").arg(pw)
            << true;
        QTest::newRow("another host: left alone") << QStringLiteral("hysteria2://pw@other.test:5678#N")
                                                  << QStringLiteral("hysteria2://pw@other.test:5678#N") << true;
        // Without a configured password no parameters are added, but the host still moves.
        QTest::newRow("no password set: parameters kept")
            << QStringLiteral("hysteria2://pw@svc.example.test:5678#N") << QStringLiteral("hysteria2://pw@svc.example.test:5678#N")
            << false;
        QTest::newRow("no password set: host still moves")
            << QStringLiteral("hysteria2://pw@203.0.113.8:5678#N") << QStringLiteral("hysteria2://pw@svc.example.test:5678#N")
            << false;
    }
    void upgradeLegacyShareLinks()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(bool, withPassword);
        ServiceSettings settings = controllerTestSettings();
        if (!withPassword)
            settings.obfsPassword.clear();
        Harness h(settings);
        const Json other = record("o", "Other", "vless://u@o.test:443#Other", "vless");
        const Json legacy = record("old", "Node", stored.toUtf8().constData(), "hysteria2");
        h.store.values.insert(QStringLiteral("profiles_json"), text(Json::array({other, legacy})));
        h.store.values.insert(QStringLiteral("active_profile_id"), QStringLiteral("old"));
        h.load();

        // The other profile stays first and unchanged, and the upgraded link keeps the legacy
        // record's place.
        QCOMPARE(h.uris(), (QStringList{"vless://u@o.test:443#Other", expected}));
        QCOMPARE(h.c->activeProfile()->uri(), expected);
        // When nothing was upgraded, loading must cause no store write and keep the record's id.
        if (expected == stored) {
            QCOMPARE(h.store.writes, 0);
            QCOMPARE(h.c->activeProfile()->id(), QStringLiteral("old"));
        } else {
            // The upgraded profile is a new record that stays active, and both keys are stored.
            QVERIFY(h.c->activeProfile()->id() != QLatin1String("old"));
            QCOMPARE(h.store.values.value(QStringLiteral("active_profile_id")), h.c->activeProfile()->id());
            QCOMPARE(h.storedUris(), h.uris());
        }
    }

    void importUri_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected");
        const QString x = QStringLiteral("trojan://p@x.test:443#X");
        // An imported profile replaces a stored one with the same URI or the same host and port,
        // and the result goes to the front. An absent port matches 443 for vless and another
        // absent port for anytls; a different port is a different server. Within a subscription
        // lines keep their order, and a later line whose server matches an earlier one is dropped.
        QTest::newRow("same uri replaces") << QStringList{x, "vless://u@a.test:443#A"} << QStringLiteral("vless://u@a.test:443#A")
                                           << QStringList{"vless://u@a.test:443#A", x};
        QTest::newRow("same server replaces") << QStringList{"vless://u@h.test:443#Old", x}
                                              << QStringLiteral("vless://other@h.test:443#New")
                                              << QStringList{"vless://other@h.test:443#New", x};
        QTest::newRow("default port is the same server") << QStringList{"vless://u@h.test#Old"}
                                                         << QStringLiteral("vless://v@h.test:443#New")
                                                         << QStringList{"vless://v@h.test:443#New"};
        QTest::newRow("another port is another server") << QStringList{"vless://u@h.test:8443#Old"}
                                                        << QStringLiteral("vless://v@h.test:443#New")
                                                        << QStringList{"vless://v@h.test:443#New", "vless://u@h.test:8443#Old"};
        QTest::newRow("two absent ports are equal") << QStringList{"anytls://p@a.test#Old"}
                                                    << QStringLiteral("anytls://q@a.test#New")
                                                    << QStringList{"anytls://q@a.test#New"};
        QTest::newRow("subscription of three") << QStringList{x}
                                               << QStringLiteral("vless://u@a.test:1#A\nvless://u@b.test:2#B\nvless://u@c.test:3#C")
                                               << QStringList{"vless://u@a.test:1#A", "vless://u@b.test:2#B", "vless://u@c.test:3#C", x};
        QTest::newRow("shared server: the earlier stays")
            << QStringList{x} << QStringLiteral("vless://u@a.test:1#A\nvless://u@b.test:2#B\nvless://w@a.test:1#A2")
            << QStringList{"vless://u@a.test:1#A", "vless://u@b.test:2#B", x};
        QTest::newRow("into an empty list") << QStringList{} << QStringLiteral("hy2://pw@n.test:5678#N")
                                            << QStringList{"hy2://pw@n.test:5678#N"};
    }
    void importUri()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, input);
        QFETCH(QStringList, expected);
        Harness h;
        h.loadWith(stored);
        QSignalSpy spy(h.c.get(), &VpnController::changed);
        // Every row succeeds; the first expected URI must be the active profile and its id the
        // stored active id, and the store must match the list in memory.
        QCOMPARE(QCoro::waitFor(h.c->importUri(input)), std::optional<QString>());
        QCOMPARE(h.uris(), expected);
        QCOMPARE(h.c->activeProfile()->uri(), expected.first());
        QCOMPARE(h.storedUris(), expected);
        QCOMPARE(h.store.values.value(QStringLiteral("active_profile_id")), h.c->activeProfile()->id());
        QVERIFY(spy.count() >= 1);
    }

    void importFailuresChangeNothing()
    {
        Harness h;
        h.loadWith({QStringLiteral("vless://u@a.test:443#A")});
        const auto before = h.c->profiles();
        QSignalSpy spy(h.c.get(), &VpnController::changed);

        // Unrecognised text returns a message, while a recognised link whose fragment fails to
        // decode throws FormatError out of importUri.
        QCOMPARE(QCoro::waitFor(h.c->importUri(QStringLiteral("just words"))), std::optional<QString>(kUnrecognised));
        const std::optional<QString> error =
            QCoro::waitFor(formatErrorOf(h.c->importUri(QStringLiteral("hysteria2://pw@h.test:443#%FF"))));
        QVERIFY(error.has_value());

        // Neither failure may change the list, write to the store or emit changed.
        QCOMPARE(h.c->profiles(), before);
        QCOMPARE(h.store.writes, 0);
        QCOMPARE(spy.count(), 0);
    }

    // --- the account's link --------------------------------------------------------------

    void accountLinkImportedOnce()
    {
        Harness h;
        h.load();
        const QString link = QStringLiteral("hy2://pw@svc.example.test:5678?obfs=salamander#Acc");
        // Surrounding whitespace is trimmed before the link is kept as accountLink and imported as
        // the active profile.
        QCoro::waitFor(h.c->syncAccountVpnLink(QStringLiteral("  ") + link + QStringLiteral("\n"), true));
        QCOMPARE(h.c->accountLink(), std::optional<QString>(link));
        QCOMPARE(h.c->activeProfile()->uri(), link);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>());

        QSignalSpy spy(h.c.get(), &VpnController::changed);
        const int writes = h.store.writes;
        // Syncing the same link again does nothing: no signal and no store write.
        QCoro::waitFor(h.c->syncAccountVpnLink(link, true));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(h.store.writes, writes);
    }

    void accountLinkUnrecognised()
    {
        Harness h;
        h.load();
        // An unreadable account link sets the message as status, imports nothing and leaves
        // accountLink empty.
        QCoro::waitFor(h.c->syncAccountVpnLink(QStringLiteral("not a link"), true));
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(kUnrecognised));
        QCOMPARE(h.c->accountLink(), std::optional<QString>());
        QVERIFY(h.c->profiles().empty());
    }

    void accountLosesLink_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::addColumn<QString>("reason");  // empty: none (sign-out)
        QTest::newRow("while connected, with a reason") << true << QStringLiteral("Подписка не активна");
        QTest::newRow("while disconnected, signed out") << false << QString();
    }
    void accountLosesLink()
    {
        QFETCH(bool, connectFirst);
        QFETCH(QString, reason);
        Harness h;
        const QString other = QStringLiteral("vless://u@mine.test:443#Mine");
        // Besides the account's own profile, the two profiles on the legacy addresses are removed
        // too when the link goes away, whatever their port or protocol, leaving only the user's
        // own profile.
        h.loadWith({other, QStringLiteral("hysteria2://pw@203.0.113.7:443#Pinned"),
                    QStringLiteral("vless://u@203.0.113.8:8443#Legacy")});
        const QString link = QStringLiteral("hy2://pw@node.example.test:5678#Acc");
        QCoro::waitFor(h.c->syncAccountVpnLink(link, true));
        QCOMPARE(h.c->profiles().size(), size_t(4));
        if (connectFirst)
            h.connected();
        int profilesAtStop = -1;
        // Records how many profiles existed when the engine was told to stop.
        h.engine->stopHook = [&] { profilesAtStop = h.c->profileCount(); };

        // No reason (sign-out) must leave no status message; a given reason becomes the message.
        const std::optional<QString> reasonArg = reason.isEmpty() ? std::nullopt : std::optional(reason);
        QCoro::waitFor(h.c->syncAccountVpnLink(std::nullopt, false, reasonArg));
        QCOMPARE(h.engine->stops, connectFirst ? 1 : 0);
        if (connectFirst)
            QCOMPARE(profilesAtStop, 4);  // the tunnel is stopped before anything is removed
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        QCOMPARE(h.uris(), QStringList{other});
        QCOMPARE(h.c->activeProfile()->uri(), other);
        QCOMPARE(h.c->accountLink(), std::optional<QString>());
        QCOMPARE(h.c->statusMessage(), reasonArg);
        QCOMPARE(h.storedUris(), QStringList{other});
        // Losing the link also cancels the probe timer.
        QVERIFY(!h.c->hasProbeTimer());
    }

    void accountLosesLinkWithNothingToRemove()
    {
        Harness h;
        h.load();
        QCoro::waitFor(h.c->toggle());  // no profile: leaves a message
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(kNoProfile));
        const int writes = h.store.writes;
        // With no account profiles to remove, syncing no link writes nothing and keeps the
        // existing message instead of showing the reason.
        QCoro::waitFor(h.c->syncAccountVpnLink(std::nullopt, true, QStringLiteral("Подписка не активна")));
        QCOMPARE(h.store.writes, writes);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(kNoProfile));
    }

    // --- the core ending by itself --------------------------------------------------------

    void tunnelExit_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("tail");  // "<none>": no output collected
        QTest::addColumn<QString>("message");
        // The message is the template with the code, followed by a newline and the collected
        // output only when that output is non-empty; the output is appended as is, spaces and
        // trailing newline included.
        QTest::newRow("code and output") << 1 << QStringLiteral("fatal") << kTunnelDrop.arg(1) + QStringLiteral("\nfatal");
        QTest::newRow("no output") << 137 << QStringLiteral("<none>") << kTunnelDrop.arg(137);
        QTest::newRow("empty output") << 2 << QString() << kTunnelDrop.arg(2);
        QTest::newRow("output not trimmed") << 1 << QStringLiteral("  a\n") << kTunnelDrop.arg(1) + QStringLiteral("\n  a\n");
    }
    void tunnelExit()
    {
        QFETCH(int, code);
        QFETCH(QString, tail);
        QFETCH(QString, message);
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.connected();
        QVERIFY(h.c->hasSessionTimer());
        QVERIFY(h.c->hasProbeTimer());
        if (tail != QLatin1String("<none>"))
            h.engine->tail = tail;
        // An exit the controller did not request moves to error and clears all a connection set
        // up: session timer, connect time, elapsed, probe timer, reach and ping.
        h.engine->exitByItself(code);
        QCOMPARE(h.c->status(), VpnStatus::error);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(message));
        QVERIFY(!h.c->hasSessionTimer());
        QVERIFY(!h.c->connectedAt());
        QCOMPARE(h.c->elapsed(), std::chrono::milliseconds(0));
        QVERIFY(!h.c->hasProbeTimer());
        QCOMPARE(h.c->reach(), ProtoReach::idle);
        QCOMPARE(h.c->pingMs(), std::optional<int>());
    }

    void exitAfterRequestedStopIgnored()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        QSignalSpy spy(h.c.get(), &VpnController::changed);
        // The engine exits while the controller never connected: status stays disconnected and
        // changed is not emitted.
        h.engine->exitByItself(1);
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        QCOMPARE(spy.count(), 0);
    }

    // --- lifecycle ------------------------------------------------------------------------

    void connectWithoutProfile()
    {
        Harness h;
        h.load();
        // toggle with an empty list goes to error with the no-profile message and never calls the
        // engine.
        QCoro::waitFor(h.c->toggle());
        QCOMPARE(h.c->status(), VpnStatus::error);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(kNoProfile));
        QCOMPARE(h.engine->starts, 0);
    }

    void toggleWhileConnectingIgnored()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        // holdStart keeps the start pending, so the first toggle stays in connecting while the
        // second runs.
        h.engine->holdStart = true;
        QCoro::Task<void> connecting = h.c->toggle();
        QCOMPARE(h.c->status(), VpnStatus::connecting);
        QSignalSpy spy(h.c.get(), &VpnController::changed);
        // A toggle while connecting returns without starting again or emitting changed.
        QCoro::waitFor(h.c->toggle());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(h.engine->starts, 1);
        h.engine->releaseStart();
        // Once released, the first task finishes connected, and a further toggle disconnects with
        // one stop.
        QCoro::waitFor(connecting);
        QCOMPARE(h.c->status(), VpnStatus::connected);
        QCoro::waitFor(h.c->toggle());
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        QCOMPARE(h.engine->stops, 1);
    }

    void startFailure_data()
    {
        QTest::addColumn<bool>("stateError");
        QTest::addColumn<QString>("message");
        QTest::newRow("state error loses its prefix") << true << QStringLiteral("Нужны права администратора");
        QTest::newRow("platform error as it is") << false << QStringLiteral("Connection refused");
    }
    void startFailure()
    {
        QFETCH(bool, stateError);
        QFETCH(QString, message);
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.engine->startFailure = message;
        // platformFailure picks which kind of error the fake engine reports; in both cases the
        // status message must equal the given text.
        h.engine->platformFailure = !stateError;
        QCoro::waitFor(h.c->toggle());
        QCOMPARE(h.c->status(), VpnStatus::error);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(message));
        QVERIFY(!h.c->hasSessionTimer());
        // A failed start starts neither the session timer nor any probe.
        QVERIFY(h.probe->calls.empty());
        // The same button retries.
        h.engine->startFailure.reset();
        // With the failure cleared, the next toggle connects and clears the old message.
        QCoro::waitFor(h.c->toggle());
        QCOMPARE(h.c->status(), VpnStatus::connected);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>());
    }

    void probeSchedule()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        // connect is not awaited at first: status reaches connected before the settle delay ends,
        // and the task completes only after the first probe has been made.
        QCoro::Task<void> connecting = h.c->connect();
        QTRY_COMPARE(h.c->status(), VpnStatus::connected);
        QVERIFY(h.c->hasSessionTimer());
        QVERIFY(h.probe->calls.empty());  // the settle delay comes first
        QCoro::waitFor(connecting);
        QCOMPARE(h.probe->calls.size(), size_t(1));
        // The probe targets the active profile's host.
        QCOMPARE(h.probe->calls[0]->host, std::optional<QString>(QStringLiteral("n.test")));
        QVERIFY(h.c->hasProbeTimer());
        QTRY_VERIFY(h.probe->calls.size() >= 3);  // then on the probe timer
        QCOMPARE(h.c->pingMs(), std::optional<int>(42));

        // Disconnect clears both timers and all measured figures, and no probe may run afterwards.
        QCoro::waitFor(h.c->disconnect());
        QVERIFY(!h.c->hasProbeTimer());
        QVERIFY(!h.c->hasSessionTimer());
        QCOMPARE(h.c->reach(), ProtoReach::idle);
        QCOMPARE(h.c->pingMs(), std::optional<int>());
        const size_t probes = h.probe->calls.size();
        QTest::qWait(250);  // three probe intervals
        QCOMPARE(h.probe->calls.size(), probes);
    }

    void disconnectWithinSettleDelay()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        // Disconnecting before the settle delay ends: the pending connect task must then finish
        // without probing or starting the probe timer.
        QCoro::Task<void> connecting = h.c->connect();
        QTRY_COMPARE(h.c->status(), VpnStatus::connected);
        QCoro::waitFor(h.c->disconnect());
        QCoro::waitFor(connecting);
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        QVERIFY(h.probe->calls.empty());
        QVERIFY(!h.c->hasProbeTimer());
    }

    // While the engine takes its time to stop, neither the end of the settle delay nor a
    // probe that finishes brings a probe, a probe timer or a figure back.
    void disconnectWhileEngineStops_data()
    {
        QTest::addColumn<bool>("probeRunning");  // false: the settle delay ends during the stop
        QTest::newRow("settle delay ends during the stop") << false;
        QTest::newRow("probe finishes during the stop") << true;
    }
    void disconnectWhileEngineStops()
    {
        QFETCH(bool, probeRunning);
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        // hold keeps any probe pending until finish is called.
        h.probe->hold = true;
        QCoro::Task<void> connecting = h.c->connect();
        QTRY_COMPARE(h.c->status(), VpnStatus::connected);
        if (probeRunning) {
            QCoro::waitFor(connecting);
            QCOMPARE(h.probe->calls.size(), size_t(1));
        }
        // holdStop keeps disconnect suspended inside the engine stop, opening the window in which
        // the settle delay or a probe can end.
        h.engine->holdStop = true;
        QCoro::Task<void> disconnecting = h.c->disconnect();
        QVERIFY(h.engine->stopPending());
        if (probeRunning)
            h.probe->finish(0, 42);
        else
            QCoro::waitFor(connecting);  // the settle delay ends while the engine stops
        // Runs whatever the finished probe or ended settle delay queued, while the stop is still
        // held.
        QCoreApplication::processEvents();
        h.engine->releaseStop();
        QCoro::waitFor(disconnecting);
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        // Only the probe started before the stop may exist.
        QCOMPARE(h.probe->calls.size(), size_t(probeRunning ? 1 : 0));
        QVERIFY(!h.c->hasProbeTimer());
        QCOMPARE(h.c->reach(), ProtoReach::idle);
        QCOMPARE(h.c->pingMs(), std::optional<int>());
        QVERIFY(!h.c->probing());
    }

    void probeLabelsDuringProbes()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.probe->hold = true;
        h.connected();
        // The first probe: nothing measured yet.
        QVERIFY(h.c->probing());
        // While the first probe is held, the ping label is an ellipsis and the protocol label
        // shows the checking text; after it finishes they show the figure in ms and ok.
        QCOMPARE(h.c->reach(), ProtoReach::checking);
        QCOMPARE(h.c->pingLabel(), QStringLiteral("…"));
        QCOMPARE(h.c->protoStatusLabel(), QStringLiteral("проверка…"));
        h.probe->finish(0, 42);
        QTRY_VERIFY(!h.c->probing());
        QCOMPARE(h.c->reach(), ProtoReach::online);
        QCOMPARE(h.c->pingLabel(), QStringLiteral("42 ms"));
        QCOMPARE(h.c->protoStatusLabel(), QStringLiteral("ok"));
        // A later probe keeps showing the previous figures.
        h.c->refreshProbe();
        QVERIFY(h.c->probing());
        QCOMPARE(h.c->pingLabel(), QStringLiteral("42 ms"));
        QCOMPARE(h.c->protoStatusLabel(), QStringLiteral("ok"));
        // A probe where no method measured anything.
        h.probe->finish(1, std::nullopt);
        QTRY_VERIFY(!h.c->probing());
        QCOMPARE(h.c->pingLabel(), QStringLiteral("—"));
        QCOMPARE(h.c->protoStatusLabel(), QStringLiteral("ok"));
        QCoro::waitFor(h.c->disconnect());
    }

    void overlappingProbesLastWins()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.probe->hold = true;
        h.connected();
        // Two probes now run at once; each one that finishes overwrites the ping, so the one
        // finishing last decides the figure.
        h.c->refreshProbe();  // beside the first one
        QCOMPARE(h.probe->calls.size(), size_t(2));
        h.probe->finish(1, 10);
        QTRY_COMPARE(h.c->pingMs(), std::optional<int>(10));
        h.probe->finish(0, 20);
        QTRY_COMPARE(h.c->pingMs(), std::optional<int>(20));
        QCoro::waitFor(h.c->disconnect());
    }

    void probeFinishingAfterDisconnect()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.probe->hold = true;
        h.connected();
        QCoro::waitFor(h.c->disconnect());
        QSignalSpy spy(h.c.get(), &VpnController::changed);
        h.probe->finish(0, 42);
        // A probe finishing after disconnect emits changed once but must not bring back reach,
        // ping or probing.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(h.c->reach(), ProtoReach::idle);
        QCOMPARE(h.c->pingMs(), std::optional<int>());
        QVERIFY(!h.c->probing());
    }

    void coreExitsWhileStarting()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.engine->holdStart = true;
        h.engine->startFailure = QStringLiteral("Ядро завершилось при запуске");
        QCoro::Task<void> connecting = h.c->connect();
        h.engine->tail = QStringLiteral("boom");
        // The engine exits by itself while start is still held: the drop message appears at once,
        // but the held start then fails and its own message replaces it.
        h.engine->exitByItself(3);
        QCOMPARE(h.c->status(), VpnStatus::error);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(kTunnelDrop.arg(3) + QStringLiteral("\nboom")));
        h.engine->releaseStart();
        QCoro::waitFor(connecting);
        QCOMPARE(h.c->status(), VpnStatus::error);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>(QStringLiteral("Ядро завершилось при запуске")));
    }

    void disconnectDuringStartDoesNotCancelIt()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.engine->holdStart = true;
        QCoro::Task<void> connecting = h.c->connect();
        // Disconnect during a held start stops the engine and reports disconnected, but the start
        // that completes afterwards still takes effect: status becomes connected and a probe is
        // made, so the test disconnects again to end.
        QCoro::waitFor(h.c->disconnect());
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        QCOMPARE(h.engine->stops, 1);
        h.engine->releaseStart();
        QCoro::waitFor(connecting);
        QCOMPARE(h.c->status(), VpnStatus::connected);
        QCOMPARE(h.probe->calls.size(), size_t(1));
        QCoro::waitFor(h.c->disconnect());
    }

    void failingStopStillDisconnects()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.connected();
        h.engine->stopFails = true;
        // A stop that fails still ends disconnected and leaves no message.
        QCoro::waitFor(h.c->toggle());
        QCOMPARE(h.c->status(), VpnStatus::disconnected);
        QCOMPARE(h.c->statusMessage(), std::optional<QString>());
    }

    void elapsedFollowsWallClock()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.connected();
        // connectedAt is the harness clock at connect; elapsed is measured against the current
        // clock, and QTRY waits for a session tick to pick up each change, a jump of an hour
        // forward included.
        QCOMPARE(h.c->connectedAt(), std::optional<QDateTime>(h.clock));
        h.clock = h.clock.addSecs(5);
        QTRY_COMPARE(h.c->elapsed(), std::chrono::milliseconds(5000));
        h.clock = h.clock.addSecs(3600);  // the system clock is set forward
        QTRY_COMPARE(h.c->elapsed(), std::chrono::milliseconds(3605000));
        QCoro::waitFor(h.c->disconnect());
        // Disconnect resets elapsed to zero and clears the connect time.
        QCOMPARE(h.c->elapsed(), std::chrono::milliseconds(0));
        QVERIFY(!h.c->connectedAt());
    }

    void importWhileConnectedProbesAtOnce()
    {
        Harness h;
        h.loadWith({QStringLiteral("hy2://pw@n.test:5678#N")});
        h.connected();
        const size_t before = h.probe->calls.size();
        // Importing while connected probes the new active profile at once instead of waiting for
        // the probe timer.
        QVERIFY(!QCoro::waitFor(h.c->importUri(QStringLiteral("vless://u@other.test:443#O"))));
        QCOMPARE(h.probe->calls.size(), before + 1);
        QCOMPARE(h.probe->calls.back()->host, std::optional<QString>(QStringLiteral("other.test")));
        QCoro::waitFor(h.c->disconnect());
    }

    // --- labels ---------------------------------------------------------------------------

    void labels_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("probing");
        QTest::addColumn<int>("ping");  // -1: none
        QTest::addColumn<ProtoReach>("reach");
        QTest::addColumn<QString>("pingLabel");
        QTest::addColumn<QString>("protoLabel");
        using S = VpnStatus;
        using R = ProtoReach;
        // The label functions are static, so any combination can be fed in. Per the rows, the ping
        // label is an ellipsis while probing without a figure, the figure in ms when there is one,
        // otherwise a dash. The protocol label shows the checking text while probing without a
        // figure, a dash when disconnected and idle, timeout or offline for those reaches, and ok
        // otherwise, whatever the status.
        QTest::newRow("first probe") << S::connected << true << -1 << R::checking << "…" << "проверка…";
        QTest::newRow("later probe") << S::connected << true << 42 << R::checking << "42 ms" << "ok";
        QTest::newRow("connected, nothing measured") << S::connected << false << -1 << R::online << "—" << "ok";
        QTest::newRow("connected, idle") << S::connected << false << -1 << R::idle << "—" << "ok";
        QTest::newRow("disconnected") << S::disconnected << false << -1 << R::idle << "—" << "—";
        QTest::newRow("checking while not connected") << S::error << true << -1 << R::checking << "…" << "проверка…";
        QTest::newRow("online while connecting") << S::connecting << false << 7 << R::online << "7 ms" << "ok";
        QTest::newRow("timeout") << S::error << false << -1 << R::timeout << "—" << "timeout";
        QTest::newRow("unreachable") << S::timeout << false << -1 << R::unreachable << "—" << "offline";
    }
    void labels()
    {
        QFETCH(VpnStatus, status);
        QFETCH(bool, probing);
        QFETCH(int, ping);
        QFETCH(ProtoReach, reach);
        QFETCH(QString, pingLabel);
        QFETCH(QString, protoLabel);
        // A ping of -1 in the table means no figure.
        const std::optional<int> ms = ping < 0 ? std::nullopt : std::optional(ping);
        QCOMPARE(VpnController::pingLabelFor(probing, ms), pingLabel);
        QCOMPARE(VpnController::protoStatusLabelFor(status, probing, ms, reach), protoLabel);
    }
};

QTEST_GUILESS_MAIN(TestVpnController)
#include "tst_vpn_controller.moc"
