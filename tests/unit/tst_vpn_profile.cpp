/*
 * Unit tests, run with Qt Test, for the VPN profile model: the protocol name, label and
 * default-port table, name cleaning, the profile factory, storage writing and reading, and
 * endpoint extraction. Each data-driven slot has a _data partner that fills named rows; the slot
 * reads them with QFETCH and checks them with QTEST, so the column names in each pair must match.
 * Failure cases check, through thrownDescription, that a FormatError is raised. Every slot builds
 * its own profiles, so no slot depends on another.
 */
#include <QRegularExpression>
#include <QtTest>

#include "models/errors.h"
#include "models/vpn_profile.h"
#include "test_support.h"

// Needed so that VpnProtocol can be used as a QTest column type and fetched from data rows.
Q_DECLARE_METATYPE(VpnProtocol)

class TestVpnProfile : public QObject {
    Q_OBJECT

private slots:
    void protocolTable()
    {
        // The loop below depends on the enum running from 0 to kVpnProtocolCount - 1, with other
        // as the last value.
        QCOMPARE(static_cast<int>(VpnProtocol::other), kVpnProtocolCount - 1);
        for (int i = 0; i < kVpnProtocolCount; ++i) {
            const auto p = static_cast<VpnProtocol>(i);
            // Mapping each value name back to the same protocol shows that every protocol has a
            // distinct value name that can be parsed.
            QCOMPARE(protocolFromValueName(protocolValueName(p)), p);
        }
        QCOMPARE(protocolValueName(VpnProtocol::hysteria2Obfs), QStringLiteral("hysteria2Obfs"));
        QCOMPARE(protocolLabel(VpnProtocol::hysteria2Obfs), QStringLiteral("Hysteria2 + obfs"));
        QCOMPARE(protocolLabel(VpnProtocol::shadowsocksr), QStringLiteral("SSR"));
        QCOMPARE(protocolLabel(VpnProtocol::singbox), QStringLiteral("sing-box"));
        QCOMPARE(protocolLabel(VpnProtocol::other), QStringLiteral("VPN link"));
        QCOMPARE(protocolDefaultPort(VpnProtocol::shadowsocks), 8388);
        QCOMPARE(protocolDefaultPort(VpnProtocol::ssh), 22);
        // WireGuard has no default port, so endpoint rows for WireGuard report -1 when no port is
        // found.
        QCOMPARE(protocolDefaultPort(VpnProtocol::wireguard), std::nullopt);
    }

    void cleanName_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("name");
        // 64 units is the length limit: exactly 64 are kept, and 65 become the first 64 followed
        // by U+2026.
        const QString sixtyFour(64, QLatin1Char('a'));
        QTest::newRow("encoded emoji, space, word") << "%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt"
                                                    << QStringLiteral("🇩🇪 Frankfurt");
        QTest::newRow("plain emoji and Cyrillic") << QStringLiteral("🇩🇪 Германия") << QStringLiteral("🇩🇪 Германия");
        // A percent sign that is not followed by two hex digits stays as literal text and does not
        // raise an error.
        QTest::newRow("percent figure") << "50% off" << "50% off";
        // Plus is not turned into a space, unlike in form encoding.
        QTest::newRow("plus stays") << "a+b" << "a+b";
        // A name that is empty after trimming falls back to "VPN".
        QTest::newRow("spaces only") << "   " << "VPN";
        QTest::newRow("decodes to spaces") << "%20%20%09" << "VPN";
        QTest::newRow("empty") << "" << "VPN";
        // Trimming runs after decoding and also removes the no-break space U+00A0.
        QTest::newRow("trimmed after decoding") << QStringLiteral("%20 Node\u00A0") << "Node";
        QTest::newRow("64 characters unchanged") << sixtyFour << sixtyFour;
        QTest::newRow("65 characters cut") << sixtyFour + QLatin1Char('b') << sixtyFour + QChar(0x2026);
        // A cut never splits a surrogate pair: the 64th unit here would be half an emoji.
        QTest::newRow("emoji at the cut") << QString(63, QLatin1Char('a')) + QStringLiteral("😀x")
                                          << QString(63, QLatin1Char('a')) + QChar(0x2026);
    }

    void cleanName()
    {
        QFETCH(QString, candidate);
        // The :: prefix calls the free function rather than this slot of the same name.
        QTEST(::cleanName(candidate), "name");
    }

    void cleanNameFailsOnBadEscape()
    {
        // %FF is a well-formed escape but not valid UTF-8, so decoding it fails.
        QVERIFY(thrownDescription<FormatError>([] { ::cleanName(QStringLiteral("%FF")); }).has_value());
        QVERIFY(thrownDescription<FormatError>([] {
                    // The factory cleans names with the same decoding, so the truncated sequence
                    // %C3 in a name also raises FormatError.
                    VpnProfile::profile(QStringLiteral("x%C3"), VpnProtocol::vless, QStringLiteral("vless://a@b"));
                }).has_value());
    }

    void factory()
    {
        const QString text = QStringLiteral("  vless://id@h.test:1#N \n");
        // The name N%21 decodes to N!, and the link text passes through with its surrounding
        // spaces and newline.
        const VpnProfile a = VpnProfile::profile(QStringLiteral("N%21"), VpnProtocol::vless, text);
        // This profile differs from a only in its name, which shows that the name does not feed
        // the hash part of the id.
        const VpnProfile b = VpnProfile::profile(QStringLiteral("N"), VpnProtocol::vless, text);
        const VpnProfile trimmed = VpnProfile::profile(QStringLiteral("N"), VpnProtocol::vless, text.trimmed());
        // An id is two runs of digits joined by a dash, and the tests compare only the second run.
        static const QRegularExpression idForm(QStringLiteral("^\\d+-\\d+$"));
        QVERIFY2(idForm.match(a.id()).hasMatch(), qPrintable(a.id()));
        QCOMPARE(a.name(), QStringLiteral("N!"));
        // The stored URI is trimmed even though the id hash used the untrimmed text.
        QCOMPARE(a.uri(), QStringLiteral("vless://id@h.test:1#N"));
        QCOMPARE(a.protocol(), VpnProtocol::vless);
        QCOMPARE(a.protocolLabel(), QStringLiteral("VLESS"));
        // The hash part depends on the text as passed, before trimming.
        QCOMPARE(a.id().section(QLatin1Char('-'), 1), b.id().section(QLatin1Char('-'), 1));
        QVERIFY(a.id().section(QLatin1Char('-'), 1) != trimmed.id().section(QLatin1Char('-'), 1));
        QCOMPARE(trimmed.uri(), a.uri());
    }

    void storageRoundTrip()
    {
        // The constructor takes raw values, so the spaces and %20 survive, which the round trip
        // below confirms.
        const VpnProfile p(QStringLiteral("17-42"), QStringLiteral(" raw%20name "), QStringLiteral(" x "),
                           VpnProtocol::hysteria2Obfs);
        const auto storage = p.toStorage();
        QStringList keys;
        std::map<QString, QString> object;
        // Storage is an ordered sequence of key and value pairs; its order is checked next.
        for (const auto &[k, v] : storage) {
            keys << k;
            object[k] = v;
        }
        QCOMPARE(keys, (QStringList{"id", "name", "uri", "protocol"}));
        QCOMPARE(object[QStringLiteral("protocol")], QStringLiteral("hysteria2Obfs"));
        QCOMPARE(VpnProfile::fromStorage(object), p);  // nothing cleaned, trimmed or regenerated
    }

    void fromStorage_data()
    {
        QTest::addColumn<QStringList>("members");  // key=value
        QTest::addColumn<bool>("present");
        QTest::addColumn<VpnProtocol>("protocol");
        const QStringList base{"id=1-2", "name=N", "uri=vless://a@b"};
        QTest::newRow("vless") << base + QStringList{"protocol=vless"} << true << VpnProtocol::vless;
        // Protocol names are matched case-sensitively, and an unknown name maps to other instead
        // of rejecting the record.
        QTest::newRow("wrong case") << base + QStringList{"protocol=VLESS"} << true << VpnProtocol::other;
        QTest::newRow("unknown word") << base + QStringList{"protocol=quic"} << true << VpnProtocol::other;
        // A missing id key or a missing protocol key makes fromStorage return no profile.
        QTest::newRow("no id") << QStringList{"name=N", "uri=u", "protocol=vless"} << false << VpnProtocol::other;
        QTest::newRow("no protocol") << base << false << VpnProtocol::other;
    }

    void fromStorage()
    {
        QFETCH(QStringList, members);
        QFETCH(bool, present);
        std::map<QString, QString> object;
        for (const QString &m : members)
            object[m.section(QLatin1Char('='), 0, 0)] = m.section(QLatin1Char('='), 1);
        const auto p = VpnProfile::fromStorage(object);
        QCOMPARE(p.has_value(), present);
        // The protocol column is only checked for rows whose profile is present.
        if (present)
            QTEST(p->protocol(), "protocol");
    }

    void endpoint_data()
    {
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("host");  // "" = none
        QTest::addColumn<int>("port");      // -1 = none

        // A base WireGuard config without an Endpoint line; the rows append Endpoint lines to it.
        const QString wg = QStringLiteral("[Interface]\nPrivateKey = k\n[Peer]\nPublicKey = p\n");
        QTest::newRow("wg IPv4") << VpnProtocol::wireguard << wg + "Endpoint = 198.51.100.4:51820\n"
                                 << "198.51.100.4" << 51820;
        // The Endpoint key is matched without regard to case, and the spaces around '=' are
        // optional.
        QTest::newRow("wg lower case, no spaces") << VpnProtocol::wireguard << wg + "endpoint=198.51.100.4:51820"
                                                  << "198.51.100.4" << 51820;
        QTest::newRow("wg bracketed IPv6") << VpnProtocol::wireguard << wg + "Endpoint = [2001:db8::7]:51820"
                                           << "2001:db8::7" << 51820;
        QTest::newRow("wg no colon") << VpnProtocol::wireguard << wg + "Endpoint = vpn.example.test"
                                     << "vpn.example.test" << -1;
        // A value that starts with a colon has an empty host, so it is skipped and the next entry
        // is used.
        QTest::newRow("wg value starting with colon skipped")
            << VpnProtocol::wireguard << wg + "Endpoint = :1\nEndpoint = h.test:7" << "h.test" << 7;
        // The host comes from the first entry and the port from a later entry that has one: a.test
        // with port 9.
        QTest::newRow("wg port from a later entry")
            << VpnProtocol::wireguard << wg + "Endpoint = a.test\nEndpoint = b.test:9" << "a.test" << 9;
        QTest::newRow("wg no endpoint") << VpnProtocol::wireguard << wg << "" << -1;
        // A lower-case [interface] is not taken as a WireGuard config, so nothing is found.
        QTest::newRow("wg lower-case section falls through")
            << VpnProtocol::wireguard << QStringLiteral("[interface]\nEndpoint = 198.51.100.4:51820") << "" << -1;
        QTest::newRow("json server and port") << VpnProtocol::singbox
                                              << "{\"type\":\"vless\",\"server\":\"j.test\",\"server_port\":8443}"
                                              << "j.test" << 8443;
        // A leading space is accepted, and the port written as the string "9" becomes 9.
        QTest::newRow("json string port") << VpnProtocol::singbox << " {\"server\":\"j.test\",\"server_port\":\"9\"}"
                                          << "j.test" << 9;
        // A numeric server is returned as the text "12", and a non-numeric port string gives no
        // port.
        QTest::newRow("json numeric server") << VpnProtocol::singbox << "{\"server\":12,\"server_port\":\"x\"}"
                                             << "12" << -1;
        QTest::newRow("json without port") << VpnProtocol::singbox << "{\"server\":\"j.test\"}" << "j.test" << -1;
        QTest::newRow("json null server") << VpnProtocol::singbox << "{\"server\":null}" << "" << -1;
        // Truncated JSON yields no host and no port, and no error is raised.
        QTest::newRow("broken json") << VpnProtocol::singbox << "{\"server\":" << "" << -1;
        // The host is lower-cased, and with no port in the link VLESS falls back to 443.
        QTest::newRow("vless default port") << VpnProtocol::vless << "vless://id@V.Test?security=tls#x" << "v.test"
                                            << 443;
        QTest::newRow("ss explicit port") << VpnProtocol::shadowsocks << "ss://YWVzOnB3@s.test:9000#s" << "s.test"
                                          << 9000;
        QTest::newRow("ss default port") << VpnProtocol::shadowsocks << "ss://YWVzOnB3@s.test" << "s.test" << 8388;
        // A payload with no @ is taken whole as the host, lower-cased, and no port is reported.
        QTest::newRow("ssr no port") << VpnProtocol::shadowsocksr << "ssr://c3NyLnRlc3Q6MTIzOm9yaWdpbg" << "c3nylnrlc3q6mtizom9yawdpbg"
                                     << -1;
        // The brackets are removed and the IPv6 address is lower-cased.
        QTest::newRow("bracketed IPv6 link") << VpnProtocol::trojan << "trojan://pw@[2001:DB8::2]:443#t"
                                             << "2001:db8::2" << 443;
        // A non-numeric port leaves no readable host, but the port still falls back to the SOCKS
        // default, 1080.
        QTest::newRow("unreadable link") << VpnProtocol::socks << "socks://u@h:port" << "" << 1080;
    }

    void endpoint()
    {
        QFETCH(VpnProtocol, protocol);
        QFETCH(QString, uri);
        const VpnProfile p(QStringLiteral("1-1"), QStringLiteral("n"), uri, protocol);
        // value_or turns an absent result into "" or -1 to match the column conventions.
        QTEST(p.endpointHost().value_or(QString()), "host");
        QTEST(p.endpointPort().value_or(-1), "port");
    }
};

// Runs the tests under a QCoreApplication; the .moc include is needed because the Q_OBJECT class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(TestVpnProfile)
#include "tst_vpn_profile.moc"
