// Time from SingBoxEngine::start to success with the core already installed, on this
// machine, with the fake core. BM_StartOverhead sets every fixed wait to zero, so it
// measures only the client's own work (orphan scan, admin check, configuration, file
// write, process start); BM_StartWithFixedWaits keeps the real 400 + 400 + 1200 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "../fixtures/fixture_paths.h"
#include "platform/core_platform.h"
#include "platform/linux/linux_core_tools.h"
#include "platform/name_resolver.h"
#include "services/service_settings.h"
#include "services/singbox_engine.h"

using namespace std::chrono_literals;

namespace {

class TempAppDirectories final : public AppDirectories {
public:
    explicit TempAppDirectories(QString dir) : m_dir(std::move(dir)) {}
    QString appDataDir() const override { return m_dir; }

private:
    QString m_dir;
};

// A work directory with the fake core installed under the versioned name.
bool installCore(const QString &appData)
{
    const QString dir = appData + QStringLiteral("/sing-box");
    QDir().mkpath(dir);
    QFile source(fakeCorePath());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = source.readAll();
    if (bytes.size() <= 1048576)
        bytes.append(QByteArray(1048576 - bytes.size() + 4096, '\0'));
    QFile target(dir + QStringLiteral("/sing-box-1.12.12"));
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size())
        return false;
    target.close();
    return target.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void runStarts(benchmark::State &state, const SingBoxTimings &timings, const CoreProvisionerTimings &provisioning)
{
    QTemporaryDir dir;
    if (!installCore(dir.path())) {
        state.SkipWithError("fake core not found");
        return;
    }
    ServiceSettings settings = ServiceSettings::defaults();
    settings.serviceHost = QStringLiteral("svc.test");
    settings.pinnedNodeAddress = QStringLiteral("203.0.113.7");
    ServiceSettings::setCurrent(settings);
    const CorePlatform platform{CoreFileNames::linuxAmd64(), std::make_shared<TempAppDirectories>(dir.path()),
                                makeTarArchiveExtractor(makeProcessCommandRunner()), makeProcOrphanCoreKiller(),
                                makeLinuxAdminRightsCheck()};
    SingBoxEngine engine(std::make_shared<CoreProvisioner>(platform, ServiceSettings::current(), provisioning),
                         platform.admin, SingBoxConfig(makeSystemNameResolver(), ServiceSettings::current()), timings);
    const VpnProfile profile(QStringLiteral("1"), QStringLiteral("n"),
                             QStringLiteral("hysteria2://pw@203.0.113.50:443?sni=svc.test&obfs=salamander&obfs-password=x"),
                             VpnProtocol::hysteria2Obfs);
    for (auto _ : state) {
        QCoro::waitFor(engine.start(profile));
        state.PauseTiming();
        QCoro::waitFor(engine.stop());
        state.ResumeTiming();
    }
}

void BM_StartOverhead(benchmark::State &state)
{
    SingBoxTimings t;
    t.startupWatch = 0ms;
    t.stopGrace = 3000ms;
    CoreProvisionerTimings provisioning;
    provisioning.orphanPause = 0ms;
    runStarts(state, t, provisioning);
}
BENCHMARK(BM_StartOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_StartWithFixedWaits(benchmark::State &state)
{
    runStarts(state, SingBoxTimings{}, CoreProvisionerTimings{});
}
BENCHMARK(BM_StartWithFixedWaits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
