/*
 * Drives CoreProvisioner::ensureBinary against a dev-service HTTPS release host whose certificate
 * comes from a test CA. It covers the download, the SHA-256 check, unpacking with tar or a faked
 * PowerShell call, and installing under a versioned name with a VERSION file. init gives every
 * function a fresh case directory, orphan recorder, short timings and default settings. Those
 * settings trust the test CA, point the release URL at the served path and serve the good archive
 * with its own digest. Settings are global and a provisioner reads them when it is built, so each
 * test changes them before calling makeProvisioner.
 */
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "fixtures/coro_wait.h"
#include "fixtures/engine_fixture.h"
#include "fixtures/fixture_paths.h"
#include "platform/linux/linux_core_tools.h"
#include "platform/name_resolver.h"
#include "platform/windows_commands.h"
#include "services/service_settings.h"
#include "services/core_provisioner.h"

using namespace std::chrono_literals;
using namespace engine_test;
using Json = nlohmann::ordered_json;

namespace {

// The path the release host serves; the archive's entries sit under kTopFolder.
const QString kLinuxPath = QStringLiteral("/SagerNet/sing-box/releases/download/v1.12.12/sing-box-1.12.12-linux-amd64.tar.gz");
const QString kTopFolder = QStringLiteral("sing-box-1.12.12-linux-amd64/");

} // namespace

class TestCoreProvisioning : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    TestCa m_ca;
    DevServiceProcess m_service;
    QByteArray m_goodArchive;
    // Recreated in init, so every path below is fresh for each test function.
    std::unique_ptr<QTemporaryDir> m_case;
    std::shared_ptr<RecordingOrphanKiller> m_orphans;
    CoreProvisionerTimings m_timings;

    // Everything lives below the case directory: appData, then work() inside it, then target() as
    // the versioned executable inside work().
    QString appData() const { return m_case->path() + QStringLiteral("/appdata"); }
    QString work() const { return appData() + QStringLiteral("/sing-box"); }
    QString target() const { return work() + QStringLiteral("/sing-box-1.12.12"); }

    // By default, unpacking goes through tar run by a real command runner. The provisioner takes
    // the current settings and m_timings at construction, so later changes do not reach it.
    std::unique_ptr<CoreProvisioner> makeProvisioner(std::shared_ptr<ArchiveExtractor> extractor = {},
                                              CoreFileNames names = CoreFileNames::linuxAmd64())
    {
        if (!extractor)
            extractor = makeTarArchiveExtractor(makeProcessCommandRunner());
        CorePlatform platform{names, std::make_shared<FixedAppDirectories>(appData()), extractor, m_orphans,
                              std::make_shared<FakeAdmin>()};
        return std::make_unique<CoreProvisioner>(platform, ServiceSettings::current(), m_timings);
    }

    // Serves `archive` at the release path and expects its digest.
    void serve(const QByteArray &archive, const QString &digest = QString())
    {
        // Writes the archive into the case directory and configures the service. The release path
        // serves the archive, moved.tar.gz redirects to that path, and stalled.tar.gz is listed as
        // stalled.
        const QString file = m_case->path() + QStringLiteral("/served.tar.gz");
        writeFile(file, archive);
        m_service.setRelease({{"release_files", {{kLinuxPath.toStdString(), file.toStdString()}}},
                              {"release_redirects", {{"/SagerNet/sing-box/releases/download/v1.12.12/moved.tar.gz", kLinuxPath.toStdString()}}},
                              {"release_stalled", {"/SagerNet/sing-box/releases/download/v1.12.12/stalled.tar.gz"}}});
        ServiceSettings s = ServiceSettings::current();
        // A null digest means the archive's own hash. An empty but non-null string is stored as
        // given, which is how the "nodigest" row gets an empty setting.
        s.coreArchiveSha256 = digest.isNull() ? sha256Hex(archive) : digest;
        ServiceSettings::setCurrent(s);
    }

    void setReleaseUrl(const QString &url)
    {
        ServiceSettings s = ServiceSettings::current();
        s.testCoreReleaseUrl = url;
        ServiceSettings::setCurrent(s);
    }

private slots:
    // The CA, the service and the good archive are made once for all functions; only the served
    // file and the settings change per case.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(!fakeCorePath().isEmpty());
        QVERIFY(!devServicePath().isEmpty());
        QVERIFY(m_ca.create(m_root.path()));
        QVERIFY(m_service.start(m_ca, m_root.path()));
        // The good archive has a LICENSE file and the sing-box executable under the top folder, as
        // the download rows expect to install it.
        m_goodArchive = makeTarGz(m_root.path() + QStringLiteral("/good"),
                                  {{kTopFolder + QStringLiteral("LICENSE"), "license text"},
                                   {kTopFolder + QStringLiteral("sing-box"), "<core>"}});
        QVERIFY(m_goodArchive.size() > 1000);
    }

    void init()
    {
        m_case = std::make_unique<QTemporaryDir>();
        m_orphans = std::make_shared<RecordingOrphanKiller>();
        m_timings = CoreProvisionerTimings{};
        // Near-zero pauses keep orphan handling and delete retries from slowing the tests; 20 s
        // caps a download.
        m_timings.orphanPause = 1ms;
        m_timings.deleteRetryStep = 1ms;
        m_timings.downloadLimit = 20s;
        ServiceSettings s = ServiceSettings::defaults();
        s.testCaFile = m_ca.caFile;
        s.testCoreReleaseUrl = m_service.url(kLinuxPath);
        ServiceSettings::setCurrent(s);
        serve(m_goodArchive);
    }

    // An installed core larger than 1 MiB is used as it is: nothing is ended or fetched.
    void installedCoreUsedUnchanged()
    {
        // A 2 MiB file counts as installed. The release URL on port 1 would fail if it were
        // fetched, so success shows nothing was downloaded.
        writeFile(target(), QByteArray(2 * 1048576, 'x'));
        setReleaseUrl(QStringLiteral("https://127.0.0.1:1/unused"));
        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QCOMPARE(result.value.value_or(QString()), target());
        // No orphan kill is recorded and no VERSION file is written when the installed core is
        // reused.
        QVERIFY(m_orphans->configFiles.isEmpty());
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/VERSION")));
        QCOMPARE(QFileInfo(target()).size(), 2 * 1048576);
    }

    void download_data()
    {
        // Sizes of 0 and exactly 1048576 bytes still trigger a download, unlike the 2 MiB case
        // above, so only files above 1 MiB count as installed.
        QTest::addColumn<qint64>("existingSize");  // -1: no file
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << qint64(-1) << kLinuxPath;
        QTest::newRow("empty file") << qint64(0) << kLinuxPath;
        QTest::newRow("exactly 1 MiB") << qint64(1048576) << kLinuxPath;
        // This path answers with a redirect to kLinuxPath, which the download must follow.
        QTest::newRow("redirected") << qint64(-1) << QStringLiteral("/SagerNet/sing-box/releases/download/v1.12.12/moved.tar.gz");
    }

    // The archive is fetched over HTTPS, checked, unpacked and installed; the old name,
    // the archive and the extract directory are gone afterwards and VERSION is written.
    void download()
    {
        QFETCH(qint64, existingSize);
        QFETCH(QString, path);
        if (existingSize >= 0)
            writeFile(target(), QByteArray(existingSize, 'x'));
        // A core under the old unversioned name must be removed once the new one is installed.
        writeFile(work() + QStringLiteral("/sing-box"), "an earlier client's core");
        setReleaseUrl(m_service.url(path));

        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        QCOMPARE(*result.value, target());
        // The installed file is larger than 1 MiB, executable and begins with the ELF magic bytes.
        QVERIFY(QFileInfo(target()).size() > 1048576);
        QVERIFY(QFileInfo(target()).isExecutable());
        QCOMPARE(readFile(target()).left(4), QByteArray("\x7f" "ELF"));
        QCOMPARE(readFile(work() + QStringLiteral("/VERSION")), QByteArray("1.12.12"));
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/sing-box")));
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/sing-box.tar.gz")));
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/extract")));
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".new")));
        // The orphan killer is called exactly once, with the config.json in the work directory.
        QCOMPARE(m_orphans->configFiles, QStringList{work() + QStringLiteral("/config.json")});
    }

    // Every failure of a download leaves a previous (truncated) executable as it was and
    // installs nothing.
    void failure_data()
    {
        QTest::addColumn<QString>("kind");
        // Either an exact message or, with a leading '~', a substring to look for.
        QTest::addColumn<QString>("expected");  // exact description, or "~text" for "contains"
        // True for failures that happen before the archive is saved, so neither it nor the extract
        // directory may exist.
        QTest::addColumn<bool>("nothingWritten");  // neither the archive nor the extract directory exist
        // The tar failure text varies, so the unpack rows match only this prefix.
        const QString unpack = QStringLiteral("~Bad state: Распаковка sing-box не удалась: ");
        QTest::newRow("404") << "404" << "Bad state: Не удалось скачать sing-box (404)" << true;
        QTest::newRow("digest one bit off") << "bit" << "Bad state: Архив sing-box не прошёл проверку: его контрольная сумма SHA-256 не совпадает с ожидаемой. Ничего не установлено." << true;
        QTest::newRow("empty digest setting") << "nodigest" << "~Bad state: Загрузка sing-box невозможна: не задана контрольная сумма архива" << true;
        // "abc" is not 64 hex digits, so the setting itself is rejected.
        QTest::newRow("malformed digest setting") << "baddigest" << "~core_archive_sha256 должна содержать 64 шестнадцатеричные цифры" << true;
        QTest::newRow("corrupt archive") << "corrupt" << unpack << false;
        QTest::newRow("truncated archive") << "truncated" << unpack << false;
        QTest::newRow("member escaping the directory") << "escape" << unpack + "archive member \"../" << false;
        QTest::newRow("no executable") << "noexe" << "Bad state: sing-box не найден в архиве" << false;
        QTest::newRow("connection refused") << "refused" << "~Connection refused" << true;
        QTest::newRow("untrusted certificate") << "noca" << "~handshake" << true;
        QTest::newRow("no answer in time") << "stall" << "~timed out" << true;
    }

    void failure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(bool, nothingWritten);
        // An 8-byte file is under the 1 MiB threshold, so a download is attempted; every failure
        // must leave this content untouched.
        writeFile(target(), "previous");
        const QString scratch = m_case->path() + QStringLiteral("/scratch");
        if (kind == "404") {
            // The service has no file at this path, so it answers 404.
            setReleaseUrl(m_service.url(QStringLiteral("/SagerNet/sing-box/releases/download/v1.12.12/other.tar.gz")));
        } else if (kind == "bit") {
            // Flips the lowest bit of the middle byte but expects the digest of the unchanged
            // archive, so only the checksum check can catch it.
            QByteArray flipped = m_goodArchive;
            flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
            serve(flipped, sha256Hex(m_goodArchive));
        } else if (kind == "nodigest") {
            serve(m_goodArchive, QStringLiteral(""));
        } else if (kind == "baddigest") {
            serve(m_goodArchive, QStringLiteral("abc"));
        } else if (kind == "corrupt") {
            // 4096 copies of one byte are not a gzip stream, so tar fails after the digest has
            // passed.
            serve(QByteArray(4096, '\x5a'));
        } else if (kind == "truncated") {
            serve(m_goodArchive.left(m_goodArchive.size() / 2));
        } else if (kind == "escape") {
            // With escape set, the member's path climbs out of the extract directory, and the
            // error quotes it.
            serve(makeTarGz(scratch, {{QStringLiteral("sing-box"), "<core>"}}, /*escape=*/true));
        } else if (kind == "noexe") {
            // The archive holds no member named sing-box, only sing-box.sig and LICENSE.
            serve(makeTarGz(scratch, {{kTopFolder + QStringLiteral("LICENSE"), "x"}, {kTopFolder + QStringLiteral("sing-box.sig"), "y"}}));
        } else if (kind == "refused") {
            // Binds a free loopback port and closes it at once, so a connection to that port is
            // refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            setReleaseUrl(QStringLiteral("https://127.0.0.1:%1/x.tar.gz").arg(port));
        } else if (kind == "noca") {
            // Without the test CA, the service's certificate is not trusted and the TLS handshake
            // fails.
            ServiceSettings s = ServiceSettings::current();
            s.testCaFile.clear();
            ServiceSettings::setCurrent(s);
        } else if (kind == "stall") {
            // A 300 ms limit against the stalled path must end in a timeout well before the
            // service would ever answer.
            m_timings.downloadLimit = 300ms;
            setReleaseUrl(m_service.url(QStringLiteral("/SagerNet/sing-box/releases/download/v1.12.12/stalled.tar.gz")));
        }

        // Built after the row's changes, so it sees the changed settings and m_timings.
        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QVERIFY2(result.error.has_value(), qPrintable(result.value.value_or(QString())));
        if (expected.startsWith(QLatin1Char('~')))
            QVERIFY2(result.error->contains(expected.mid(1)), qPrintable(*result.error));
        else
            QCOMPARE(*result.error, expected);
        // In every row, the old file keeps its content, no staging file stays behind and no
        // VERSION is written.
        QCOMPARE(readFile(target()), QByteArray("previous"));
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/VERSION")));
        if (nothingWritten) {
            QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/sing-box.tar.gz")));
            QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/extract")));
        }
        // An escaping member would land beside the extract directory at work()/sing-box; its
        // absence shows it was not written.
        if (kind == "escape")
            QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/sing-box")));
    }

    // The executable is found in any sub-folder and in any letter case.
    void upperCaseExecutableInSubfolder()
    {
        // The executable is four levels deep and named in upper case, with no top folder at all.
        serve(makeTarGz(m_case->path() + QStringLiteral("/scratch"),
                        {{QStringLiteral("a/b/readme"), "x"}, {QStringLiteral("a/b/c/SING-BOX"), "<core>"}}));
        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        QVERIFY(QFileInfo(target()).size() > 1048576);
    }

    // A target that cannot be replaced gets the time-stamped fallback name, which is run
    // for this connection; the archive and the extract directory are still removed.
    void fallbackWhenRenameFails()
    {
        // A file inside target() turns that path into a directory, so the rename onto it fails.
        writeFile(target() + QStringLiteral("/blocker"), "a directory stands where the executable goes");
        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        const QString installed = *result.value;
        // The fallback name is the versioned name plus a dash and thirteen digits.
        QVERIFY2(QRegularExpression(QStringLiteral("/sing-box-1\\.12\\.12-\\d{13}$")).match(installed).hasMatch(), qPrintable(installed));
        QVERIFY(QFileInfo(installed).size() > 1048576);
        QVERIFY(QFileInfo(installed).isExecutable());
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".new")));
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/sing-box.tar.gz")));
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/extract")));
        QCOMPARE(readFile(work() + QStringLiteral("/VERSION")), QByteArray("1.12.12"));
    }

    // The staging file cannot be written: the file system's error, the old file intact.
    void stagingCopyFails()
    {
        writeFile(target(), "previous");
        // A directory standing at target()+".new" makes the staging copy fail.
        writeFile(target() + QStringLiteral(".new/blocker"), "x");
        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QVERIFY(result.error.has_value());
        // The same copy made here fails with the same words.
        QFile probe(target());
        QVERIFY(!probe.copy(target() + QStringLiteral(".new")));
        QCOMPARE(*result.error, probe.errorString());
        QCOMPARE(readFile(target()), QByteArray("previous"));
    }

    void unwritableWorkDirectory()
    {
        // A regular file where appData should be makes creating the work directory fail.
        writeFile(appData(), "a file where the data directory should be");
        const auto provisioner = makeProvisioner();
        const auto result = await(provisioner->ensureBinary());
        QVERIFY(result.error.has_value());
        QVERIFY2(result.error->startsWith(QLatin1String("Cannot create directory ")), qPrintable(*result.error));
    }

    void configuredCoreExecutable()
    {
        ServiceSettings s = ServiceSettings::current();
        // A configured executable is returned as an absolute path, and nothing is installed at
        // target().
        s.coreExecutable = fakeCorePath();
        ServiceSettings::setCurrent(s);
        const auto provisioner = makeProvisioner();
        const auto used = await(provisioner->ensureBinary());
        QCOMPARE(used.value.value_or(QString()), QFileInfo(fakeCorePath()).absoluteFilePath());
        QVERIFY(!QFileInfo::exists(target()));

        s.coreExecutable = m_case->path() + QStringLiteral("/no-such-core");
        ServiceSettings::setCurrent(s);
        const auto provisionerWithMissingCore = makeProvisioner();  // settings are taken at construction
        const auto missing = await(provisionerWithMissingCore->ensureBinary());
        QVERIFY(missing.error.has_value());
        QVERIFY(missing.error->startsWith(QStringLiteral("Bad state: Программа sing-box из настройки core_executable")));
    }

    // The Windows flow: the zip is handed to PowerShell's Expand-Archive with both paths
    // single-quoted (apostrophes doubled); the upper-case executable it leaves is installed.
    void windowsFlowThroughPowerShell()
    {
        // The app-data path holds an apostrophe, to check how the PowerShell command quotes paths.
        const QString appDataWithQuote = m_case->path() + QStringLiteral("/O'Brien");
        const QString workDir = appDataWithQuote + QStringLiteral("/sing-box");
        // serve hashes these bytes, so they pass the digest check and reach the extractor
        // unchanged.
        serve("PK\x03\x04 a zip as the release host serves it");
        auto runner = std::make_shared<FakeCommandRunner>();
        // Stands in for Expand-Archive: it places the fake core under a mixed-case .EXE name
        // inside the extract directory and returns the default result.
        runner->respond = [&](const FakeCommandRunner::Call &) {
            installFakeCore(workDir + QStringLiteral("/extract/sing-box-1.12.12-windows-amd64/Sing-Box.EXE"));
            return CommandResult{};
        };
        auto admin = std::make_shared<FakeAdmin>();
        CorePlatform platform{CoreFileNames::windowsAmd64(), std::make_shared<FixedAppDirectories>(appDataWithQuote),
                              makePowerShellArchiveExtractor(runner), m_orphans, admin};
        CoreProvisioner provisioner(platform, ServiceSettings::current(), m_timings);
        // The old unversioned .exe must be gone after the install.
        writeFile(workDir + QStringLiteral("/sing-box.exe"), "old");

        const auto result = await(provisioner.ensureBinary());
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
        QCOMPARE(*result.value, workDir + QStringLiteral("/sing-box-1.12.12.exe"));
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(runner->calls[0].program, QStringLiteral("powershell"));
        // Each apostrophe is doubled, as PowerShell needs inside single-quoted strings.
        const QString quoted = QString(workDir).replace(QLatin1String("'"), QLatin1String("''"));
        QCOMPARE(runner->calls[0].arguments,
                 (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                              QStringLiteral("Expand-Archive -Path '") + quoted + QStringLiteral("/sing-box.zip' -DestinationPath '")
                                  + quoted + QStringLiteral("/extract' -Force")}));
        QVERIFY(!QFileInfo::exists(workDir + QStringLiteral("/sing-box.exe")));
        QVERIFY(!QFileInfo::exists(workDir + QStringLiteral("/sing-box.zip")));
        QVERIFY(!QFileInfo::exists(workDir + QStringLiteral("/extract")));
        QCOMPARE(readFile(workDir + QStringLiteral("/VERSION")), QByteArray("1.12.12"));
    }

    // PowerShell failing: its standard error, unchanged, after the fixed prefix; the
    // archive and the extract directory stay.
    void windowsUnpackFails()
    {
        serve("PK\x03\x04 broken");
        auto runner = std::make_shared<FakeCommandRunner>();
        // Exit code 1 with this standard error; the message must carry the text verbatim, CRLF
        // included, after the fixed prefix.
        runner->respond = [](const FakeCommandRunner::Call &) { return CommandResult{1, {}, "Expand-Archive : bad zip\r\n"}; };
        auto admin = std::make_shared<FakeAdmin>();
        CorePlatform platform{CoreFileNames::windowsAmd64(), std::make_shared<FixedAppDirectories>(appData()),
                              makePowerShellArchiveExtractor(runner), m_orphans, admin};
        CoreProvisioner provisioner(platform, ServiceSettings::current(), m_timings);
        const auto result = await(provisioner.ensureBinary());
        QCOMPARE(result.error.value_or(QString()),
                 QStringLiteral("Bad state: Распаковка sing-box не удалась: Expand-Archive : bad zip\r\n"));
        // After a failed unpack, the archive and the extract directory stay and no versioned
        // executable is installed.
        QVERIFY(QFileInfo::exists(work() + QStringLiteral("/sing-box.zip")));
        QVERIFY(QFileInfo(work() + QStringLiteral("/extract")).isDir());
        QVERIFY(!QFileInfo::exists(work() + QStringLiteral("/sing-box-1.12.12.exe")));
    }
};

QTEST_GUILESS_MAIN(TestCoreProvisioning)
#include "tst_core_provisioning.moc"
