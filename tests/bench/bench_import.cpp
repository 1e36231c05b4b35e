#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include "models/vpn_profile.h"

// Importing large texts: a 10,000-link Base64 subscription and a 10,000-line plain list.

namespace {

constexpr int kLinkCount = 10000;

QByteArray vmessLink(int i)
{
    const QByteArray json = "{\"v\":\"2\",\"ps\":\"VMess " + QByteArray::number(i)
                            + "\",\"add\":\"vm" + QByteArray::number(i)
                            + ".example.com\",\"port\":\"443\",\"id\":\"27848739-7e62-4138-9fd3-098a63964b6b\","
                              "\"aid\":\"0\",\"net\":\"ws\",\"path\":\"/ray\",\"tls\":\"tls\"}";
    return "vmess://" + json.toBase64();
}

QByteArray ssrLink(int i)
{
    const auto b64 = [](const QByteArray &s) {
        return s.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return "ssr://" + b64("ssr" + QByteArray::number(i) + ".example.com:9443:auth_chain_a:chacha20-ietf:plain:"
                          + b64("secret") + "/?obfsparam=&remarks=" + b64("SSR " + QByteArray::number(i)));
}

// Mixed schemes, every link distinct, one per line.
QByteArray mixedLinks()
{
    QByteArray out;
    for (int i = 0; i < kLinkCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 10) {
        case 0:
            out += "hysteria2://Xk8dPq2v@hy" + n + ".example.com:443/?sni=hy.example.com&obfs=salamander"
                   "&obfs-password=gR7tWq&insecure=1#%F0%9F%87%B3%F0%9F%87%B1%20NL%20" + n;
            break;
        case 1:
            out += "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113." + QByteArray::number(i % 250)
                   + ":443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.example.org&fp=chrome"
                     "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179&type=tcp#"
                     "%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%D1%8F%20" + n;
            break;
        case 2:
            out += vmessLink(i);
            break;
        case 3:
            out += "trojan://password" + n + "@trojan.example.com:443?security=tls&type=ws&path=%2Fws#Trojan%20" + n;
            break;
        case 4:
            out += "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpXNzRYRkFMTEx1dzZtNUlB@ss" + n + ".example.com:8388#SS%20" + n;
            break;
        case 5:
            out += "tuic://2DD61D93-75D8-4DA4-AC0E-6AECE7EAC365:pass@tuic" + n
                   + ".example.com:443?congestion_control=bbr&alpn=h3#TUIC%20" + n;
            break;
        case 6:
            out += ssrLink(i);
            break;
        case 7:
            out += "socks5://user:pass@198.51.100.1:" + QByteArray::number(1000 + i) + "#Socks%20" + n;
            break;
        case 8:
            out += "https://sub" + n + ".example.com/api/v1/client/subscribe?token=4f0b1c" + n;
            break;
        default:
            out += "hy2://letmein@198.51.100.20:" + QByteArray::number(2000 + i) + "?sni=bing.com";
            break;
        }
        out += '\n';
    }
    return out;
}

void importPlainList(benchmark::State &state)
{
    const QString text = QString::fromUtf8(mixedLinks());
    size_t count = 0;
    for (auto _ : state) {
        const auto profiles = VpnProfile::fromImport(text);
        count = profiles.size();
        benchmark::DoNotOptimize(profiles.data());
    }
    if (count != kLinkCount)
        state.SkipWithError("wrong profile count");
    state.counters["profiles"] = static_cast<double>(count);
}

void importBase64Subscription(benchmark::State &state)
{
    const QString body = QString::fromLatin1(mixedLinks().toBase64());
    size_t count = 0;
    for (auto _ : state) {
        const auto profiles = VpnProfile::fromImport(body);
        count = profiles.size();
        benchmark::DoNotOptimize(profiles.data());
    }
    if (count != kLinkCount)
        state.SkipWithError("wrong profile count");
    state.counters["profiles"] = static_cast<double>(count);
}

// The heaviest common case: a subscription of VMess links only (a JSON name in each).
void importVmessSubscription(benchmark::State &state)
{
    QByteArray links;
    for (int i = 0; i < kLinkCount; ++i)
        links += vmessLink(i) + '\n';
    const QString body = QString::fromLatin1(links.toBase64());
    size_t count = 0;
    for (auto _ : state) {
        const auto profiles = VpnProfile::fromImport(body);
        count = profiles.size();
        benchmark::DoNotOptimize(profiles.data());
    }
    if (count != kLinkCount)
        state.SkipWithError("wrong profile count");
}

// The same 10,000 links repeated: duplicate removal must stay linear.
void importPlainListWithDuplicates(benchmark::State &state)
{
    const QByteArray links = mixedLinks();
    const QString text = QString::fromUtf8(links + links);
    for (auto _ : state) {
        const auto profiles = VpnProfile::fromImport(text);
        benchmark::DoNotOptimize(profiles.data());
    }
}

} // namespace

BENCHMARK(importBase64Subscription)->Unit(benchmark::kMillisecond);
BENCHMARK(importPlainList)->Unit(benchmark::kMillisecond);
BENCHMARK(importVmessSubscription)->Unit(benchmark::kMillisecond);
BENCHMARK(importPlainListWithDuplicates)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
