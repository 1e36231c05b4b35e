// The controller driving the real engine, which runs the fake core; the latency probe
// measures the stand-in service's node port on loopback.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <QCoro/QCoroTask>

#include "controller_fakes.h"
#include "fixtures/engine_fixture.h"
#include "fixtures/fixture_paths.h"
#include "platform/name_resolver.h"
#include "services/net_probe.h"
#include "services/singbox_engine.h"
#include "services/vpn_controller.h"

namespace {

// Nothing the tests look up has an answer.
class EmptyResolver final : public NameResolver {
public:
    // Completes at once with an empty list, so every look-up fails without touching the network.
    QCoro::Task<QList<QHostAddress>> resolve(QString) override
    {
        QList<QHostAddress> none;
        co_return none;
    }
};

// The stand-in service as a child process (plain HTTP and its node port only).
class StandInService {
public:
    quint16 apiPort = 0;
    quint16 nodePort = 0;

    // startDevService fills in the ports the child reports; only the node port decides success,
    // and apiPort may stay 0 unchecked.
    bool start()
    {
        const QJsonObject ports = startDevService(m_process, {});
        apiPort = static_cast<quint16>(ports.value(QStringLiteral("api_port")).toInt());
        nodePort = static_cast<quint16>(ports.value(QStringLiteral("node_port")).toInt());
        return nodePort != 0;
    }
    ~StandInService()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// The profile synced into the controller in initTestCase; its host is loopback.
const QString kLink = QStringLiteral("hy2://secret@127.0.0.1:5678?obfs=salamander&obfs-password=pw&sni=svc.example.test#E2E");

} // namespace

class TestControllerEngine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    StandInService m_service;
    CountingStore m_store;
    // The controller reads the time only through timing.now, so moving this value is how the tests
    // drive elapsed().
    QDateTime m_clock = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
    std::unique_ptr<VpnController> m_c;
    // Points into the orphan killer that the engine's platform shares; it is valid only while m_c
    // holds the engine.
    engine_test::RecordingOrphanKiller *m_orphans = nullptr;

    // Passes the fake core's behaviour through FAKE_CORE_* variables set before the core starts.
    // An empty exit delay removes that variable instead of leaving it set to an empty value.
    static void setCoreBehaviour(const QByteArray &exitAfterMs, const QByteArray &exitCode, const QByteArray &stderrText)
    {
        qputenv("FAKE_CORE_EXIT_AFTER_MS", exitAfterMs);
        qputenv("FAKE_CORE_EXIT_CODE", exitCode);
        qputenv("FAKE_CORE_STDERR", stderrText);
        if (exitAfterMs.isEmpty())
            qunsetenv("FAKE_CORE_EXIT_AFTER_MS");
    }

private slots:
    // Builds one controller that every test function shares, so each function starts from the
    // state the one before it leaves.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!fakeCorePath().isEmpty(), "fake_core not built");
        QVERIFY2(m_service.start(), "stand-in service did not start");

        ServiceSettings settings = controllerTestSettings();
        settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
        settings.dnsResolver = QStringLiteral("1.1.1.1");
        ServiceSettings::setCurrent(settings);

        CorePlatform platform;
        platform.names = CoreFileNames::linuxAmd64();
        platform.directories = std::make_shared<engine_test::FixedAppDirectories>(m_dir.path());
        auto orphans = std::make_shared<engine_test::RecordingOrphanKiller>();
        m_orphans = orphans.get();
        platform.orphans = orphans;
        platform.admin = std::make_shared<engine_test::FakeAdmin>();
        // Puts the fake core where the engine expects the installed core, under the fixed app
        // directory.
        engine_test::installFakeCore(m_dir.filePath(QStringLiteral("sing-box/") + platform.names.installed));

        SingBoxTimings timings;
        // Long enough for a loaded machine to start the fake core (under ASan) and see it
        // end: a core that exits at once must be caught by the watch, not after it.
        timings.startupWatch = std::chrono::milliseconds(1000);
        // The engine gets up to 1000 ms to stop the core before a stop is treated as failed.
        timings.stopGrace = std::chrono::milliseconds(1000);
        auto engine = engine_test::makeTestEngine(platform, SingBoxConfig(std::make_shared<EmptyResolver>(), ServiceSettings::current()), timings);

        NetProbeOptions options = NetProbeOptions::fromSettings(settings);
        options.tcpPort = m_service.nodePort;
        options.httpPort = m_service.apiPort;
        options.connectTimeout = std::chrono::milliseconds(2000);
        // Each connect takes 0.3 ms by this stopwatch, whatever the machine's load.
        options.monotonicMicros = [now = qint64(0)]() mutable { return now += 300; };
        // With EmptyResolver, no name resolves during probing either.
        auto probe = std::make_unique<NetProbe>(options, std::make_shared<EmptyResolver>(), nullptr);

        VpnControllerTiming timing;
        // Short ticks let the QTRY checks below settle within tens of milliseconds: the session
        // updates every 10 ms and the probe runs every 80 ms.
        timing.sessionTick = std::chrono::milliseconds(10);
        timing.settleDelay = std::chrono::milliseconds(20);
        timing.probeInterval = std::chrono::milliseconds(80);
        timing.now = [this] { return m_clock; };
        m_c = std::make_unique<VpnController>(std::move(engine), m_store, settings, std::move(probe), timing);
        // The controller loads its store and then takes kLink as the account's link; the active
        // profile must be exactly that link.
        QCoro::waitFor(m_c->load());
        QCoro::waitFor(m_c->syncAccountVpnLink(kLink, true));
        QCOMPARE(m_c->activeProfile()->uri(), kLink);
    }

    void connectProbeAndDisconnect()
    {
        // No exit delay, so the core keeps running until the controller stops it.
        setCoreBehaviour({}, "0", "core started\n");
        QCoro::waitFor(m_c->toggle());
        QCOMPARE(m_c->status(), VpnStatus::connected);
        QVERIFY(static_cast<SingBoxEngine &>(m_c->engine()).isRunning());
        // The node's port answers: a connect under a millisecond counts as 5 ms.
        QTRY_COMPARE(m_c->pingMs(), std::optional<int>(5));
        QCOMPARE(m_c->reach(), ProtoReach::online);
        QCOMPARE(m_c->pingLabel(), QStringLiteral("5 ms"));
        // Moving the clock 61 s forward makes elapsed() read 61000 ms at the next session tick.
        m_clock = m_clock.addSecs(61);
        QTRY_COMPARE(m_c->elapsed(), std::chrono::milliseconds(61000));

        QCoro::waitFor(m_c->toggle());
        QCOMPARE(m_c->status(), VpnStatus::disconnected);
        QVERIFY(!static_cast<SingBoxEngine &>(m_c->engine()).isRunning());
        // A stop that was asked for is no tunnel drop.
        QTest::qWait(100);
        QCOMPARE(m_c->status(), VpnStatus::disconnected);
        QCOMPARE(m_c->statusMessage(), std::optional<QString>());
    }

    void coreDropsWhileConnected()
    {
        // The core exits after 1500 ms with code 7. That is later than the 1000 ms startup watch,
        // so the connect succeeds first and the exit counts as a drop.
        setCoreBehaviour("1500", "7", "fatal: boom\n");
        QCoro::waitFor(m_c->connect());
        QCOMPARE(m_c->status(), VpnStatus::connected);
        QTRY_COMPARE(m_c->status(), VpnStatus::error);
        const QString message = m_c->statusMessage().value_or(QString());
        // The message starts with a fixed line that carries the exit code, and the core's standard
        // error follows it.
        QVERIFY2(message.startsWith(QStringLiteral("Туннель оборвался (код 7).\n")), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("fatal: boom")));
        // After a drop, the session and probe timers are gone and reach falls back to idle.
        QVERIFY(!m_c->hasSessionTimer());
        QVERIFY(!m_c->hasProbeTimer());
        QCOMPARE(m_c->reach(), ProtoReach::idle);
    }

    void coreEndsDuringStart()
    {
        // The core exits at once with code 1, inside the startup watch, so the toggle itself ends
        // in error.
        setCoreBehaviour("0", "1", "bad config\n");
        QCoro::waitFor(m_c->toggle());
        QCOMPARE(m_c->status(), VpnStatus::error);
        const QString message = m_c->statusMessage().value_or(QString());
        QVERIFY2(message.contains(QStringLiteral("(код 1)")), qPrintable(message));
        // The engine's failure text appears without the "Bad state: " prefix.
        QVERIFY(!message.contains(QStringLiteral("Bad state: ")));
        QVERIFY(!m_c->hasSessionTimer());
        // The same button tries again.
        setCoreBehaviour({}, "0", {});
        QCoro::waitFor(m_c->toggle());
        QCOMPARE(m_c->status(), VpnStatus::connected);
        QCoro::waitFor(m_c->disconnect());
    }

    void unsupportedProfile()
    {
        // importUri rejects the trojan link, yet the following toggle still ends in error, with a
        // message that lacks the "Bad state: " prefix.
        QVERIFY(!QCoro::waitFor(m_c->importUri(QStringLiteral("trojan://p@127.0.0.1:443#T"))));
        QCoro::waitFor(m_c->toggle());
        QCOMPARE(m_c->status(), VpnStatus::error);
        QVERIFY(m_c->statusMessage().has_value());
        QVERIFY(!m_c->statusMessage()->contains(QStringLiteral("Bad state: ")));
    }

    void cleanupTestCase()
    {
        // Disconnects before the controller is destroyed, so a running core is stopped first.
        if (m_c)
            QCoro::waitFor(m_c->disconnect());
        m_c.reset();
    }
};

QTEST_GUILESS_MAIN(TestControllerEngine)
#include "tst_controller_engine.moc"
