/*
 * Integration tests that drive the sing-box engine against a fake core executable, steered per
 * case through FAKE_CORE_* environment variables that child processes inherit. Each case gets a
 * fresh temporary directory with the fake core installed, a fresh admin fake and an engine whose
 * coreExited signals are collected in m_exits. The cases cover start-up, refusals, early and later
 * exits, stop, restart, the bounded log tail and UTF-8 decoding. A last case checks the
 * /proc-based orphan killer. cleanup stops the engine and waits briefly, so no core outlives its
 * case.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <QCoro/QCoroTimer>

#include <csignal>

#include "fixtures/coro_wait.h"
#include "fixtures/engine_fixture.h"
#include "fixtures/fixture_paths.h"
#include "platform/linux/linux_core_tools.h"
#include "platform/name_resolver.h"
#include "services/service_settings.h"
#include "services/singbox_config.h"
#include "services/singbox_engine.h"

using namespace std::chrono_literals;
using namespace engine_test;

namespace {

// Every variable the cases set; init clears them all, because qputenv changes this process's
// environment and one case's fake-core behaviour would otherwise carry into the next.
const char *const kFakeCoreVariables[] = {"FAKE_CORE_STDOUT", "FAKE_CORE_STDERR", "FAKE_CORE_CHUNKS", "FAKE_CORE_FLOOD",
                                          "FAKE_CORE_EXIT_AFTER_MS", "FAKE_CORE_EXIT_CODE", "FAKE_CORE_IGNORE_TERM",
                                          "FAKE_CORE_RECORD"};

VpnProfile hysteria2Profile()
{
    return VpnProfile(QStringLiteral("1-1"), QStringLiteral("Node"), QStringLiteral("hysteria2://pw@203.0.113.5:443?sni=svc.test"),
                      VpnProtocol::hysteria2);
}

// Signal 0 only checks that the pid exists, so a zombie that was not yet reaped still counts as
// alive here.
bool processAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Whether /proc still shows a live (not zombie) process.
bool processRunning(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // A zombie's status line reads "State:\tZ"; a missing /proc entry fails the open and also
    // counts as not running.
    return !status.readAll().contains("State:\tZ");
}

} // namespace

class TestCoreSupervision : public QObject {
    Q_OBJECT

private:
    // Recreated in init, so each case's working directory and record files start empty.
    std::unique_ptr<QTemporaryDir> m_case;
    std::shared_ptr<FakeAdmin> m_admin;
    std::unique_ptr<SingBoxEngine> m_engine;
    // Exit codes in arrival order; empty means the engine never reported an exit.
    QList<int> m_exits;  // coreExited signals

    QString work() const { return m_case->path() + QStringLiteral("/sing-box"); }

    // The 600 ms start-up watch decides the exit cases: earlyExit's core exits after 100 ms,
    // inside the watch, so start fails; laterExitCallsBack's exits after 1000 ms, outside it, so
    // start succeeds and the exit arrives through the callback.
    SingBoxTimings timings() const
    {
        SingBoxTimings t;
        t.startupWatch = 600ms;
        t.stopGrace = 300ms;
        return t;
    }

    // The default orphan killer only records, so no case other than orphanKillerEndsOnlyOurCores
    // can end real processes.
    std::unique_ptr<SingBoxEngine> makeEngine(std::shared_ptr<OrphanCoreKiller> orphans = {})
    {
        if (!orphans)
            orphans = std::make_shared<RecordingOrphanKiller>();
        CorePlatform platform{CoreFileNames::linuxAmd64(), std::make_shared<FixedAppDirectories>(m_case->path()),
                              makeTarArchiveExtractor(makeProcessCommandRunner()), orphans, m_admin};
        auto engine = makeTestEngine(platform, SingBoxConfig(makeSystemNameResolver(), ServiceSettings::current()), timings());
        QObject::connect(engine.get(), &TunnelEngine::coreExited, this, [this](int code) { m_exits << code; });
        return engine;
    }

    static void setCore(const char *name, const QByteArray &value) { qputenv(name, value); }

    // Returns nullopt when start succeeds, otherwise the error text.
    std::optional<QString> start() { return awaitError(m_engine->start(hysteria2Profile())); }

    // QCoro::waitFor spins an event loop, so queued process signals are delivered during the
    // sleep.
    void settle(std::chrono::milliseconds d) { QCoro::waitFor(QCoro::sleepFor(d)); }

private slots:
    void init()
    {
        for (const char *name : kFakeCoreVariables)
            qunsetenv(name);
        m_case = std::make_unique<QTemporaryDir>();
        m_exits.clear();
        m_admin = std::make_shared<FakeAdmin>();
        ServiceSettings s = ServiceSettings::defaults();
        s.serviceHost = QStringLiteral("svc.test");
        ServiceSettings::setCurrent(s);
        installFakeCore(work() + QStringLiteral("/sing-box-1.12.12"));
        m_engine = makeEngine();
    }

    // stop() comes before reset, so the core is ended through the engine.
    void cleanup()
    {
        if (m_engine)
            QCoro::waitFor(m_engine->stop());
        m_engine.reset();
        settle(20ms);  // let finished processes be reaped and their handles deleted
    }

    // The core runs from the working directory with "run -c <config.json>", and the file
    // holds exactly the document the builder gives.
    void startsCoreWithConfiguration()
    {
        // The fake core writes its arguments, working directory and config contents here; the
        // checks below read them back.
        const QString record = m_case->path() + QStringLiteral("/record.txt");
        setCore("FAKE_CORE_RECORD", record.toUtf8());
        QCOMPARE(start(), std::nullopt);
        QVERIFY(m_engine->isRunning());
        const QString config = work() + QStringLiteral("/config.json");
        QCOMPARE(m_engine->configFile(), std::optional<QString>(config));
        const QList<QByteArray> lines = readFile(record).split('\n');
        // Skips the first recorded line; the next four must be "run", "-c", the config path and
        // the working directory.
        QCOMPARE(lines.mid(1, 4), (QList<QByteArray>{"run", "-c", config.toUtf8(), work().toUtf8()}));
        // A separately built config with the same settings must match both the file on disk and
        // what the core read.
        const auto expected = QCoro::waitFor(SingBoxConfig(makeSystemNameResolver(), ServiceSettings::current()).buildTunConfig(hysteria2Profile()));
        QCOMPARE(readFile(config), expected->toUtf8());
        QCOMPARE(lines.mid(5).join('\n'), expected->toUtf8());
        QVERIFY(m_exits.isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("checkFails");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("expected");
        const QString adminMessage = QStringLiteral("Bad state: Для TUN нужен запуск от имени администратора.\n"
                                                    "Закрой приложение и открой правой кнопкой → «Запуск от имени администратора».");
        // Both a missing right and a failing admin check give the same admin message.
        QTest::newRow("no admin rights") << false << false << "hysteria2://pw@203.0.113.5" << adminMessage;
        QTest::newRow("admin check cannot run") << true << true << "hysteria2://pw@203.0.113.5" << adminMessage;
        // The URI has no credentials before the host, and that alone turns it into the
        // unsupported-profile refusal.
        QTest::newRow("unsupported profile") << true << false << "hysteria2://203.0.113.5"
                                             << "Bad state: Этот протокол пока не поддерживается для Connect (нужен Hysteria2 / hy2).";
    }

    void refusals()
    {
        QFETCH(bool, admin);
        QFETCH(bool, checkFails);
        QFETCH(QString, uri);
        QFETCH(QString, expected);
        m_admin->answer = admin;
        m_admin->fails = checkFails;
        const auto error = awaitError(m_engine->start(VpnProfile(QStringLiteral("1"), QStringLiteral("n"), uri, VpnProtocol::hysteria2)));
        QCOMPARE(error.value_or(QString()), expected);
        QVERIFY(!m_engine->isRunning());
        // A refused start must not write the config file.
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/config.json")));
    }

    // An exit within the start-up watch fails the start with the code and the trimmed
    // output; the exit callback has already run.
    void earlyExit_data()
    {
        QTest::addColumn<QByteArray>("stdoutText");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error line") << QByteArray() << QByteArray("FATAL[0000] start service: bad inbound\n") << QByteArray("1")
                                    << "Bad state: sing-box завершился (код 1).\nFATAL[0000] start service: bad inbound";
        QTest::newRow("silent") << QByteArray() << QByteArray() << QByteArray("3") << "Bad state: sing-box завершился (код 3).";
        QTest::newRow("only blanks") << QByteArray("  \n") << QByteArray() << QByteArray("0") << "Bad state: sing-box завершился (код 0).";
    }

    void earlyExit()
    {
        QFETCH(QByteArray, stdoutText);
        QFETCH(QByteArray, stderrText);
        QFETCH(QByteArray, code);
        QFETCH(QString, expected);
        // A chatty earlier run: its output must not show up in this start's message.
        setCore("FAKE_CORE_STDOUT", "earlier run output\n");
        QCOMPARE(start(), std::nullopt);
        QVERIFY(!m_engine->logTail().value_or(QString()).isEmpty());

        setCore("FAKE_CORE_STDOUT", stdoutText);
        setCore("FAKE_CORE_STDERR", stderrText);
        // 100 ms is inside the 600 ms watch, so this start fails instead of succeeding.
        setCore("FAKE_CORE_EXIT_AFTER_MS", "100");
        setCore("FAKE_CORE_EXIT_CODE", code);
        QList<int> exitsWhenFailed;
        // exitsWhenFailed is copied right after start fails, which shows the callback already ran
        // by then.
        const auto error = QCoro::waitFor([&]() -> QCoro::Task<std::optional<QString>> {
            auto result = co_await catchingVoid(m_engine->start(hysteria2Profile()));
            exitsWhenFailed = m_exits;
            co_return result;
        }());
        QCOMPARE(error.value_or(QString()), expected);
        // Exactly one code: stopping the first core for the restart added nothing.
        QCOMPARE(exitsWhenFailed, QList<int>{code.toInt()});  // the earlier core was stopped silently
        QVERIFY(!m_engine->isRunning());
    }

    // After a successful start an exit of the core reaches the callback with its code.
    void laterExitCallsBack()
    {
        // 1000 ms lies past the 600 ms watch, so start succeeds and the exit arrives later.
        setCore("FAKE_CORE_EXIT_AFTER_MS", "1000");
        setCore("FAKE_CORE_EXIT_CODE", "7");
        setCore("FAKE_CORE_STDERR", "ERROR connection lost\n");
        QCOMPARE(start(), std::nullopt);
        QVERIFY(m_exits.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_exits, QList<int>{7}, 10000);
        QVERIFY(!m_engine->isRunning());
        QCOMPARE(m_engine->logTail(), std::optional<QString>(QStringLiteral("ERROR connection lost\n")));
    }

    // stop() ends the core without calling back, also a core that ignores termination.
    void stop_data()
    {
        QTest::addColumn<bool>("ignoreTerm");
        QTest::newRow("obeys termination") << false;
        QTest::newRow("ignores termination") << true;
    }

    void stop()
    {
        QFETCH(bool, ignoreTerm);
        if (ignoreTerm)
            setCore("FAKE_CORE_IGNORE_TERM", "1");
        const QString record = m_case->path() + QStringLiteral("/record.txt");
        QCOMPARE(start(), std::nullopt);
        // Finds the core's pid by scanning every /proc cmdline for a process running this case's
        // config.
        const qint64 pid = [&] {
            QDir proc(QStringLiteral("/proc"));
            for (const QString &entry : proc.entryList(QDir::Dirs)) {
                QFile cmd(proc.filePath(entry + QStringLiteral("/cmdline")));
                if (cmd.open(QIODevice::ReadOnly) && runsCoreConfig(cmd.readAll(), work() + QStringLiteral("/config.json")))
                    return entry.toLongLong();
            }
            return qint64(-1);
        }();
        QVERIFY(processAlive(pid));
        QCOMPARE(awaitError(m_engine->stop()), std::nullopt);
        QVERIFY(!m_engine->isRunning());
        settle(50ms);
        // processRunning, unlike processAlive, treats a leftover zombie as ended.
        QVERIFY(!processRunning(pid));
        QVERIFY(m_exits.isEmpty());
    }

    // A new start stops the earlier core without calling back.
    void restartStopsEarlierCoreSilently()
    {
        QCOMPARE(start(), std::nullopt);
        QCOMPARE(start(), std::nullopt);
        QVERIFY(m_engine->isRunning());
        // Gives a late exit callback from the first core time to arrive before checking.
        settle(100ms);
        QVERIFY(m_exits.isEmpty());
    }

    // stop() during the start-up watch: no callback, and start fails with the exit message.
    void stopDuringStartupWatch()
    {
        // The start is not awaited, so stop() below runs while the start-up watch is still open.
        auto task = catchingVoid(m_engine->start(hysteria2Profile()));
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->isRunning(), 10000);
        QCOMPARE(awaitError(m_engine->stop()), std::nullopt);
        const auto error = QCoro::waitFor(std::move(task));
        QVERIFY(error.has_value());
        // Only the prefix is checked, because the exit code depends on how the core was ended.
        QVERIFY2(error->startsWith(QStringLiteral("Bad state: sing-box завершился (код ")), qPrintable(*error));
        QVERIFY(m_exits.isEmpty());
    }

    // The tail keeps the last 4000 characters once the text passes 8000, and goes on
    // appending from there.
    void outputTail()
    {
        // 9000 ASCII characters in two chunks, then a marked third one.
        const QByteArray first = QByteArray(4500, 'a').toHex();
        // Chunks are hex-encoded and joined with '|'. 4500 'a' plus 4499 'b' and a 'c' make 9000
        // characters, past 8000, so the tail is cut to the last 4000: 3999 'b' and the 'c'.
        // Appending "tail-end" then gives 4008.
        const QByteArray second = QByteArray(4499, 'b').append('c').toHex();
        const QByteArray third = QByteArray("tail-end").toHex();
        setCore("FAKE_CORE_CHUNKS", first + "|" + second + "|" + third);
        QCOMPARE(start(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->logTail().value_or(QString()).endsWith(QStringLiteral("tail-end")), 10000);
        const QString tail = *m_engine->logTail();
        QCOMPARE(tail.size(), 4000 + 8);
        QCOMPARE(tail.left(4000), QString(3999, QLatin1Char('b')) + QLatin1Char('c'));
    }

    // Invalid UTF-8, and a sequence split between two chunks, become U+FFFD.
    void invalidUtf8Replaced()
    {
        // "ok ", a lone 0xFF, " é" split across chunks (0xC3 | 0xA9), then " end".
        setCore("FAKE_CORE_CHUNKS", QByteArray("ok \xFF \xC3").toHex() + "|" + QByteArray("\xA9 end").toHex());
        QCOMPARE(start(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->logTail().value_or(QString()).endsWith(QStringLiteral(" end")), 10000);
        const QString tail = *m_engine->logTail();
        QVERIFY2(tail.startsWith(QStringLiteral("ok \uFFFD ")), qPrintable(tail));
        QVERIFY(!tail.contains(QChar(0xE9)));  // the split "é" is not put back together
        QCOMPARE(tail.count(QChar(0xFFFD)), 3);  // 0xFF, the 0xC3 ending chunk 1, the 0xA9 starting chunk 2
    }

    // Megabytes of output keep the tail bounded and the engine responsive.
    void floodStaysBounded()
    {
        // 20,000,000 bytes; the 60 s timeout below is for streaming all of them.
        setCore("FAKE_CORE_FLOOD", "20000000");
        qint64 streamedBytes = 0;
        qsizetype largestTail = 0;
        QObject::connect(m_engine.get(), &SingBoxEngine::output, this, [&](QProcess::ProcessChannel, const QByteArray &chunk) {
            streamedBytes += chunk.size();
            // The tail is sampled after each chunk, so a bound exceeded even briefly would be
            // caught.
            largestTail = std::max(largestTail, m_engine->logTail().value_or(QString()).size());
        });
        QCOMPARE(start(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(streamedBytes, qint64(20000000), 60000);
        QVERIFY(largestTail <= SingBoxEngine::kLogTailLimit);
        QVERIFY(m_engine->logTail()->size() <= SingBoxEngine::kLogTailLimit);
        QVERIFY(m_engine->logTail()->endsWith(QString(99, QLatin1Char('x')) + QLatin1Char('\n')));
    }

    // A core that cannot be started: the process-start error, unchanged.
    void processStartFails()
    {
        // Owner read and write only, with no execute bit, so the process cannot start at all.
        QFile::setPermissions(work() + QStringLiteral("/sing-box-1.12.12"), QFile::ReadOwner | QFile::WriteOwner);
        const auto error = start();
        QVERIFY(error.has_value());
        // The engine's own errors carry the "Bad state" prefix; its absence shows the
        // process-start error came through unchanged.
        QVERIFY2(!error->startsWith(QLatin1String("Bad state")), qPrintable(*error));
        QVERIFY(!m_engine->isRunning());
    }

    // The Linux orphan killer ends the cores that run this client's configuration and
    // nothing else.
    void orphanKillerEndsOnlyOurCores()
    {
        const QString ours = work() + QStringLiteral("/config.json");
        const QString other = m_case->path() + QStringLiteral("/other/config.json");
        writeFile(ours, "{}");
        writeFile(other, "{}");
        QProcess stray, foreign;
        // Both processes use the same fake core; only the config path tells them apart.
        stray.start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), ours});
        foreign.start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), other});
        QVERIFY(stray.waitForStarted());
        QVERIFY(foreign.waitForStarted());
        m_engine = makeEngine(makeProcOrphanCoreKiller());
        QCoro::waitFor(m_engine->provisioner().killOrphanCores());
        QTRY_COMPARE_WITH_TIMEOUT(stray.state(), QProcess::NotRunning, 5000);
        // CrashExit means the stray core was ended by a signal, not by exiting on its own.
        QCOMPARE(stray.exitStatus(), QProcess::CrashExit);
        QCOMPARE(foreign.state(), QProcess::Running);
        // Ends the foreign core by hand, since the orphan killer left it running.
        foreign.kill();
        foreign.waitForFinished();
    }
};

// Runs the cases under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestCoreSupervision)
#include "tst_core_supervision.moc"
