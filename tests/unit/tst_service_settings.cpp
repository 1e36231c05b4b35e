#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "platform/preferences_store.h"
#include "test_support.h"
#include "services/service_settings.h"

// moc's lexer does not know raw string literals: fixtures are built as JSON values.
static QByteArray everyKeyFixture()
{
    const nlohmann::ordered_json doc = {
        {"service_host", "svc.test"},
        {"service_www_host", "www.svc.test"},
        {"pinned_node_address", "203.0.113.7"},
        {"legacy_node_address", "203.0.113.8"},
        {"decoy_server_name", "decoy.test"},
        {"obfs_password", "Qw7rTz2mXb9vKc4nLp8sHd"},
        {"dns_resolver", "9.9.9.9"},
        {"core_release_host", "releases.test"},
        {"core_archive_sha256", "ab"},
        {"telegram_bot_url", "https://t.test/bot"},
        {"core_executable", "/usr/bin/core"},
        {"test_api_port", 8080},
        {"test_ca_file", "/tmp/ca.pem"},
        {"test_core_release_url", "https://127.0.0.1/x.tar.gz"},
    };
    return QByteArray::fromStdString(doc.dump());
}

class TestServiceSettings : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString writeFile(const QByteArray &content)
    {
        static int n = 0;
        const QString path = m_dir.filePath(QStringLiteral("settings-%1.json").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write fixture");
        return path;
    }

private slots:
    void readsEveryKeyOverDefaults()
    {
        const QString path = writeFile(everyKeyFixture());
        const ServiceSettings s = ServiceSettings::fromFile(path);
        QCOMPARE(s.serviceHost, QStringLiteral("svc.test"));
        QCOMPARE(s.serviceWwwHost, QStringLiteral("www.svc.test"));
        QCOMPARE(s.pinnedNodeAddress, QStringLiteral("203.0.113.7"));
        QCOMPARE(s.legacyNodeAddress, QStringLiteral("203.0.113.8"));
        QCOMPARE(s.decoyServerName, QStringLiteral("decoy.test"));
        QCOMPARE(s.obfsPassword, QStringLiteral("Qw7rTz2mXb9vKc4nLp8sHd"));
        QCOMPARE(s.dnsResolver, QStringLiteral("9.9.9.9"));
        QCOMPARE(s.coreReleaseHost, QStringLiteral("releases.test"));
        QCOMPARE(s.coreArchiveSha256, QStringLiteral("ab"));
        QCOMPARE(s.telegramBotUrl, QStringLiteral("https://t.test/bot"));
        QCOMPARE(s.coreExecutable, QStringLiteral("/usr/bin/core"));
        QCOMPARE(s.testApiPort, std::optional<int>(8080));
        QCOMPARE(s.testCaFile, QStringLiteral("/tmp/ca.pem"));
        QCOMPARE(s.testCoreReleaseUrl, QStringLiteral("https://127.0.0.1/x.tar.gz"));
        QCOMPARE(s.sourceFile, path);

        // Keys left out keep the compiled defaults; the password has none.
        const ServiceSettings partial = ServiceSettings::fromFile(writeFile(R"({"dns_resolver": "8.8.8.8"})"));
        QCOMPARE(partial.serviceHost, ServiceSettings::defaults().serviceHost);
        QVERIFY(partial.obfsPassword.isEmpty());
        QVERIFY(ServiceSettings::defaults().obfsPassword.isEmpty());
    }

    void rejectsBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("not json") << QByteArray("{\"service_host\": ") << QStringLiteral("not valid JSON");
        QTest::newRow("array") << QByteArray("[1]") << QStringLiteral("JSON object");
        QTest::newRow("number for text") << QByteArray("{\"service_host\": 5}") << QStringLiteral("\"service_host\"");
        QTest::newRow("null for text") << QByteArray("{\"obfs_password\": null}") << QStringLiteral("\"obfs_password\"");
        QTest::newRow("text for port") << QByteArray("{\"test_api_port\": \"80\"}") << QStringLiteral("\"test_api_port\"");
        QTest::newRow("port out of range") << QByteArray("{\"test_api_port\": 70000}") << QStringLiteral("\"test_api_port\"");
    }

    void rejectsBadFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, mentions);
        const QString path = writeFile(content);
        try {
            ServiceSettings::fromFile(path);
            QFAIL("no error");
        } catch (const SettingsError &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(path), qPrintable(message));
            QVERIFY2(message.contains(mentions), qPrintable(message));
        }
    }

    void missingFileNamedByEnvironmentIsAnError()
    {
        const QString path = m_dir.filePath(QStringLiteral("absent.json"));
        qputenv("VELMORA_SETTINGS", path.toUtf8());
        QVERIFY(thrownDescription<SettingsError>([] { ServiceSettings::load(); }));
        qunsetenv("VELMORA_SETTINGS");
    }

    void preferencesSurviveReopen()
    {
        const QString ini = m_dir.filePath(QStringLiteral("prefs.ini"));
        const QString json = QStringLiteral("[{\"id\":\"1\",\"name\":\"a, b = c; [x]\",\"uri\":\"hy2:/" "/h#%F0%9F\"}]");
        {
            auto store = makeSettingsPreferencesStore(ini);
            store->write(QStringLiteral("profiles_json"), json);
            store->write(QStringLiteral("device_id"), QStringLiteral("x"));
            store->remove(QStringLiteral("device_id"));
        }
        auto store = makeSettingsPreferencesStore(ini);
        QCOMPARE(store->read(QStringLiteral("profiles_json")), std::optional<QString>(json));
        QCOMPARE(store->read(QStringLiteral("device_id")), std::nullopt);
    }

    // A failed write describes that write only; a damaged line spoils no other value.
    void preferenceFailuresDoNotStick_data()
    {
        QTest::addColumn<bool>("damaged");  // a malformed line in the file
        QTest::addColumn<bool>("blocked");  // the first write cannot reach the file
        QTest::newRow("damaged line") << true << false;
        QTest::newRow("write blocked for a moment") << false << true;
        QTest::newRow("both") << true << true;
    }
    void preferenceFailuresDoNotStick()
    {
        QFETCH(bool, damaged);
        QFETCH(bool, blocked);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(folder));
        const QString ini = folder + QStringLiteral("/prefs.ini");
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nauth_token=tok\n");
            if (damaged)
                file.write("[broken\n\x01=\n");
        }
        auto store = makeSettingsPreferencesStore(ini);
        QCOMPARE(store->read(QStringLiteral("auth_token")), std::optional<QString>(QStringLiteral("tok")));
        if (blocked) {
            // The folder is out of reach for a moment (as with a scanner's lock): a file
            // stands where it was.
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            QVERIFY(thrownDescription<std::exception>([&] { store->write(QStringLiteral("k"), QStringLiteral("v")); }));
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
        }
        store->write(QStringLiteral("profiles_json"), QStringLiteral("[]"));
        store->remove(QStringLiteral("active_profile_id"));
        auto reopened = makeSettingsPreferencesStore(ini);
        QCOMPARE(reopened->read(QStringLiteral("profiles_json")), std::optional<QString>(QStringLiteral("[]")));
        QCOMPARE(reopened->read(QStringLiteral("auth_token")), std::optional<QString>(QStringLiteral("tok")));
    }

    void unwritablePreferencesThrow()
    {
        auto store = makeSettingsPreferencesStore(QStringLiteral("/proc/velmora/prefs.ini"));
        QVERIFY(thrownDescription<std::exception>([&] { store->write(QStringLiteral("k"), QStringLiteral("v")); }));
    }
};

QTEST_GUILESS_MAIN(TestServiceSettings)
#include "tst_service_settings.moc"
