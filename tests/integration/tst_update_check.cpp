// The update check over HTTPS against the stand-in service, trusted through the test-only
// CA setting; the answer's rules, the time limit and certificate failures.
#include <QtTest>

#include "account_test_support.h"
#include "services/update_service.h"

using namespace std::chrono_literals;

// Every test shares the one dev service started in initTestCase and the one recording launcher,
// while each test builds its own UpdateService from settings(); the launcher's list of opened
// addresses grows across tests, so checks on it read the last entry or compare counts.
class TestUpdateCheck : public QObject {
    Q_OBJECT

    DevServiceProcess m_dev;
    // Holds cert.pem and key.pem for the whole run: the dev service was started with these paths
    // and the trusted settings name cert.pem as their CA file.
    QTemporaryDir m_dir;
    std::shared_ptr<RecordingLauncher> m_launcher = std::make_shared<RecordingLauncher>();

    // Only a path; the file exists once initTestCase has made it.
    QString certFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

    // With trusted false the CA setting keeps its default, so the self-signed certificate of the
    // dev service has nothing to chain to and every check must fail.
    ServiceSettings settings(bool trusted = true) const
    {
        ServiceSettings s = ServiceSettings::defaults();
        s.serviceHost = QStringLiteral("velmora.test");
        // The version URL uses the name localhost on the TLS port, while setAnswer below reaches
        // the plain API port through 127.0.0.1.
        s.testVersionUrl = QStringLiteral("https://localhost:%1/v1/app/version").arg(m_dev.tlsPort);
        if (trusted)
            s.testCaFile = certFile();
        return s;
    }

    void setAnswer(const QByteArray &json)
    {
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/_dev/version").arg(m_dev.apiPort));
        // A failing QCOMPARE here returns only from this helper; the test is marked failed but its
        // caller goes on.
        QCOMPARE(httpRequest("POST", url, json).status, 200);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The certificate must exist before the service starts, since its paths are passed on the
        // command line.
        QVERIFY(makeLocalhostCertificate(m_dir.path()));  // cert.pem and key.pem
        QVERIFY2(m_dev.start({QStringLiteral("--cert"), certFile(), QStringLiteral("--key"),
                              m_dir.filePath(QStringLiteral("key.pem"))}),
                 qPrintable(m_dev.failure));
        // Every check below connects to this TLS port, so a service without one would fail each
        // row for an unrelated reason.
        QVERIFY(m_dev.tlsPort > 0);
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // When false the check yields no value, and the remaining columns of that row are not
        // compared.
        QTest::addColumn<bool>("some");          // a result at all
        QTest::addColumn<qlonglong>("build");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("url");
        const QString fallback = QStringLiteral("https://velmora.test/downloads/VelmoraVpnSetup.exe");
        QTest::newRow("build 33") << QByteArray("{\"build\":33,\"version\":\"1.6\",\"notes\":\"n\",\"windows_url\":\"https://x.test/a.exe\"}")
                                  << true << 33LL << true << "1.6" << "n" << "https://x.test/a.exe";
        // Build 32 gives available false where 33 gives true; both still return a result, and
        // without windows_url the url falls back to the default download address.
        QTest::newRow("build 32: nothing newer") << QByteArray("{\"build\":32}") << true << 32LL << false << "" << "" << fallback;
        // The string "40" is read as build 40, and the url loses its surrounding spaces and
        // newline.
        QTest::newRow("build as a string") << QByteArray("{\"build\":\"40\",\"windows_url\":\"  https://x.test/b.exe \\n\"}")
                                           << true << 40LL << true << "" << "" << "https://x.test/b.exe";
        QTest::newRow("build missing") << QByteArray("{\"version\":\"2.0\"}") << true << 0LL << false << "2.0" << "" << fallback;
        // Each of these rows is still a result: a missing build, 33.0 and "33a" all become build
        // 0, not available, while a present version is kept.
        QTest::newRow("build with a fraction") << QByteArray("{\"build\":33.0}") << true << 0LL << false << "" << "" << fallback;
        QTest::newRow("build string not an integer") << QByteArray("{\"build\":\"33a\"}") << true << 0LL << false << "" << "" << fallback;
        // A numeric version becomes the text "1.5"; null notes become empty and a null windows_url
        // falls back, whereas the number 5 below rejects the whole answer.
        QTest::newRow("version and notes as text") << QByteArray("{\"build\":34,\"version\":1.5,\"notes\":null,\"windows_url\":null}")
                                                   << true << 34LL << true << "1.5" << "" << fallback;
        QTest::newRow("windows_url of a wrong type") << QByteArray("{\"build\":34,\"windows_url\":5}") << false << 0LL << false << "" << "" << "";
        QTest::newRow("not an object") << QByteArray("[1,2]") << false << 0LL << false << "" << "" << "";
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, some);
        QFETCH(qlonglong, build);
        QFETCH(bool, available);
        QFETCH(QString, version);
        QFETCH(QString, notes);
        QFETCH(QString, url);
        setAnswer(answer);
        UpdateService updates(settings(), m_launcher);
        const std::optional<AppUpdateInfo> info = awaitTask(updates.check());
        QCOMPARE(info.has_value(), some);
        if (!info)
            return;
        QCOMPARE(info->build, build);
        QCOMPARE(info->available, available);
        QCOMPARE(info->version, version);
        QCOMPARE(info->notes, notes);
        QCOMPARE(info->url, url);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("certificate not trusted") << "untrusted";
        QTest::newRow("status 404") << "404";
        QTest::newRow("no answer within the limit") << "silent";
    }
    void failures()
    {
        QFETCH(QString, mode);
        // A valid answer is posted first, so a failure can come only from the mode of the row.
        setAnswer("{\"build\":99}");
        ServiceSettings s = settings(mode != QLatin1String("untrusted"));
        // Declared before updates so it still listens while the check runs; it accepts the TCP
        // connection but never sends a byte, so the TLS handshake never ends and only the 300 ms
        // limit finishes the check.
        QTcpServer silent;
        if (mode == QLatin1String("404"))
            s.testVersionUrl.replace(QLatin1String("/v1/app/version"), QLatin1String("/v1/app/nothing"));
        if (mode == QLatin1String("silent")) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            s.testVersionUrl = QStringLiteral("https://localhost:%1/v1/app/version").arg(silent.serverPort());
        }
        UpdateService updates(s, m_launcher, 300ms);
        QVERIFY(!awaitTask(updates.check()));
    }

    // A test CA file that holds no certificate is an error of the setting, named in the log
    // as the core download names it, not a check run without that CA.
    void unreadableCaFile()
    {
        ServiceSettings s = settings();
        s.testCaFile = m_dir.filePath(QStringLiteral("missing.pem"));
        // The expected warning must be registered before the check, and it must match exactly,
        // with the file path appended; if it is never logged, the test fails.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("The version check cannot run: Cannot read CA certificate file ")
                                                      + s.testCaFile));
        UpdateService updates(s, m_launcher, 300ms);
        QVERIFY(!awaitTask(updates.check()));
    }

    void openDownload()
    {
        UpdateService updates(settings(), m_launcher);
        QVERIFY(awaitTask(updates.openDownload(updates.defaultDownloadUrl())));
        // The launcher is shared, so only the newest entry belongs to this test.
        QCOMPARE(m_launcher->opened.last(), QUrl(QStringLiteral("https://velmora.test/downloads/VelmoraVpnSetup.exe")));
    }

    // The download address comes from the service: only an https page is opened.
    void refusedDownloads_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///C:/Windows/System32/calc.exe";
        QTest::newRow("share") << "file://server/share/setup.exe";
        QTest::newRow("plain http") << "http://velmora.test/setup.exe";
        QTest::newRow("other handler") << "ms-settings:privacy";
        // Has the https scheme but no host.
        QTest::newRow("no host") << "https:setup.exe";
    }
    void refusedDownloads()
    {
        QFETCH(QString, url);
        UpdateService updates(settings(), m_launcher);
        // Compared as a count because entries from earlier tests stay in the shared list.
        const qsizetype before = m_launcher->opened.size();
        QVERIFY(!awaitTask(updates.openDownload(url)));
        QCOMPARE(m_launcher->opened.size(), before);
    }
};

// A plain core application without a GUI, so the checks need no display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
