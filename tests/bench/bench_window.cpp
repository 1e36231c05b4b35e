// The desktop client beside a bare Qt Quick window (one Rectangle), each started as its
// own process the same way: time to the first frame, resident memory once the boot has
// settled, and CPU over 10 s idle and disconnected, connected (the button pulses) and
// hidden. Needs a display (run under xvfb-run with QT_QPA_PLATFORM=xcb); Xvfb has no
// window manager to minimise a window, so "hidden" stands for minimised: both stop drawing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "../fixtures/fixture_paths.h"

namespace {

class Child {
public:
    explicit Child(const char *mode)
    {
        m_dir.setAutoRemove(true);
        const QString settings = m_dir.filePath(QStringLiteral("settings.json"));
        QFile file(settings);
        file.open(QIODevice::WriteOnly);
        // A service port where nothing listens: the account part gives up at once.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        file.write(QStringLiteral(R"({"service_host": "127.0.0.1", "pinned_node_address": "127.0.0.1",
            "test_api_port": %1, "core_executable": "%2", "test_skip_rights_check": true})")
                       .arg(port)
                       .arg(fakeCorePath())
                       .toUtf8());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SETTINGS"), settings);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_clock.start();
        m_process.start(buildTreeFile(QStringLiteral("tests/bench/bench_window_child")), {QString::fromLatin1(mode)});
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(8000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    // Milliseconds from the start until `line`, or -1.
    double waitFor(const QByteArray &line, int limitMs = 30000)
    {
        while (m_clock.elapsed() < limitMs) {
            while (m_process.canReadLine()) {
                if (m_process.readLine().trimmed() == line)
                    return static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
            }
            if (!m_process.waitForReadyRead(limitMs))
                break;
        }
        return -1;
    }
    void send(const char *command) { m_process.write(command); m_process.waitForBytesWritten(); }

    double residentMb() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return -1;
    }
    // Per cent of one core used by the process over `seconds`.
    double cpuPercent(int seconds) const
    {
        const double before = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return (cpuSeconds() - before) / seconds * 100.0;
    }

private:
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        stat.open(QIODevice::ReadOnly);
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line (11 and 12 after the name).
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QElapsedTimer m_clock;
};

void BM_FirstFrame(benchmark::State &state, const char *mode)
{
    for (auto _ : state) {
        Child child(mode);
        const double ms = child.waitFor("frame");
        if (ms < 0) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK_CAPTURE(BM_FirstFrame, bare, "bare")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstFrame, client, "client")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One run of each process: memory once settled, then CPU in each state.
void BM_Settled(benchmark::State &state, const char *mode)
{
    const bool client = QByteArray(mode) == "client";
    for (auto _ : state) {
        Child child(mode);
        if (child.waitFor(client ? "booted" : "frame") < 0) {
            state.SkipWithError("did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["rss_mb"] = child.residentMb();
        state.counters["idle_cpu_pct"] = child.cpuPercent(10);
        if (client) {
            child.send("connect\n");
            if (child.waitFor("connected", 60000) < 0) {
                state.SkipWithError("did not connect");
                return;
            }
            state.counters["connected_cpu_pct"] = child.cpuPercent(10);
        }
        child.send("hide\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.counters["hidden_cpu_pct"] = child.cpuPercent(10);
    }
}
BENCHMARK_CAPTURE(BM_Settled, bare, "bare")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Settled, client, "client")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
