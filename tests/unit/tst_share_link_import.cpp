#include <QtTest>

#include "models/errors.h"
#include "models/share_link_import.h"
#include "models/vpn_profile.h"
#include "test_support.h"

namespace {

// "protocol|name|uri" for each profile, the form the tables below compare.
QStringList describe(const std::vector<VpnProfile> &profiles)
{
    QStringList out;
    for (const VpnProfile &p : profiles)
        out << protocolValueName(p.protocol()) + u'|' + p.name() + u'|' + p.uri();
    return out;
}

QString row(const char *protocol, const QString &name, const QString &uri)
{
    return QString::fromLatin1(protocol) + u'|' + name + u'|' + uri;
}

const QString kVmessWithPs = QStringLiteral(
    "vmess://eyJ2IjogIjIiLCAicHMiOiAi8J+Hs/Cfh7Eg0JDQvNGB0YLQtdGA0LTQsNC8IiwgImFkZCI6ICJubC5leGFtcGxlLmNvbSIsICJwb3J0Ij"
    "ogIjQ0MyIsICJpZCI6ICJiODMxMzgxZC02MzI0LTRkNTMtYWQ0Zi04Y2RhNDhiMzA4MTEiLCAiYWlkIjogIjAiLCAibmV0IjogIndzIiwgInR5cGUi"
    "OiAibm9uZSIsICJob3N0IjogIiIsICJwYXRoIjogIi93cyIsICJ0bHMiOiAidGxzIn0=#fragment");
const QString kVmessWithoutPs = QStringLiteral(
    "vmess://eyJ2IjogIjIiLCAiYWRkIjogInguZXhhbXBsZS5jb20iLCAicG9ydCI6ICI0NDMiLCAiaWQiOiAiYjgzMTM4MWQtNjMyNC00ZDUzLWFkN"
    "GYtOGNkYTQ4YjMwODExIn0=");
const QString kSsr = QStringLiteral(
    "ssr://c3NyLmV4YW1wbGUuY29tOjgzODg6YXV0aF9hZXMxMjhfbWQ1OmFlcy0yNTYtY2ZiOnRsczEuMl90aWNrZXRfYXV0aDpjR0Z6YzNkdmNtUS8_"
    "b2Jmc3BhcmFtPSZyZW1hcmtzPTBLTFF2dEM2MExqUXZpQXgmZ3JvdXA9UjNKdmRYQQ");

const QString kWireGuard = QStringLiteral("[Interface]\n"
                                          "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                          "Address = 10.0.0.2/32\n"
                                          "[Peer]\n"
                                          "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                          "Endpoint = 198.51.100.4:51820\n");

// Links of a subscription body for the Base64 cases; the fragment with "?>" gives "/"
// and "+" in standard Base64, "_" and "-" in the URL-safe form.
const QByteArray kSubscriptionLinks = "vless://id@a.example.com:443?security=reality#A?>?>\n"
                                      "ss://YWVzLTI1Ni1nY206cHc@b.example.com:8388#B\r\n"
                                      "trojan://pw@c.example.com:443#C\n";

QStringList subscriptionRows()
{
    return {row("vless", "A?>?>", "vless://id@a.example.com:443?security=reality#A?>?>"),
            row("shadowsocks", "B", "ss://YWVzLTI1Ni1nY206cHc@b.example.com:8388#B"),
            row("trojan", "C", "trojan://pw@c.example.com:443#C")};
}

QString wrapped(const QByteArray &base64, int width)
{
    QString out;
    for (qsizetype i = 0; i < base64.size(); i += width)
        out += QString::fromLatin1(base64.mid(i, width)) + u'\n';
    return out;
}

} // namespace

class TestShareLinkImport : public QObject {
    Q_OBJECT

private slots:
    void imports_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("profiles");

        QTest::newRow("whitespace only") << QStringLiteral(" \t\r\n\u00A0\uFEFF ") << QStringList{};
        QTest::newRow("comment lines only") << "# one\n  # two\n" << QStringList{};
        QTest::newRow("duplicates, also with surrounding spaces")
            << "vless://a@h.test:1#x\n  vless://a@h.test:1#x  \nvless://a@h.test:1#x"
            << QStringList{row("vless", "x", "vless://a@h.test:1#x")};
        QTest::newRow("CR LF, CR and blank lines")
            << "tuic://u:p@a.test:1#A\r\ntuic5://u:p@b.test:2#B\rtrojan-go://p@c.test:3\n\n\r\n# c\nssh://u@d.test"
            << QStringList{row("tuic", "A", "tuic://u:p@a.test:1#A"), row("tuic", "B", "tuic5://u:p@b.test:2#B"),
                           row("trojan", "Trojan", "trojan-go://p@c.test:3"), row("ssh", "SSH", "ssh://u@d.test")};

        const QString hy2Obfs = QStringLiteral(
            "hysteria2://secret@node.example.com:443/?sni=node.example.com&obfs=salamander&obfs-password=Xy9");
        QTest::newRow("hysteria2 obfuscated, no fragment")
            << hy2Obfs << QStringList{row("hysteria2Obfs", "Hysteria2 Obfs", hy2Obfs)};
        QTest::newRow("hysteria2 obfuscated with fragment")
            << hy2Obfs + "#%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0%201"
            << QStringList{row("hysteria2Obfs", QStringLiteral("Москва 1"),
                               hy2Obfs + "#%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0%201")};
        QTest::newRow("hy2 plain") << "hy2://pw@[2001:db8::1]:8443?insecure=1"
                                   << QStringList{row("hysteria2", "Hysteria2", "hy2://pw@[2001:db8::1]:8443?insecure=1")};
        QTest::newRow("hysteria2 obfs_password spelling")
            << "HY2://pw@h.test:1?OBFS_PASSWORD=x" << QStringList{row("hysteria2Obfs", "Hysteria2 Obfs",
                                                                      "HY2://pw@h.test:1?OBFS_PASSWORD=x")};
        QTest::newRow("hysteria v1") << "hysteria://h.test:443?auth=x&upmbps=10#H1"
                                     << QStringList{row("hysteria", "H1", "hysteria://h.test:443?auth=x&upmbps=10#H1")};

        const QString vless = QStringLiteral(
            "VLESS://b831381d-6324-4d53-ad4f-8cda48b30811@Reality.Example.com:443?encryption=none&security=reality"
            "&sni=www.example.org&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&type=tcp&flow=xtls-rprx-vision");
        QTest::newRow("VLESS in capitals keeps its case") << vless << QStringList{row("vless", "VLESS", vless)};
        QTest::newRow("vmess ps beats fragment")
            << kVmessWithPs << QStringList{row("vmess", QStringLiteral("🇳🇱 Амстердам"), kVmessWithPs)};
        QTest::newRow("vmess without ps takes fragment")
            << kVmessWithoutPs + "#Frag" << QStringList{row("vmess", "Frag", kVmessWithoutPs + "#Frag")};
        const auto vmess = [](const char *json) { return "vmess://" + QString::fromLatin1(QByteArray(json).toBase64()); };
        QTest::newRow("vmess remark when ps is null")
            << vmess("{\"ps\":null,\"remark\":\"R\"}") << QStringList{row("vmess", "R", vmess("{\"ps\":null,\"remark\":\"R\"}"))};
        QTest::newRow("vmess repeated ps keeps the last")
            << vmess("{\"ps\":\"A\",\"name\":\"N\",\"ps\":null}")
            << QStringList{row("vmess", "N", vmess("{\"ps\":\"A\",\"name\":\"N\",\"ps\":null}"))};
        QTest::newRow("vmess numeric and nested names")
            << vmess("{\"ps\":5}") + "\n" + vmess("{\"x\":{\"ps\":\"deep\"},\"name\":[1,{\"a\":2.5}]}")
            << QStringList{row("vmess", "5", vmess("{\"ps\":5}")),
                           row("vmess", "[1,{\"a\":2.5}]", vmess("{\"x\":{\"ps\":\"deep\"},\"name\":[1,{\"a\":2.5}]}"))};
        QTest::newRow("vmess empty ps") << vmess("{\"ps\":\"\"}") << QStringList{row("vmess", "VPN", vmess("{\"ps\":\"\"}"))};
        QTest::newRow("vmess array body") << vmess("[{\"ps\":\"A\"}]") + "#F"
                                          << QStringList{row("vmess", "F", vmess("[{\"ps\":\"A\"}]") + "#F")};
        QTest::newRow("vmess not Base64") << "vmess://not json at all"
                                          << QStringList{row("vmess", "VMess", "vmess://not json at all")};
        QTest::newRow("ssr remarks") << kSsr << QStringList{row("shadowsocksr", QStringLiteral("Токио 1"), kSsr)};
        QTest::newRow("ssr without remarks") << "ssr://c3NyLnRlc3Q6MTIzOm9yaWdpbg"
                                             << QStringList{row("shadowsocksr", "SSR", "ssr://c3NyLnRlc3Q6MTIzOm9yaWdpbg")};
        QTest::newRow("shadowsocks and ssconf")
            << "ss://YWVzLTI1Ni1nY206cHc@1.2.3.4:8388#SS%20one\nssconf://s3.example.com/key.json"
            << QStringList{row("shadowsocks", "SS one", "ss://YWVzLTI1Ni1nY206cHc@1.2.3.4:8388#SS%20one"),
                           row("shadowsocks", "Shadowsocks", "ssconf://s3.example.com/key.json")};
        QTest::newRow("wireguard links") << "wireguard://key@w.test:51820?publickey=x#W\nwg://k@w.test:1\nwg-quick://k@w.test:2"
                                         << QStringList{row("wireguard", "W", "wireguard://key@w.test:51820?publickey=x#W"),
                                                        row("wireguard", "WireGuard", "wg://k@w.test:1"),
                                                        row("wireguard", "WireGuard", "wg-quick://k@w.test:2")};
        QTest::newRow("socks family")
            << "socks5://u:p@s.test:1080#S\nsocks5h://s.test:1\nsocks4a://s.test:2\nsocks://dTpw@s.test:3"
            << QStringList{row("socks", "S", "socks5://u:p@s.test:1080#S"), row("socks", "SOCKS", "socks5h://s.test:1"),
                           row("socks", "SOCKS", "socks4a://s.test:2"), row("socks", "SOCKS", "socks://dTpw@s.test:3")};
        QTest::newRow("https proxy with user and port")
            << "https://user:pass@proxy.example.com:8443#P"
            << QStringList{row("httpProxy", "P", "https://user:pass@proxy.example.com:8443#P")};
        QTest::newRow("http proxy without fragment")
            << "http://user:pass@proxy.example.com:3128"
            << QStringList{row("httpProxy", "HTTP proxy", "http://user:pass@proxy.example.com:3128")};
        QTest::newRow("https without port is a subscription")
            << "https://user:pass@Sub.Example.com/s/abc"
            << QStringList{row("subscription", "sub.example.com", "https://user:pass@Sub.Example.com/s/abc")};
        QTest::newRow("https port 443 is a subscription")
            << "https://user:pass@sub.example.com:443/s"
            << QStringList{row("subscription", "sub.example.com", "https://user:pass@sub.example.com:443/s")};
        QTest::newRow("https without user is a subscription")
            << "https://sub.example.com:8443/s"
            << QStringList{row("subscription", "sub.example.com", "https://sub.example.com:8443/s")};
        QTest::newRow("remaining schemes")
            << "anytls://pw@a.test:443#Any\njuicity://u:p@j.test:443\nnaive+https://u:p@n.test:443#N\n"
               "naive+quic://u:p@n.test:443\nmieru://u:p@m.test:2999\nshadowtls://pw@t.test:443\n"
               "snell://psk@s.test:6333?version=4#Sn"
            << QStringList{row("anytls", "Any", "anytls://pw@a.test:443#Any"),
                           row("juicity", "Juicity", "juicity://u:p@j.test:443"),
                           row("naive", "N", "naive+https://u:p@n.test:443#N"),
                           row("naive", "NaiveProxy", "naive+quic://u:p@n.test:443"),
                           row("mieru", "Mieru", "mieru://u:p@m.test:2999"),
                           row("shadowtls", "ShadowTLS", "shadowtls://pw@t.test:443"),
                           row("snell", "Sn", "snell://psk@s.test:6333?version=4#Sn")};
        QTest::newRow("unlisted scheme") << "xyz://h.test:1" << QStringList{row("other", "XYZ", "xyz://h.test:1")};
        QTest::newRow("unlisted scheme with fragment")
            << "Brook://h.test:1#My%20Brook" << QStringList{row("other", "My Brook", "Brook://h.test:1#My%20Brook")};
        QTest::newRow("never-taken and overlong schemes")
            << "mailto://a@b.test\nfile:///etc/passwd\n" + QString(33, u'a') + "://h.test\nplain words"
            << QStringList{};
        QTest::newRow("32-character scheme") << QString(32, u'a') + "://h"
                                             << QStringList{row("other", QString(32, u'A'), QString(32, u'a') + "://h")};

        QTest::newRow("clash install link")
            << "clash://install-config?url=https%3A%2F%2Fsub.example.com%2Fapi%2Fv1%3Ftoken%3Dabc&name=x"
            << QStringList{row("subscription", "sub.example.com", "https://sub.example.com/api/v1?token=abc")};
        QTest::newRow("shadowrocket add")
            << "shadowrocket://add/ss://YWVzLTI1Ni1nY206cHc@9.9.9.9:8388"
            << QStringList{row("shadowsocks", "Shadowsocks", "ss://YWVzLTI1Ni1nY206cHc@9.9.9.9:8388")};
        QTest::newRow("hiddify import path without own fragment")
            << "hiddify://import/vless://id@h.test:443#Dropped"
            << QStringList{row("vless", "VLESS", "vless://id@h.test:443")};
        QTest::newRow("hiddify install config")
            << "hiddify://install-config/?url=vless%3A%2F%2Fid%40h.test%3A443%23Hi"
            << QStringList{row("vless", "Hi", "vless://id@h.test:443#Hi")};
        QTest::newRow("streisand and v2rayng")
            << "streisand://import/trojan://pw@t.test:443\nv2rayng://install-config?url=tuic%3A%2F%2Fu%3Ap%40u.test%3A1"
            << QStringList{row("trojan", "Trojan", "trojan://pw@t.test:443"), row("tuic", "TUIC", "tuic://u:p@u.test:1")};
        QTest::newRow("nested install links")
            << "hiddify://import/clash://install-config?url=ssh%3A%2F%2Fu%40x.test"
            << QStringList{row("ssh", "SSH", "ssh://u@x.test")};
        QTest::newRow("install link without candidate") << "clash://install-config?url="
                                                        << QStringList{row("other", "CLASH", "clash://install-config?url=")};

        QTest::newRow("wireguard with comment") << "# Office VPN\n" + kWireGuard
                                                << QStringList{row("wireguard", "Office VPN", "# Office VPN\n" + kWireGuard.trimmed())};
        QTest::newRow("wireguard without comment")
            << kWireGuard << QStringList{row("wireguard", "WireGuard", kWireGuard.trimmed())};
        QTest::newRow("wireguard empty comment") << "#\n" + kWireGuard
                                                 << QStringList{row("wireguard", "VPN", "#\n" + kWireGuard.trimmed())};

        const QString outbound = QStringLiteral("{\"type\":\"VLESS\",\"tag\":\"Proxy%201\",\"server\":\"v.test\"}");
        QTest::newRow("json outbound") << outbound << QStringList{row("singbox", "Proxy 1", outbound)};
        const QString protocolOnly = QStringLiteral("{\"protocol\":\"trojan\",\"name\":\"T\"}");
        QTest::newRow("json protocol and name") << protocolOnly << QStringList{row("singbox", "T", protocolOnly)};
        const QString serverOnly = QStringLiteral("{\"type\":null,\"server\":null}");
        QTest::newRow("json server only") << serverOnly << QStringList{row("singbox", "sing-box", serverOnly)};
        const QString config = QStringLiteral("{\"log\":{},\"outbounds\":[{\"type\":\"direct\"}],\"tag\":\"x\"}");
        QTest::newRow("json config") << config << QStringList{row("singbox", "sing-box config", config)};
        const QString list = QStringLiteral("[{\"type\":\"direct\"}]");
        QTest::newRow("json array") << list << QStringList{row("singbox", "sing-box outbounds", list)};
        QTest::newRow("json without kind or server") << "{\"a\":1}" << QStringList{};
        QTest::newRow("json with a bad name escape is no json profile")
            << "{\"type\":\"vless\",\"tag\":\"%FF\"}" << QStringList{};
    }

    void imports()
    {
        QFETCH(QString, text);
        QTEST(describe(VpnProfile::fromImport(text)), "profiles");
    }

    void subscriptionBodies_data()
    {
        QTest::addColumn<QString>("body");
        const QByteArray standard = kSubscriptionLinks.toBase64();
        const QByteArray urlSafe = kSubscriptionLinks.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QVERIFY(standard.contains('/') && standard.contains('+') && standard.endsWith('='));
        QVERIFY(urlSafe.contains('_') && urlSafe.contains('-'));
        QTest::newRow("standard, padded") << QString::fromLatin1(standard);
        QTest::newRow("standard, unpadded") << QString::fromLatin1(kSubscriptionLinks.toBase64(QByteArray::OmitTrailingEquals));
        QTest::newRow("URL-safe, unpadded") << QString::fromLatin1(urlSafe);
        QTest::newRow("wrapped over lines") << wrapped(standard, 20);
        QTest::newRow("wrapped with CR LF and spaces") << wrapped(urlSafe, 16).replace(u'\n', QStringLiteral(" \r\n "));
    }

    void subscriptionBodies()
    {
        QFETCH(QString, body);
        QCOMPARE(describe(VpnProfile::fromImport(body)), subscriptionRows());
    }

    void longLinesAndSubscriptionLimits()
    {
        // A single link of 2000+ characters is tried as Base64, which fails, and is then a line.
        const QString longLink = QStringLiteral("vless://id@h.test:443?pad=") + QString(2100, u'x') + "#Long";
        QCOMPARE(describe(VpnProfile::fromImport(longLink)), QStringList{row("vless", "Long", longLink)});
        // Base64 that decodes to text without "://" is not a subscription.
        QCOMPARE(ShareLinkImport::tryDecodeSubscription(QStringLiteral("aGVsbG8gd29ybGQ=")), std::nullopt);
        QCOMPARE(ShareLinkImport::decodeBase64Flexible(QStringLiteral("aGVsbG8")), QStringLiteral("hello"));
        QCOMPARE(ShareLinkImport::decodeBase64Flexible(QStringLiteral("abcde")), std::nullopt);
        QCOMPARE(ShareLinkImport::decodeBase64Flexible(QStringLiteral("ab=c")), std::nullopt);
        QCOMPARE(ShareLinkImport::decodeBase64Flexible(QStringLiteral("  ")), std::nullopt);
        // Invalid UTF-8 is replaced, not refused.
        QCOMPARE(ShareLinkImport::decodeBase64Flexible(QStringLiteral("/w")), QString(QChar(0xFFFD)));
    }

    void wireGuardStartingWithSection()
    {
        // Begins with "[": tried as JSON first, which fails, then recognised as WireGuard.
        QCOMPARE(ShareLinkImport::fromJsonBlob(kWireGuard.trimmed()), std::nullopt);
        QVERIFY(ShareLinkImport::looksLikeWireGuardConf(kWireGuard));
        QVERIFY(!ShareLinkImport::looksLikeWireGuardConf(QStringLiteral("[Interface]\nPrivateKey=x\n")));
        QCOMPARE(ShareLinkImport::wgName(QStringLiteral("\r\n  #No space\n# second")), QStringLiteral("No space"));
        QCOMPARE(ShareLinkImport::wgName(kWireGuard), std::nullopt);
    }

    void percentDecodingFailureFailsTheImport_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("fragment name") << "vless://a@h.test:1#%FF";
        QTest::newRow("one bad line among good ones") << "vless://a@h.test:1#ok\ntrojan://p@h.test:2#%C3%28";
        QTest::newRow("install link query") << "clash://install-config?url=%E0%80";
        QTest::newRow("install link candidate") << "hiddify://import/vless%3A%2F%2Fa%40h%23%25FF";
        QTest::newRow("ssr query") << "ssr://" + QString::fromLatin1(QByteArray("h:1:o:m:p:cA/?remarks=%FF").toBase64());
        QTest::newRow("wireguard comment") << "# %FF\n" + kWireGuard;
        QTest::newRow("subscription host") << "https://%FF.test/s";
    }

    void percentDecodingFailureFailsTheImport()
    {
        QFETCH(QString, text);
        const auto error = thrownDescription<FormatError>([&] { VpnProfile::fromImport(text); });
        QVERIFY(error.has_value());
        QVERIFY2(error->contains(QStringLiteral("not valid UTF-8")), qPrintable(*error));
    }
};

QTEST_GUILESS_MAIN(TestShareLinkImport)
#include "tst_share_link_import.moc"
