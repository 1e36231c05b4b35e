#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/preferences_store.h"
#include "services/net_probe.h"
#include "services/tunnel_engine.h"
#include "services/vpn_controller.h"

// importUri of a 10,000-link text into a controller that already holds 10,000 profiles:
// half of the links replace stored profiles of the same server, half are new.

namespace {

constexpr int kCount = 10000;

class IdleEngine final : public TunnelEngine {
public:
    QCoro::Task<void> start(VpnProfile) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    std::optional<QString> logTail() const override { return std::nullopt; }
};

class IdleProbe final : public LatencyProbe {
public:
    QCoro::Task<ProbeResult> probeWhileConnected(std::optional<QString>) override
    {
        ProbeResult result;
        co_return result;
    }
};

QString storedLinks()
{
    QString out;
    for (int i = 0; i < kCount; ++i) {
        const QString n = QString::number(i);
        out += QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@s") + n
            + QStringLiteral(".example.com:443?security=tls&type=tcp#Stored%20") + n + QLatin1Char('\n');
    }
    return out;
}

// Every other link names the server of a stored profile; the schemes are mixed.
QString importedLinks()
{
    QString out;
    for (int i = 0; i < kCount; ++i) {
        const QString n = QString::number(i);
        const QString server = ((i % 2 == 0) ? QStringLiteral("s") : QStringLiteral("n")) + n + QStringLiteral(".example.com");
        switch (i % 3) {
        case 0:
            out += QStringLiteral("vless://0f3c2b1a-6324-4d53-ad4f-8cda48b30811@") + server
                + QStringLiteral(":443?security=reality&sni=www.example.org#New%20") + n;
            break;
        case 1:
            out += QStringLiteral("hysteria2://Xk8dPq2v@") + server
                + QStringLiteral(":443/?sni=hy.example.com&obfs=salamander&obfs-password=gR7tWq#Hy%20") + n;
            break;
        default:
            out += QStringLiteral("trojan://password") + n + QLatin1Char('@') + server
                + QStringLiteral(":443?security=tls&type=ws&path=%2Fws#Trojan%20") + n;
            break;
        }
        out += QLatin1Char('\n');
    }
    return out;
}

void importIntoFullController(benchmark::State &state)
{
    const QString stored = storedLinks();
    const QString incoming = importedLinks();
    // The stored state every run starts from.
    auto seed = makeMemoryPreferencesStore();
    {
        VpnController c(std::make_unique<IdleEngine>(), *seed, ServiceSettings::defaults(), std::make_unique<IdleProbe>());
        QCoro::waitFor(c.load());
        QCoro::waitFor(c.importUri(stored));
        if (c.profiles().size() != size_t(kCount))
            state.SkipWithError("the stored list was not built");
    }
    const std::optional<QString> storedJson = seed->read(QStringLiteral("profiles_json"));

    size_t after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = makeMemoryPreferencesStore();
        store->write(QStringLiteral("profiles_json"), *storedJson);
        VpnController c(std::make_unique<IdleEngine>(), *store, ServiceSettings::defaults(), std::make_unique<IdleProbe>());
        QCoro::waitFor(c.load());
        state.ResumeTiming();

        const std::optional<QString> failure = QCoro::waitFor(c.importUri(incoming));
        benchmark::DoNotOptimize(failure);

        state.PauseTiming();
        after = c.profiles().size();
        state.ResumeTiming();
    }
    state.counters["profiles_after"] = static_cast<double>(after);
}
BENCHMARK(importIntoFullController)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
