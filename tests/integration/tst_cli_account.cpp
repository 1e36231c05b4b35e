// velmora-cli account … and connect --account as child processes against the stand-in
// service, with no token protection facility (no D-Bus session): the sign-in lasts for
// one run and nothing is written in the clear.
#include <QtTest>

#include "account_test_support.h"

class TestCliAccount : public QObject {
    Q_OBJECT

    DevServiceProcess m_dev;
    QTemporaryDir m_dir;
    QString m_cli;

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run cli(const QStringList &args, const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SETTINGS"), m_dir.filePath(QStringLiteral("settings.json")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(m_cli, args);
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            process.kill();
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QByteArray preferences() const
    {
        QFile file(m_dir.filePath(QStringLiteral("config/VelmoraVPN/preferences.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_cli = locateBuildProgram(QStringLiteral("tools/velmora-cli/velmora-cli"), "VELMORA_CLI");
        QVERIFY2(!m_cli.isEmpty(), "velmora-cli not found");
        QVERIFY2(m_dev.start(), qPrintable(m_dev.failure));
        QFile settings(m_dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("{\"service_host\":\"localhost\",\"pinned_node_address\":\"127.0.0.1\",\"test_api_port\":%1}")
                           .arg(m_dev.apiPort).toUtf8());
    }

    void loginWithoutProtection()
    {
        const Run run = cli({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("demo@velmora.test")},
                            "demo-password\n");
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const auto status = nlohmann::json::parse(run.out.toStdString());
        QCOMPARE(status["signed_in"], true);
        QCOMPARE(status["account"], "demo@velmora.test");
        QCOMPARE(status["token_stored"], false);
        QVERIFY(!status.contains("link"));
        QVERIFY(run.err.contains(QLatin1String("not stored")));
        QVERIFY(!preferences().contains("auth_token"));
        QVERIFY(preferences().contains("device_id="));

        // The next run is signed out; connect --account says why it cannot connect.
        const Run status2 = cli({QStringLiteral("account"), QStringLiteral("status")});
        QCOMPARE(status2.exitCode, 0);
        QCOMPARE(nlohmann::json::parse(status2.out.toStdString())["signed_in"], false);
        const Run connect = cli({QStringLiteral("connect"), QStringLiteral("--account")});
        QCOMPARE(connect.exitCode, 1);
        QVERIFY2(connect.err.contains(QLatin1String("Not signed in")), qPrintable(connect.err));
    }

    // The password is read from standard input exactly as typed (only the line end is
    // dropped); failures give the service's message and exit code 1.
    void passwordFromStandardInput()
    {
        const QStringList reg{QStringLiteral("account"), QStringLiteral("register"), QStringLiteral("cli@velmora.test")};
        QCOMPARE(cli(reg, " spaced pw \r\n").exitCode, 0);
        const QStringList login{QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("cli@velmora.test")};
        QCOMPARE(cli(login, " spaced pw ").exitCode, 0);
        const Run wrong = cli(login, "spaced pw\n");
        QCOMPARE(wrong.exitCode, 1);
        QCOMPARE(wrong.err.trimmed(), QStringLiteral("Неверный email или пароль."));
        const Run taken = cli(reg, "whatever1\n");
        QCOMPARE(taken.exitCode, 1);
        QCOMPARE(taken.err.trimmed(), QStringLiteral("Этот email уже зарегистрирован. Войди или укажи другой."));
        // A password on the command line is not accepted.
        QCOMPARE(cli({QStringLiteral("account"), QStringLiteral("login"), QStringLiteral("cli@velmora.test"),
                      QStringLiteral("pw")}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestCliAccount)
#include "tst_cli_account.moc"
