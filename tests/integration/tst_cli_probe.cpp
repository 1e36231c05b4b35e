#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "fixtures/fixture_paths.h"

// velmora-cli probe, run as a real child process against loopback.

class TestCliProbe : public QObject {
    Q_OBJECT

    // The tool's environment with settings in `dir` that put the pinned node on loopback.
    static QProcessEnvironment environmentWithSettings(const QTemporaryDir &dir)
    {
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        QFile f(settings);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(settings));
        f.write("{\"pinned_node_address\": \"127.0.0.1\", \"service_host\": \"svc.example.test\"}");
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SETTINGS"), settings);
        return env;
    }

private slots:
    void printsTheResultAsJson_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("address given") << QStringList{QStringLiteral("probe"), QStringLiteral("127.0.0.1")};
        QTest::newRow("pinned node address") << QStringList{QStringLiteral("probe")};
    }
    void printsTheResultAsJson()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess process;
        QProcessEnvironment env = environmentWithSettings(dir);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELMORA_CLI_PATH), args);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);

        const nlohmann::json out = nlohmann::json::parse(process.readAllStandardOutput().toStdString());
        QCOMPARE(out.size(), size_t(3));
        QCOMPARE(out["reach"].get<std::string>(), std::string("online"));
        // Whatever listens on this machine's loopback ports 443 and 80 decides the method;
        // the shape is fixed.
        const std::string method = out["method"].get<std::string>();
        QVERIFY2(method == "TCP" || method == "HTTP" || method == "connected", method.c_str());
        QCOMPARE(out["pingMs"].is_null(), method == "connected");
        if (!out["pingMs"].is_null())
            QVERIFY(out["pingMs"].get<int>() >= 5);
    }

    // A node name whose look-up never answers in time: the probe gives up on the name
    // after its limit, measures the pinned address instead and the tool ends normally
    // while the look-up is still running.
    void nameWithoutAnswer()
    {
        const QString shim = buildTreeFile(QStringLiteral("tests/fixtures/libslow_lookup.so"));
        QVERIFY2(!shim.isEmpty(), "slow_lookup not built");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess process;
        QProcessEnvironment env = environmentWithSettings(dir);
        env.insert(QStringLiteral("LD_PRELOAD"), shim);
        env.insert(QStringLiteral("VELMORA_SLOW_NAME"), QStringLiteral("stalled-node.example.test"));
        env.insert(QStringLiteral("VELMORA_SLOW_MS"), QStringLiteral("4500"));
        // Under the address sanitizer the preloaded library comes before its runtime.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VELMORA_CLI_PATH), {QStringLiteral("probe"), QStringLiteral("stalled-node.example.test")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        const nlohmann::json out = nlohmann::json::parse(process.readAllStandardOutput().toStdString());
        QCOMPARE(out["reach"].get<std::string>(), std::string("online"));
        QVERIFY(out.contains("method"));
    }

    void rejectsExtraArguments()
    {
        QProcess process;
        process.start(QStringLiteral(VELMORA_CLI_PATH), {QStringLiteral("probe"), QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("Usage: velmora-cli probe [HOST]"));
    }
};

QTEST_GUILESS_MAIN(TestCliProbe)
#include "tst_cli_probe.moc"
