#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

// velmora-cli import, run as a real child process on real-world links.

namespace {

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CliResult runCli(const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral(VELMORA_CLI_PATH), args);
    if (!process.waitForStarted(30000))
        qFatal("velmora-cli did not start");
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        qFatal("velmora-cli did not finish");
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString text(const nlohmann::json &value)
{
    return value.is_null() ? QStringLiteral("<null>") : QString::fromStdString(value.get<std::string>());
}

const char *const kVmess =
    "vmess://eyJ2IjoiMiIsInBzIjoi8J+HqfCfh6ogRnJhbmtmdXJ0IFdTIiwiYWRkIjoiZGUuZXhhbXBsZS5uZXQiLCJwb3J0IjoiODA4MCIsImlk"
    "IjoiMjc4NDg3MzktN2U2Mi00MTM4LTlmZDMtMDk4YTYzOTY0YjZiIiwiYWlkIjoiMCIsInNjeSI6ImF1dG8iLCJuZXQiOiJ3cyIsInR5cGUiOiJub2"
    "5lIiwiaG9zdCI6ImRlLmV4YW1wbGUubmV0IiwicGF0aCI6Ii9yYXkiLCJ0bHMiOiIifQ==";
const char *const kSsr =
    "ssr://MjAzLjAuMTEzLjUwOjk0NDM6YXV0aF9jaGFpbl9hOmNoYWNoYTIwLWlldGY6dGxzMS4yX3RpY2tldF9hdXRoOmN6Tmpjak4wLz9vYmZzcGFy"
    "YW09WTJSdUxtVjRZVzF3YkdVdVkyOXQmcHJvdG9wYXJhbT0mcmVtYXJrcz1VMU5TSUZSdmEzbHYmZ3JvdXA9Unc";

struct Expected {
    const char *link;
    const char *protocol;
    const char *label;
    const char *name;
    const char *host;  // nullptr: null; "*": not checked
    int port;          // -1: null
    const char *storedUri = nullptr;  // the link wrapped in an install link
};

// One real-world link per scheme of the import table, and install links of other clients.
const Expected kLinks[] = {
    {"hysteria2://Xk8dPq2v@hy2.example.com:443/?sni=hy2.example.com&obfs=salamander&obfs-password=gR7tWq#%F0%9F%87%B3%F0%9F%87%B1%20NL%20Hy2",
     "hysteria2Obfs", "Hysteria2 + obfs", "\U0001F1F3\U0001F1F1 NL Hy2", "hy2.example.com", 443},
    {"hy2://letmein@198.51.100.20:8443?insecure=1&sni=bing.com", "hysteria2", "Hysteria2", "Hysteria2",
     "198.51.100.20", 8443},
    {"hysteria://198.51.100.21:36712?protocol=udp&auth=pass&peer=example.com&upmbps=50&downmbps=200&alpn=h3#Hy1",
     "hysteria", "Hysteria", "Hy1", "198.51.100.21", 36712},
    {"tuic://2DD61D93-75D8-4DA4-AC0E-6AECE7EAC365:pass@tuic.example.com:443?congestion_control=bbr&alpn=h3#TUIC%20v5",
     "tuic", "TUIC", "TUIC v5", "tuic.example.com", 443},
    {"tuic5://uuid:pw@[2001:db8::5]:10443", "tuic", "TUIC", "TUIC", "2001:db8::5", 10443},
    {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.10:443?encryption=none&flow=xtls-rprx-vision&security=reality"
     "&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp"
     "#%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%D1%8F",
     "vless", "VLESS", "Германия", "203.0.113.10", 443},
    {kVmess, "vmess", "VMess", "\U0001F1E9\U0001F1EA Frankfurt WS", "*", 443},
    {"trojan://password123@trojan.example.com:443?security=tls&sni=trojan.example.com&type=ws&path=%2Fws#Trojan%20WS",
     "trojan", "Trojan", "Trojan WS", "trojan.example.com", 443},
    {"trojan-go://pw@tg.example.com:443/?sni=tg.example.com&type=ws&path=%2Fgo", "trojan", "Trojan", "Trojan",
     "tg.example.com", 443},
    {"ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpXNzRYRkFMTEx1dzZtNUlB@203.0.113.11:8388#Outline%20Server", "shadowsocks",
     "Shadowsocks", "Outline Server", "203.0.113.11", 8388},
    {"ss://2022-blake3-aes-128-gcm:YctPZ6U7xPPcU%2Bgp3u%2B0tx%2FtRizJN9K8y%2BuKlW2qjlI%3D@ss.example.com:443#SS2022",
     "shadowsocks", "Shadowsocks", "SS2022", "ss.example.com", 443},
    {"ssconf://s3.amazonaws.example.com/keys/abc.csv#Dynamic", "shadowsocks", "Shadowsocks", "Dynamic",
     "s3.amazonaws.example.com", 8388},
    {kSsr, "shadowsocksr", "SSR", "SSR Tokyo", "*", -1},
    {"wireguard://gIuKNm3lv2Xj0hZDhlDGYO3ik7wS93WTFdwfn%2FrQHVo%3D@198.51.100.30:51820?publickey=Cr8hWlKvtDt7nrvf%2BvY5"
     "Dd%2FnEzmmEH9hKshJQ7F1a3I%3D&address=10.0.0.2%2F32&mtu=1420#WG",
     "wireguard", "WireGuard", "WG", "198.51.100.30", 51820},
    {"wg://key@wg.example.com:51820", "wireguard", "WireGuard", "WireGuard", "wg.example.com", 51820},
    {"wg-quick://key@wg2.example.com", "wireguard", "WireGuard", "WireGuard", "wg2.example.com", -1},
    {"socks5://user:pass@198.51.100.40:1080#Socks%20Home", "socks", "SOCKS", "Socks Home", "198.51.100.40", 1080},
    {"socks://dXNlcjpwYXNz@socks.example.com:1081", "socks", "SOCKS", "SOCKS", "socks.example.com", 1081},
    {"socks5h://proxy.example.com", "socks", "SOCKS", "SOCKS", "proxy.example.com", 1080},
    {"socks4://198.51.100.41:1080", "socks", "SOCKS", "SOCKS", "198.51.100.41", 1080},
    {"socks4a://198.51.100.42:1082", "socks", "SOCKS", "SOCKS", "198.51.100.42", 1082},
    {"http://user:pass@198.51.100.50:3128#Office", "httpProxy", "HTTP proxy", "Office", "198.51.100.50", 3128},
    {"https://user:pass@proxy.example.com:8443", "httpProxy", "HTTP proxy", "HTTP proxy", "proxy.example.com", 8443},
    {"https://sub.example.com/api/v1/client/subscribe?token=4f0b1c", "subscription", "Subscription",
     "sub.example.com", "sub.example.com", -1},
    {"anytls://password@anytls.example.com:443/?sni=anytls.example.com#AnyTLS%201", "anytls", "AnyTLS", "AnyTLS 1",
     "anytls.example.com", 443},
    {"juicity://uuid:password@juicity.example.com:443?congestion_control=bbr&sni=juicity.example.com", "juicity",
     "Juicity", "Juicity", "juicity.example.com", 443},
    {"naive+https://user:pass@naive.example.com:443?padding=true#Naive", "naive", "NaiveProxy", "Naive",
     "naive.example.com", 443},
    {"naive+quic://user:pass@naiveq.example.com:443", "naive", "NaiveProxy", "NaiveProxy", "naiveq.example.com", 443},
    {"naive://user:pass@n.example.com", "naive", "NaiveProxy", "NaiveProxy", "n.example.com", -1},
    {"mieru://user:pass@mieru.example.com:2999?mtu=1400#Mieru%20JP", "mieru", "Mieru", "Mieru JP",
     "mieru.example.com", 2999},
    {"shadowtls://pw@stls.example.com:443?version=3&sni=www.apple.com", "shadowtls", "ShadowTLS", "ShadowTLS",
     "stls.example.com", 443},
    {"snell://psk123@snell.example.com:6333?version=4&obfs=tls#Snell", "snell", "Snell", "Snell",
     "snell.example.com", 6333},
    {"ssh://root@203.0.113.60#Jump", "ssh", "SSH", "Jump", "203.0.113.60", 22},
    {"sn://opaque@203.0.113.61:9000", "other", "VPN link", "SN", "203.0.113.61", 9000},
    {"clash://install-config?url=https%3A%2F%2Fclash.example.com%2Fsub%3Ftoken%3Dxyz&name=Clash", "subscription",
     "Subscription", "clash.example.com", "clash.example.com", -1, "https://clash.example.com/sub?token=xyz"},
    {"shadowrocket://add/ss://YWVzLTEyOC1nY206cHc@203.0.113.70:8388", "shadowsocks", "Shadowsocks", "Shadowsocks",
     "203.0.113.70", 8388, "ss://YWVzLTEyOC1nY206cHc@203.0.113.70:8388"},
};

} // namespace

class TestCliImport : public QObject {
    Q_OBJECT

private slots:
    void importsEverySchemeFromAFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("links.txt"));
        QByteArray body = "# exported links\r\n";
        for (const Expected &e : kLinks)
            body += QByteArray(e.link) + "\r\n";
        body += QByteArray(kLinks[0].link) + "\n";  // a duplicate is dropped
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(body), body.size());
        file.close();

        const CliResult result = runCli({QStringLiteral("import"), path});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        QVERIFY(result.out.startsWith("[\n  {\n    \"id\": "));  // two-space indentation
        const auto array = nlohmann::json::parse(result.out.toStdString());
        QVERIFY(array.is_array());
        QCOMPARE(array.size(), std::size(kLinks));
        for (size_t i = 0; i < std::size(kLinks); ++i) {
            const Expected &e = kLinks[i];
            const auto &item = array[i];
            const QByteArray where = QByteArray("link ") + e.link;
            std::vector<std::string> keys;
            for (const auto &[key, value] : item.items())
                keys.push_back(key);
            std::sort(keys.begin(), keys.end());
            QCOMPARE(keys, (std::vector<std::string>{"endpointHost", "endpointPort", "id", "name", "protocol",
                                                     "protocolLabel", "uri"}));
            QVERIFY2(text(item["uri"]) == QString::fromUtf8(e.storedUri ? e.storedUri : e.link), where);
            QVERIFY2(text(item["protocol"]) == QString::fromUtf8(e.protocol), where + " protocol " + item["protocol"].dump().c_str());
            QVERIFY2(text(item["protocolLabel"]) == QString::fromUtf8(e.label), where);
            QVERIFY2(text(item["name"]) == QString::fromUtf8(e.name), where + " name " + item["name"].dump().c_str());
            if (!e.host)
                QVERIFY2(item["endpointHost"].is_null(), where);
            else if (QByteArray(e.host) != "*")
                QVERIFY2(text(item["endpointHost"]) == QString::fromUtf8(e.host), where + " host " + item["endpointHost"].dump().c_str());
            if (e.port < 0)
                QVERIFY2(item["endpointPort"].is_null(), where + " port " + item["endpointPort"].dump().c_str());
            else
                QVERIFY2(item["endpointPort"] == e.port, where + " port " + item["endpointPort"].dump().c_str());
        }
    }

    void importsASubscriptionFromStandardInput()
    {
        QByteArray links;
        for (const Expected &e : kLinks)
            links += QByteArray(e.link) + "\n";
        const CliResult result = runCli({QStringLiteral("import"), QStringLiteral("-")}, links.toBase64());
        QCOMPARE(result.exitCode, 0);
        const auto array = nlohmann::json::parse(result.out.toStdString());
        QCOMPARE(array.size(), std::size(kLinks));
        QCOMPARE(text(array[5]["protocol"]), QStringLiteral("vless"));
    }

    void emptyResultAndFailures()
    {
        const CliResult empty = runCli({QStringLiteral("import")}, "# nothing here\n");
        QCOMPARE(empty.exitCode, 0);
        QCOMPARE(empty.out, QByteArray("[]\n"));

        const CliResult bad = runCli({QStringLiteral("import"), QStringLiteral("-")}, "vless://a@h.test:1#%FF\n");
        QCOMPARE(bad.exitCode, 1);
        QVERIFY(bad.out.isEmpty());
        QVERIFY2(bad.err.contains("not valid UTF-8"), bad.err.constData());

        const CliResult missing = runCli({QStringLiteral("import"), QStringLiteral("/nonexistent/links.txt")});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains("/nonexistent/links.txt"), missing.err.constData());
    }

    void helpDocumentsImport()
    {
        const CliResult help = runCli({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("velmora-cli import [FILE|-]"));
    }
};

QTEST_GUILESS_MAIN(TestCliImport)
#include "tst_cli_import.moc"
