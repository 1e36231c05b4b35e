// velmora-cli config and connect, end to end: the real command-line program, the fake
// core (through the core_executable setting), files in a temporary directory.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "fixtures/engine_fixture.h"
#include "fixtures/fixture_paths.h"

using namespace engine_test;

namespace {

const QString kPlainLink = QStringLiteral("hysteria2://s3cr%C3%A9t@203.0.113.50?peer=peer.svc.test&insecure=1#Plain");

struct CliRun {
    int exitCode = -1;
    QByteArray out, err;
};

} // namespace

class TestCliEngine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;

    void prepare(QProcess &p, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = m_env;
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        p.setProcessEnvironment(env);
        p.setProgram(velmoraCliPath());
    }

    CliRun run(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess p;
        prepare(p);
        p.setArguments(arguments);
        p.start();
        p.write(input);
        p.closeWriteChannel();
        CliRun r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QString configPath() const { return m_dir.path() + QStringLiteral("/data/VelmoraVPN/sing-box/config.json"); }

private slots:
    void initTestCase()
    {
        QVERIFY(!velmoraCliPath().isEmpty());
        const nlohmann::ordered_json settings = {
            {"service_host", "svc.test"},         {"service_www_host", "www.svc.test"},
            {"pinned_node_address", "203.0.113.7"}, {"legacy_node_address", "198.51.100.9"},
            {"dns_resolver", "1.1.1.1"},          {"core_executable", fakeCorePath().toStdString()},
        };
        writeFile(m_dir.path() + QStringLiteral("/settings.json"), QByteArray::fromStdString(settings.dump()));
        m_env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : m_env.keys()) {
            if (key.startsWith(QLatin1String("FAKE_CORE_")))
                m_env.remove(key);
        }
        m_env.insert(QStringLiteral("VELMORA_SETTINGS"), m_dir.path() + QStringLiteral("/settings.json"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path() + QStringLiteral("/data"));
    }

    void configPrintsTheDocument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("argument") << QStringList{"config", kPlainLink} << QByteArray();
        QTest::newRow("standard input") << QStringList{"config", "-"} << ("  " + kPlainLink.toUtf8() + "\n");
    }

    void configPrintsTheDocument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        const CliRun r = run(arguments, input);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, readFile(buildTreeFile(QStringLiteral("tests/fixtures/singbox_config/hysteria2_plain.json"))));
    }

    void configFailures_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        QTest::newRow("unsupported protocol") << "trojan://pw@203.0.113.1:443#T"
                                              << "Этот протокол пока не поддерживается для Connect (нужен Hysteria2 / hy2).\n";
        QTest::newRow("nothing importable") << "just words" << "No profile could be imported from the input.\n";
    }

    void configFailures()
    {
        QFETCH(QString, link);
        QFETCH(QString, message);
        const CliRun r = run({QStringLiteral("config"), link});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QString::fromUtf8(r.err), message);
    }

    // The headless client streams the core's output and stops it on SIGTERM.
    void connectStopsOnTerminate()
    {
        QProcess cli;
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("FAKE_CORE_STDOUT"), QStringLiteral("core says hi\n"));
        prepare(cli, extra);
        cli.setArguments({QStringLiteral("connect"), kPlainLink});
        cli.start();
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("core says hi"), 30000);
        QByteArray err;
        QTRY_VERIFY2_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("core running"), err.constData(), 30000);
        QVERIFY(QFileInfo::exists(configPath()));
        cli.terminate();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        // No core of ours is left running.
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (cmd.open(QIODevice::ReadOnly))
                QVERIFY(!cmd.readAll().contains(configPath().toUtf8()));
        }
    }

    void connectEnds_data()
    {
        QTest::addColumn<QString>("exitAfterMs");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("stderrContains");
        QTest::newRow("core ends by itself") << "2500" << 5 << "core exited with code 5";
        QTest::newRow("core fails at start") << "0" << 1 << "sing-box завершился (код 5).\nFATAL boom";
    }

    void connectEnds()
    {
        QFETCH(QString, exitAfterMs);
        QFETCH(int, expectedCode);
        QFETCH(QString, stderrContains);
        QProcess cli;
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("FAKE_CORE_EXIT_AFTER_MS"), exitAfterMs);
        extra.insert(QStringLiteral("FAKE_CORE_EXIT_CODE"), QStringLiteral("5"));
        extra.insert(QStringLiteral("FAKE_CORE_STDERR"), QStringLiteral("FATAL boom\n"));
        prepare(cli, extra);
        cli.setArguments({QStringLiteral("connect"), kPlainLink});
        cli.start();
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), expectedCode);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.contains(stderrContains), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestCliEngine)
#include "tst_cli_engine.moc"
