#include <QFile>
#include <QtTest>
#include <QCoro/QCoroTimer>

#include <nlohmann/json.hpp>

#include "models/errors.h"
#include "platform/name_resolver.h"
#include "services/service_settings.h"
#include "services/singbox_config.h"
#include "fixtures/coro_wait.h"
#include "fixtures/fixture_paths.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// DNS answers as the test wants them: addresses, a failure, or an answer that comes late.
class FakeResolver final : public NameResolver {
public:
    QMap<QString, QList<QHostAddress>> answers;
    QSet<QString> failing;
    QMap<QString, std::chrono::milliseconds> delays;
    QStringList asked;

    QCoro::Task<QList<QHostAddress>> resolve(QString host) override
    {
        asked << host;
        if (delays.contains(host))
            co_await QCoro::sleepFor(delays.value(host));
        if (failing.contains(host))
            throw PlatformError(QStringLiteral("Host %1 not found").arg(host));
        co_return answers.value(host);
    }
};

const QString kUuid = QStringLiteral("0b9c6c1e-5a3b-4c8e-9f6e-2a1d7c3e4b5f");

} // namespace

class TestSingBoxConfig : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeResolver> m_resolver;

    SingBoxConfig builder() const { return SingBoxConfig(m_resolver, ServiceSettings::current(), 100ms); }

    Json outboundOf(VpnProtocol protocol, const QString &uri)
    {
        const auto document = QCoro::waitFor(builder().buildTunConfig(VpnProfile(QStringLiteral("1-2"), QStringLiteral("n"), uri, protocol)));
        if (!document)
            return nullptr;
        const Json doc = Json::parse(document->toStdString());
        return doc["outbounds"][0];
    }

    Json addressSetOf(const QString &uri, VpnProtocol protocol = VpnProtocol::hysteria2)
    {
        const auto document = QCoro::waitFor(builder().buildTunConfig(VpnProfile(QStringLiteral("1-2"), QStringLiteral("n"), uri, protocol)));
        return Json::parse(document->toStdString())["route"]["rules"][4]["ip_cidr"];
    }

private slots:
    void init()
    {
        ServiceSettings s = ServiceSettings::defaults();
        s.serviceHost = QStringLiteral("svc.test");
        s.serviceWwwHost = QStringLiteral("www.svc.test");
        s.pinnedNodeAddress = QStringLiteral("203.0.113.7");
        s.legacyNodeAddress = QStringLiteral("198.51.100.9");
        s.dnsResolver = QStringLiteral("1.1.1.1");
        ServiceSettings::setCurrent(s);
        m_resolver = std::make_shared<FakeResolver>();
    }

    // Whole documents, byte for byte, against the files under tests/fixtures/singbox_config.
    void document_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::addColumn<QString>("uri");
        QTest::newRow("hysteria2 plain") << "hysteria2_plain" << VpnProtocol::hysteria2
                                         << "hysteria2://s3cr%C3%A9t@203.0.113.50?peer=peer.svc.test&insecure=1#Plain";
        QTest::newRow("hysteria2 obfs") << "hysteria2_obfs" << VpnProtocol::hysteria2Obfs
                                        << "hysteria2://192.0.2.10:8443?password=pw&sni=node.svc.test&obfs=salamander&obfs_password=Zx%229%5C#Obfs";
        QTest::newRow("vless reality") << "vless_reality" << VpnProtocol::vless
                                       << "vless://" + kUuid + "@198.51.100.20:443?security=reality&pbk=Q3m7pbkKey&sid=ab12&fp=firefox&flow=xtls-rprx-vision&sni=www.example.com&type=tcp#R";
        QTest::newRow("vless tls") << "vless_tls" << VpnProtocol::vless
                                   << "vless://" + kUuid + "@198.51.100.21:8443?security=TLS&allowInsecure=1&host=cdn.example.com#T";
        QTest::newRow("vless ws") << "vless_ws" << VpnProtocol::vless
                                  << "vless://" + kUuid + "@198.51.100.22?type=WS&security=none&path=%2Fws&flow=#W";
        QTest::newRow("vless grpc ipv6") << "vless_grpc_ipv6" << VpnProtocol::vless
                                         << "vless://" + kUuid + "@[2001:db8::5]:2053?type=grpc&security=tls&serviceName=x&fp=&insecure=true#G";
        QTest::newRow("json outbound") << "json_outbound" << VpnProtocol::singbox
                                       << QString::fromUtf8("{\"type\":\"trojan\",\"tag\":\"mine\",\"server\":\"203.0.113.9\",\"server_port\":443,"
                                                            "\"password\":\"a\\u0001b/\xC3\xBC\",\"tls\":{\"enabled\":true}}");
    }

    void document()
    {
        QFETCH(QString, fixture);
        QFETCH(VpnProtocol, protocol);
        QFETCH(QString, uri);
        QFile expected(buildTreeFile("tests/fixtures/singbox_config/" + fixture + ".json"));
        QVERIFY2(expected.open(QIODevice::ReadOnly), qPrintable(expected.fileName()));
        const auto document = QCoro::waitFor(builder().buildTunConfig(VpnProfile(QStringLiteral("1-2"), QStringLiteral("n"), uri, protocol)));
        QVERIFY(document.has_value());
        QCOMPARE(document->toUtf8(), expected.readAll());
        QVERIFY(!document->endsWith(QLatin1Char('\n')));
        QVERIFY(m_resolver->asked.isEmpty());  // address literals are never looked up
    }

    // Links and descriptions that give no outbound; the engine reports them as unsupported.
    void noOutbound_data()
    {
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::addColumn<QString>("uri");
        QTest::newRow("other protocol") << VpnProtocol::trojan << "trojan://pw@203.0.113.1:443";
        QTest::newRow("hy2 no password") << VpnProtocol::hysteria2 << "hysteria2://203.0.113.1:443?sni=a";
        QTest::newRow("hy2 empty password param") << VpnProtocol::hysteria2 << "hysteria2://203.0.113.1?password=";
        QTest::newRow("hy2 no host") << VpnProtocol::hysteria2 << "hysteria2://pw@:443";
        QTest::newRow("hy2 bad port") << VpnProtocol::hysteria2 << "hysteria2://pw@h:port";
        QTest::newRow("vless no uuid") << VpnProtocol::vless << "vless://203.0.113.1:443?security=tls";
        QTest::newRow("reality without pbk") << VpnProtocol::vless << "vless://" + kUuid + "@203.0.113.1?security=reality&sid=1";
        QTest::newRow("json whole config") << VpnProtocol::singbox << "{\"type\":\"x\",\"outbounds\":[]}";
        QTest::newRow("json without type") << VpnProtocol::singbox << "{\"server\":\"1.2.3.4\"}";
        QTest::newRow("json null type") << VpnProtocol::singbox << "{\"type\":null}";
        QTest::newRow("json array") << VpnProtocol::singbox << "[{\"type\":\"vless\"}]";
        QTest::newRow("json broken") << VpnProtocol::singbox << "{\"type\":";
    }

    void noOutbound()
    {
        QFETCH(VpnProtocol, protocol);
        QFETCH(QString, uri);
        const auto document = QCoro::waitFor(builder().buildTunConfig(VpnProfile(QStringLiteral("1"), QStringLiteral("n"), uri, protocol)));
        QVERIFY(!document.has_value());
    }

    void outboundMembers_data()
    {
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("pointer");  // JSON pointer into the outbound
        QTest::addColumn<QString>("expected");  // JSON text of the value, or "absent"
        const VpnProtocol hy2 = VpnProtocol::hysteria2;
        const VpnProtocol vless = VpnProtocol::vless;
        const QString v = "vless://" + kUuid + "@203.0.113.1";
        QTest::newRow("obfs other case") << hy2 << "hysteria2://pw@203.0.113.1?obfs=Salamander&obfs-password=x" << "/obfs" << "absent";
        QTest::newRow("obfs empty password") << hy2 << "hysteria2://pw@203.0.113.1?obfs=salamander&obfs-password=" << "/obfs" << "absent";
        QTest::newRow("obfs dash wins") << hy2 << "hysteria2://pw@203.0.113.1?obfs=salamander&obfs_password=b&obfs-password=a" << "/obfs/password" << "\"a\"";
        QTest::newRow("password from query") << hy2 << "hysteria2://203.0.113.1?password=p%2Bq+r" << "/password" << "\"p+q r\"";
        QTest::newRow("hy2 insecure true") << hy2 << "hysteria2://pw@203.0.113.1?insecure=true" << "/tls/insecure" << "true";
        QTest::newRow("hy2 insecure other") << hy2 << "hysteria2://pw@203.0.113.1?insecure=yes" << "/tls/insecure" << "false";
        QTest::newRow("hy2 empty sni") << hy2 << "hysteria2://pw@203.0.113.1?sni=&peer=p" << "/tls/server_name" << "\"\"";
        QTest::newRow("hy2 host as sni") << hy2 << "hysteria2://pw@203.0.113.1" << "/tls/server_name" << "\"203.0.113.1\"";
        QTest::newRow("vless insecure true ignored") << vless << v + "?security=tls&insecure=true" << "/tls/insecure" << "false";
        QTest::newRow("vless insecure 1") << vless << v + "?security=tls&insecure=1" << "/tls/insecure" << "true";
        QTest::newRow("vless none no insecure") << vless << v + "?allowInsecure=1" << "/tls/insecure" << "absent";
        QTest::newRow("vless reality fp default") << vless << v + "?security=reality&pbk=k" << "/tls/utls/fingerprint" << "\"chrome\"";
        QTest::newRow("vless reality sid default") << vless << v + "?security=reality&pbk=k" << "/tls/reality/short_id" << "\"\"";
        QTest::newRow("vless upper TCP") << vless << v + "?type=TCP" << "/transport" << "absent";
        QTest::newRow("vless empty flow") << vless << v + "?flow=" << "/flow" << "absent";
        QTest::newRow("vless sni empty wins") << vless << v + "?sni=&host=h" << "/tls/server_name" << "\"\"";
        QTest::newRow("vless transport only type") << vless << v + "?type=ws&path=%2Fx&host=h" << "/transport" << "{\"type\":\"ws\"}";
        QTest::newRow("json tag added last") << VpnProtocol::singbox << "{\"type\":\"socks\",\"server\":\"x.test\"}" << "" << "{\"type\":\"socks\",\"server\":\"x.test\",\"tag\":\"proxy\"}";
        QTest::newRow("json numeric server") << VpnProtocol::singbox << "{\"type\":\"socks\",\"server\":5}" << "/server" << "5";
    }

    void outboundMembers()
    {
        QFETCH(VpnProtocol, protocol);
        QFETCH(QString, uri);
        QFETCH(QString, pointer);
        QFETCH(QString, expected);
        const Json outbound = outboundOf(protocol, uri);
        QVERIFY(!outbound.is_null());
        const Json::json_pointer at(pointer.toStdString());
        if (expected == QLatin1String("absent")) {
            QVERIFY(!outbound.contains(at));
        } else {
            QVERIFY(outbound.contains(at));
            QCOMPARE(QString::fromStdString(outbound.at(at).dump()), expected);
        }
    }

    // A percent-escape whose bytes are not UTF-8 fails the build with that error.
    void decodingFailurePassesThrough()
    {
        const auto outcome = await(builder().buildTunConfig(VpnProfile(QStringLiteral("1"), QStringLiteral("n"),
                                                                        QStringLiteral("hysteria2://%FF@203.0.113.1"), VpnProtocol::hysteria2)));
        const auto &error = outcome.error;
        QVERIFY(error.has_value());
        QVERIFY(!error->startsWith(QLatin1String("Bad state")));
    }

    // What the server dials and which addresses go direct, by DNS answer.
    void serverDial_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("answer");  // addresses; "fail" or "slow" for those behaviours
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("addressSet");
        const QStringList nodes{"198.51.100.9/32", "203.0.113.7/32"};
        QTest::newRow("ipv4 first") << "node.example" << QStringList{"2001:db8::1", "192.0.2.44", "192.0.2.45"} << "192.0.2.44"
                                    << QStringList{"192.0.2.44/32", "198.51.100.9/32", "203.0.113.7/32"};
        QTest::newRow("ipv6 only") << "node.example" << QStringList{"2001:db8::1", "2001:db8::2"} << "2001:db8::1"
                                   << QStringList{"198.51.100.9/32", "2001:db8::1/128", "203.0.113.7/32"};
        QTest::newRow("empty answer") << "node.example" << QStringList{} << "node.example" << nodes;
        QTest::newRow("failing") << "node.example" << QStringList{"fail"} << "node.example" << nodes;
        QTest::newRow("slow") << "node.example" << QStringList{"slow"} << "node.example" << nodes;
        QTest::newRow("service host resolves") << "svc.test" << QStringList{"192.0.2.80"} << "192.0.2.80"
                                               << QStringList{"192.0.2.80/32", "198.51.100.9/32", "203.0.113.7/32"};
        QTest::newRow("service host fails") << "svc.test" << QStringList{"fail"} << "203.0.113.7" << nodes;
        QTest::newRow("www host slow") << "www.svc.test" << QStringList{"slow"} << "203.0.113.7" << nodes;
        QTest::newRow("pinned literal no duplicate") << "203.0.113.7" << QStringList{} << "203.0.113.7" << nodes;
        QTest::newRow("short ipv4 form is a name") << "10.1" << QStringList{} << "10.1" << nodes;
    }

    void serverDial()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, answer);
        QFETCH(QString, server);
        QFETCH(QStringList, addressSet);
        if (answer == QStringList{"fail"}) {
            m_resolver->failing.insert(host);
        } else if (answer == QStringList{"slow"}) {
            m_resolver->delays.insert(host, 400ms);  // the builder waits 100 ms here
            m_resolver->answers.insert(host, {QHostAddress(QStringLiteral("192.0.2.99"))});
        } else {
            QList<QHostAddress> addresses;
            for (const QString &a : answer)
                addresses << QHostAddress(a);
            m_resolver->answers.insert(host, addresses);
        }
        const QString uri = QStringLiteral("hysteria2://pw@%1:443").arg(host);
        const Json outbound = outboundOf(VpnProtocol::hysteria2, uri);
        QCOMPARE(QString::fromStdString(outbound["server"].get<std::string>()), server);
        // The name presented to the server never changes with the address dialled.
        QCOMPARE(QString::fromStdString(outbound["tls"]["server_name"].get<std::string>()), host);
        QStringList set;
        for (const auto &entry : addressSetOf(uri))
            set << QString::fromStdString(entry.get<std::string>());
        QCOMPARE(set, addressSet);
        if (answer == QStringList{"slow"})
            QCoro::waitFor(QCoro::sleepFor(800ms));  // let the late answers arrive and be dropped
    }

    // Unset node addresses add no bare "/32" entry.
    void unsetNodeAddresses()
    {
        ServiceSettings s = ServiceSettings::current();
        s.pinnedNodeAddress.clear();
        s.legacyNodeAddress.clear();
        ServiceSettings::setCurrent(s);
        m_resolver->failing.insert(QStringLiteral("svc.test"));
        const Json set = addressSetOf(QStringLiteral("hysteria2://pw@svc.test"));
        QCOMPARE(set.dump(), std::string("[]"));
        QCOMPARE(outboundOf(VpnProtocol::hysteria2, QStringLiteral("hysteria2://pw@svc.test"))["server"].get<std::string>(),
                 std::string("svc.test"));
    }

    // The system resolver answers for loopback names without the network.
    void systemResolverLocalhost()
    {
        const auto addresses = QCoro::waitFor(resolveWithin(makeSystemNameResolver(), QStringLiteral("localhost")));
        QVERIFY(!addresses.isEmpty());
        QVERIFY(addresses.first().isLoopback());
    }
};

QTEST_GUILESS_MAIN(TestSingBoxConfig)
#include "tst_singbox_config.moc"
