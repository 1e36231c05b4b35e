/*
 * Tests NetProbe, which times how fast a node answers through a TCP connect, an HTTP /health
 * request or a PowerShell script run through ScriptRunner, and chooses among these when connected.
 * Loopback servers play the node, TableResolver plays DNS, and a shell script written in
 * initTestCase plays PowerShell. Time is simulated: each monotonicMicros reading adds m_step to
 * m_now, so every timed step lasts exactly m_step microseconds. Tests set m_step before a call to
 * choose the measured value. initTestCase must run first, because every PowerShell test uses the
 * fake program it writes and the FAKE_PS_SEEN path it sets.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "loopback_servers.h"
#include "platform/name_resolver.h"
#include "platform/script_runner.h"
#include "services/net_probe.h"

namespace {

// Answers lookups from a table and records them.
class TableResolver final : public NameResolver {
public:
    // A host missing from the table yields an empty list, which the probe treats like a failed
    // lookup.
    QHash<QString, QList<QHostAddress>> answers;
    QStringList asked;
    bool late = false;      // answers only after the probe's limit
    bool answered = false;

    // The host is recorded before any wait, so asked counts a lookup even when its answer comes
    // too late. The 600 ms sleep is longer than the 200 ms resolveTimeout set in makeProbe.
    QCoro::Task<QList<QHostAddress>> resolve(QString host) override
    {
        asked.append(host);
        if (late)
            co_await QCoro::sleepFor(std::chrono::milliseconds(600));
        answered = true;
        QList<QHostAddress> answer = answers.value(host);
        co_return answer;
    }
};

// Stands in for PowerShell: a shell script that checks its command line, keeps a copy
// of the script it was given, and writes the result file as FAKE_PS_MODE says.
const char kFakePowerShell[] =
    "#!/bin/sh\n"
    "[ \"$1 $2 $3 $4\" = \"-NoProfile -ExecutionPolicy Bypass -File\" ] || exit 9\n"
    "cp \"$5\" \"$FAKE_PS_SEEN\"\n"
    "out=$(sed -n \"s/^\\$out = '\\(.*\\)'\\$/\\1/p\" \"$5\")\n"
    "case \"$FAKE_PS_MODE\" in\n"
    "  exit2) exit 2 ;;\n"
    "  hang) while [ ! -e \"$FAKE_PS_SEEN.release\" ]; do sleep 0.05; done; touch \"$FAKE_PS_SEEN.late\"; exit 0 ;;\n"
    "  *) printf '%s\\n' \"$FAKE_PS_MODE\" > \"$out\"; exit 0 ;;\n"
    "esac\n";

// Lists plain files only; used to prove the probe deleted both its script and its result file.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

} // namespace

class TestNetProbe : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tools;  // the fake PowerShell and its copy of the script
    // Absolute path of the fake program, written by initTestCase and given to every probe as
    // powerShellProgram.
    QString m_fakePowerShell;
    // The probe's stopwatch: every reading is m_step microseconds after the previous one,
    // so each measurement takes exactly m_step.
    qint64 m_now = 0;
    // Slots that change m_step set it back to 300 afterwards, because the member lives across all
    // slots and later timings assume 0.3 ms steps.
    qint64 m_step = 300;

    // resolver is a plain pointer taken before the shared pointer is moved into NetProbe, so the
    // test can still fill answers and read asked.
    struct Probe {
        std::unique_ptr<NetProbe> probe;
        TableResolver *resolver = nullptr;
    };

    // A probe whose every port points at loopback; `withPowerShell` gives it the fake.
    Probe makeProbe(quint16 tcpPort, quint16 httpPort, const QString &tempDir = {}, bool withPowerShell = false)
    {
        NetProbeOptions options;
        // resolveNodeIp falls back to this address when there is no host, the host is empty, or
        // the lookup gives no usable IPv4 address.
        options.pinnedNodeAddress = QStringLiteral("127.0.0.1");
        options.serviceHost = QStringLiteral("svc.example.test");
        options.tcpPort = tcpPort;
        options.httpPort = httpPort;
        options.connectTimeout = std::chrono::milliseconds(300);
        options.powerShellWait = std::chrono::milliseconds(3000);
        options.powerShellProgram = m_fakePowerShell;
        options.tempDir = tempDir;
        // Shorter than TableResolver's 600 ms late delay, so a late answer always misses the
        // limit.
        options.resolveTimeout = std::chrono::milliseconds(200);
        // Captures this, so a probe made earlier still sees any later change to m_step; each
        // reading advances the shared clock.
        options.monotonicMicros = [this] { return m_now += m_step; };
        auto resolver = std::make_shared<TableResolver>();
        Probe p;
        p.resolver = resolver.get();
        p.probe = std::make_unique<NetProbe>(options, std::move(resolver),
                                             withPowerShell ? std::make_unique<ScriptRunner>() : nullptr);
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tools.isValid());
        m_fakePowerShell = m_tools.filePath(QStringLiteral("powershell"));
        QFile f(m_fakePowerShell);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kFakePowerShell);
        f.close();
        // The owner execute bit lets ScriptRunner start the script directly through its #!/bin/sh
        // line.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Every run of the fake copies its script here, so tests can read exactly what the probe
        // wrote.
        qputenv("FAKE_PS_SEEN", m_tools.filePath(QStringLiteral("seen.ps1")).toLocal8Bit());
    }

    // The rows mark out the range. Under 1 ms, including 0, counts as 5. From 1 ms up to under 5
    // ms there is no sample. From 5 to 60000 ms the value is truncated to whole milliseconds:
    // 80900 µs gives 80, and 60000999 µs gives 60000. 60001000 µs is 60001 ms, above the range.
    void connectSample_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<int>("expected");  // -1: none
        QTest::newRow("0.3 ms counts as 5") << qint64(300) << 5;
        QTest::newRow("nothing measurable counts as 5") << qint64(0) << 5;
        QTest::newRow("0.999 ms counts as 5") << qint64(999) << 5;
        QTest::newRow("1 ms is below the range") << qint64(1000) << -1;
        QTest::newRow("3 ms is below the range") << qint64(3000) << -1;
        QTest::newRow("5 ms") << qint64(5000) << 5;
        QTest::newRow("80.9 ms is whole 80") << qint64(80900) << 80;
        QTest::newRow("60000 ms") << qint64(60000999) << 60000;
        QTest::newRow("60001 ms is above the range") << qint64(60001000) << -1;
    }
    void connectSample()
    {
        QFETCH(qint64, micros);
        QFETCH(int, expected);
        QCOMPARE(NetProbe::connectSample(micros), expected < 0 ? ProbeSample() : ProbeSample(expected));
    }

    // The first sample is a warm-up and is discarded, even when it is small. Then n more runs are
    // made, and a run with no sample still uses up one of the n. A sample of 30 or less stops
    // early, while 40 does not. For example, in "30 stops too", 7 is dropped, 50 is kept, 30 stops
    // at run 3, and the result is 30.
    void minSamples_data()
    {
        QTest::addColumn<QList<int>>("outcomes");  // first is the warm-up; -1: none
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("runs");
        QTest::newRow("smallest of three") << QList<int>{7, 80, 40, 25} << 3 << 25 << 4;
        QTest::newRow("20 stops at once") << QList<int>{7, 20, 90, 90} << 3 << 20 << 2;
        QTest::newRow("30 stops too") << QList<int>{7, 50, 30, 9} << 3 << 30 << 3;
        QTest::newRow("warm-up not counted") << QList<int>{5, 100, 200, 300} << 3 << 100 << 4;
        QTest::newRow("gaps skipped") << QList<int>{-1, 50, -1, 31} << 3 << 31 << 4;
        QTest::newRow("all none") << QList<int>{-1, -1, -1} << 2 << -1 << 3;
    }
    void minSamples()
    {
        QFETCH(QList<int>, outcomes);
        QFETCH(int, n);
        QFETCH(int, expected);
        QFETCH(int, runs);
        int calls = 0;
        const NetProbe::Sampler sampler = [&]() -> QCoro::Task<ProbeSample> {
            // value with default -1 gives "no sample" past the end of the list; calls counts every
            // sampler run, warm-up included.
            const int v = outcomes.value(calls++, -1);
            co_return v < 0 ? ProbeSample() : ProbeSample(v);
        };
        const ProbeSample best = QCoro::waitFor(NetProbe::minSamples(sampler, n));
        QCOMPARE(best, expected < 0 ? ProbeSample() : ProbeSample(expected));
        QCOMPARE(calls, runs);
    }

    // The rows pin down the order. No host or an empty host gives the pinned address without a
    // lookup. Full IPv4 and IPv6 literals come back unchanged. Shortened or numeric forms such as
    // "127.1", "0x7f.1" and "12345" are looked up as names. From an answer, the first IPv4 address
    // is taken, skipping a leading IPv6 one, so node.test gives .2, not .3.
    void resolveNodeIp_data()
    {
        QTest::addColumn<QString>("host");  // "<none>": no host
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("looksUp");
        QTest::newRow("none: pinned") << QStringLiteral("<none>") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("empty: pinned") << QString() << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("IPv4 literal") << QStringLiteral("203.0.113.9") << QStringLiteral("203.0.113.9") << false;
        QTest::newRow("IPv6 literal") << QStringLiteral("2001:db8::1") << QStringLiteral("2001:db8::1") << false;
        QTest::newRow("number: a name") << QStringLiteral("12345") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("short form: a name") << QStringLiteral("127.1") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("hex form: a name") << QStringLiteral("0x7f.1") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("first IPv4 of the answer") << QStringLiteral("node.test") << QStringLiteral("198.51.100.2") << true;
        QTest::newRow("IPv6-only answer: pinned") << QStringLiteral("v6.test") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("failed lookup: pinned") << QStringLiteral("nx.test") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("answer after the limit: pinned") << QStringLiteral("slow.test") << QStringLiteral("127.0.0.1") << true;
    }
    void resolveNodeIp()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QFETCH(bool, looksUp);
        Probe p = makeProbe(0, 0);
        p.resolver->answers[QStringLiteral("node.test")] = {QHostAddress(QStringLiteral("2001:db8::7")),
                                                           QHostAddress(QStringLiteral("198.51.100.2")),
                                                           QHostAddress(QStringLiteral("198.51.100.3"))};
        p.resolver->answers[QStringLiteral("v6.test")] = {QHostAddress(QStringLiteral("2001:db8::7"))};
        p.resolver->answers[QStringLiteral("slow.test")] = {QHostAddress(QStringLiteral("198.51.100.4"))};
        // Only slow.test answers late, after the 200 ms limit, so it falls back to the pinned
        // address.
        p.resolver->late = host == QLatin1String("slow.test");
        const std::optional<QString> arg = host == QLatin1String("<none>") ? std::nullopt : std::optional(host);
        QCOMPARE(QCoro::waitFor(p.probe->resolveNodeIp(arg)), expected);
        QCOMPARE(p.resolver->asked.size(), looksUp ? 1 : 0);
        if (looksUp)
            QTRY_VERIFY(p.resolver->answered);  // the late answer comes and is dropped
    }

    // All readings come from one probe: changing m_step between calls changes the measured time,
    // while node.accepted shows that a real connection was made even when the sample is rejected.
    void tcpConnect()
    {
        LoopbackTcpListener node;
        Probe p = makeProbe(node.port(), 0);
        m_step = 300;  // a connect in 0.3 ms counts as 5 ms
        QCOMPARE(QCoro::waitFor(p.probe->tcpConnectMs(QStringLiteral("127.0.0.1"))), ProbeSample(5));
        m_step = 3000;  // one in 3 ms is below the range
        QCOMPARE(QCoro::waitFor(p.probe->tcpConnectMs(QStringLiteral("127.0.0.1"))), ProbeSample());
        m_step = 80900;
        QCOMPARE(QCoro::waitFor(p.probe->tcpConnectMs(QStringLiteral("127.0.0.1"))), ProbeSample(80));
        QTRY_COMPARE(node.accepted, 3);
        m_step = 300;
        // A name instead of an address gives no sample here, and this probe's resolver table is
        // empty.
        QCOMPARE(QCoro::waitFor(p.probe->tcpConnectMs(QStringLiteral("node.test"))), ProbeSample());

        // closedLoopbackPort has no listener, so the connect is refused at once.
        Probe refused = makeProbe(closedLoopbackPort(), 0);
        QCOMPARE(QCoro::waitFor(refused.probe->tcpConnectMs(QStringLiteral("127.0.0.1"))), ProbeSample());
    }

    void httpHealth()
    {
        LoopbackHttpServer server(0);  // a 404: any answer counts
        Probe p = makeProbe(0, server.port());
        m_step = 20000;
        const ProbeSample ms = QCoro::waitFor(p.probe->httpHealthMs(QStringLiteral("127.0.0.1")));
        // Restored before the checks, so a failing QCOMPARE cannot leave later slots measuring 20
        // ms steps.
        m_step = 300;
        QCOMPARE(ms, ProbeSample(20));
        QCOMPARE(server.requests.size(), 1);
        const QList<QByteArray> head = server.requests.first().split('\n');
        QVERIFY(head.first().startsWith("GET /health HTTP/1.1"));
        QVERIFY2(server.requests.first().contains("\r\nHost: svc.example.test\r\n")
                     || server.requests.first().contains("\r\nhost: svc.example.test\r\n"),
                 server.requests.first().constData());
    }

    void httpHealthFailures()
    {
        // The silent server takes the request (requests is 1) but never answers, so the probe must
        // give up with no sample.
        LoopbackHttpServer silent(0, {}, /*silent=*/true);
        Probe p = makeProbe(0, silent.port());
        m_step = 20000;
        QCOMPARE(QCoro::waitFor(p.probe->httpHealthMs(QStringLiteral("127.0.0.1"))), ProbeSample());
        QCOMPARE(silent.requests.size(), 1);

        Probe refused = makeProbe(0, closedLoopbackPort());
        QCOMPARE(QCoro::waitFor(refused.probe->httpHealthMs(QStringLiteral("127.0.0.1"))), ProbeSample());

        // The head arrives, the body is cut off: no sample.
        LoopbackHttpServer cut(0, "HTTP/1.1 200 OK");
        cut.cutBody = true;
        Probe cutProbe = makeProbe(0, cut.port());
        QCOMPARE(QCoro::waitFor(cutProbe.probe->httpHealthMs(QStringLiteral("127.0.0.1"))), ProbeSample());
        QCOMPARE(cut.requests.size(), 1);
        m_step = 300;
    }

    // The script writes the elapsed milliseconds to $out and exits 0, or exits 2 when the connect
    // does not finish within 3000 ms. The fake program finds the result path by reading the "$out
    // = '...'" line with sed, so that line's exact form ties the two together.
    void powerShellScriptText()
    {
        const QString expected = QStringLiteral(
            "$ErrorActionPreference = 'Stop'\n"
            "$out = 'C:\\Temp\\vlp_ping_1.txt'\n"
            "$sw = [Diagnostics.Stopwatch]::StartNew()\n"
            "$c = New-Object Net.Sockets.TcpClient\n"
            "try {\n"
            "  $iar = $c.BeginConnect('203.0.113.7', 443, $null, $null)\n"
            "  if (-not $iar.AsyncWaitHandle.WaitOne(3000)) { exit 2 }\n"
            "  $c.EndConnect($iar)\n"
            "  $sw.Stop()\n"
            "  [IO.File]::WriteAllText($out, [string]$sw.ElapsedMilliseconds)\n"
            "  exit 0\n"
            "} finally {\n"
            "  try { $c.Close() } catch {}\n"
            "}\n");
        QCOMPARE(NetProbe::powerShellScript(QStringLiteral("C:\\Temp\\vlp_ping_1.txt"), QStringLiteral("203.0.113.7")),
                 expected);
        // A quote in the temporary path stays inside the string literal.
        QVERIFY(NetProbe::powerShellScript(QStringLiteral("C:\\Users\\O'Hara\\r.txt"), QStringLiteral("1.2.3.4"))
                    .contains(QStringLiteral("$out = 'C:\\Users\\O''Hara\\r.txt'\n")));
    }

    // mode is what the fake writes into the result file, or how it behaves. "120" reads as 120.
    // "3" is below the 5 ms floor. "fast" cannot be parsed. exit2 exits with code 2 and writes
    // nothing. hang keeps running past powerShellWait.
    void powerShellSample_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("120 ms") << QByteArray("120") << 120;
        QTest::newRow("3 ms is below the range") << QByteArray("3") << -1;
        QTest::newRow("unreadable result") << QByteArray("fast") << -1;
        QTest::newRow("connect timed out (exit 2)") << QByteArray("exit2") << -1;
        QTest::newRow("outlives its wait") << QByteArray("hang") << -1;
    }
    void powerShellSample()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, expected);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        Probe p = makeProbe(0, 0, temp.path(), /*withPowerShell=*/true);
        // Set before the call, so the started process inherits it.
        qputenv("FAKE_PS_MODE", mode);
        const ProbeSample sample = QCoro::waitFor(p.probe->windowsTcpMs(QStringLiteral("203.0.113.7")));
        QCOMPARE(sample, expected < 0 ? ProbeSample() : ProbeSample(expected));
        // Both files of the call are gone, whatever the outcome.
        QCOMPARE(filesIn(temp.path()), QStringList());

        // The program ran on the script exactly as written for this call.
        QFile seen(m_tools.filePath(QStringLiteral("seen.ps1")));
        QVERIFY(seen.open(QIODevice::ReadOnly));
        const QString script = QString::fromUtf8(seen.readAll());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\$out = '(.*)'$"), QRegularExpression::MultilineOption).match(script);
        QVERIFY(m.hasMatch());
        const QString resultPath = m.captured(1);
        QVERIFY(QFileInfo(resultPath).fileName().startsWith(QLatin1String("vlp_ping_")));
        QVERIFY(resultPath.endsWith(QLatin1String(".txt")));
        QCOMPARE(QFileInfo(resultPath).absolutePath(), QDir(temp.path()).absolutePath());
        QCOMPARE(script, NetProbe::powerShellScript(resultPath, QStringLiteral("203.0.113.7")));
        // Removed so that a later row in which the fake never runs cannot pass on an old copy.
        seen.remove();

        if (mode == "hang") {
            // It was left running, not killed: it still ends when told to.
            QFile release(seen.fileName() + QStringLiteral(".release"));
            QVERIFY(release.open(QIODevice::WriteOnly));
            release.close();
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen.fileName() + QStringLiteral(".late")), 10000);
            QFile::remove(seen.fileName() + QStringLiteral(".late"));
            release.remove();
            QTest::qWait(50);  // lets the finished process object go
        }
    }

    void powerShellCannotStart()
    {
        QTemporaryDir temp;
        // The path does not exist, so the process cannot start. The probe must still give no
        // sample and leave tempDir empty.
        const QString missing = m_tools.filePath(QStringLiteral("no-such-powershell"));
        NetProbeOptions options;
        options.powerShellProgram = missing;
        options.tempDir = temp.path();
        NetProbe probe(options, std::make_shared<TableResolver>(), std::make_unique<ScriptRunner>());
        QCOMPARE(QCoro::waitFor(probe.windowsTcpMs(QStringLiteral("127.0.0.1"))), ProbeSample());
        QCOMPARE(filesIn(temp.path()), QStringList());
    }

    void powerShellAbsentHere()
    {
        // The product's probe on this system has no PowerShell: the method gives none.
        Probe p = makeProbe(0, 0, QString(), /*withPowerShell=*/false);
        QCOMPARE(QCoro::waitFor(p.probe->windowsTcpMs(QStringLiteral("127.0.0.1"))), ProbeSample());
        // Here the factory for the real runner gives null.
        QCOMPARE(makePowerShellRunner() == nullptr, true);
    }

    // The rows fix the order: TCP first, then PowerShell, then HTTP /health. The result names the
    // method used ("TCP", "PS" or "HTTP"). When nothing answers, the result is still online, with
    // no milliseconds and the label "connected".
    void probeWhileConnected()
    {
        LoopbackTcpListener node;
        LoopbackHttpServer health(0);
        m_step = 300;
        const quint16 closed = closedLoopbackPort();
        QTemporaryDir temp;

        // TCP answers: it decides.
        Probe tcp = makeProbe(node.port(), health.port());
        ProbeResult r = QCoro::waitFor(tcp.probe->probeWhileConnected(std::nullopt));
        QCOMPARE(r, (ProbeResult{ProtoReach::online, 5, QStringLiteral("TCP")}));
        QTRY_COMPARE(node.accepted, 2);  // warm-up and one counted sample: 5 ms stops at once
        QCOMPARE(health.requests.size(), 0);

        // TCP refused, PowerShell gives 120.
        qputenv("FAKE_PS_MODE", "120");
        // The TCP port is closed, and the fake writes 120; health receiving no request shows HTTP
        // was never tried.
        Probe ps = makeProbe(closed, health.port(), temp.path(), true);
        r = QCoro::waitFor(ps.probe->probeWhileConnected(QStringLiteral("127.0.0.1")));
        QCOMPARE(r, (ProbeResult{ProtoReach::online, 120, QStringLiteral("PS")}));
        QCOMPARE(health.requests.size(), 0);

        // TCP refused, no PowerShell: the node's /health answers.
        Probe http = makeProbe(closed, health.port());
        // Each HTTP round then measures 20 ms, which is at most 30, so sampling stops after the
        // first counted request.
        m_step = 20000;
        r = QCoro::waitFor(http.probe->probeWhileConnected(QString()));
        m_step = 300;
        QCOMPARE(r, (ProbeResult{ProtoReach::online, 20, QStringLiteral("HTTP")}));
        QCOMPARE(health.requests.size(), 2);  // warm-up, then 20 ms stops at once

        // Nothing answers.
        Probe none = makeProbe(closed, closed);
        // With both ports closed and no PowerShell runner, no method gives a sample.
        r = QCoro::waitFor(none.probe->probeWhileConnected(QStringLiteral("127.0.0.1")));
        QCOMPARE(r, (ProbeResult{ProtoReach::online, std::nullopt, QStringLiteral("connected")}));
    }
};

// The slots wait on sockets, timers and child processes, which need the QCoreApplication event
// loop this creates.
QTEST_GUILESS_MAIN(TestNetProbe)
#include "tst_net_probe.moc"
