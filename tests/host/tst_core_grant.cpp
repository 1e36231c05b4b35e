// The Linux core grant, end to end and with real parts: the privileged helper (built
// with a grant root in the build folder) run as root and as an ordinary user, the real
// setcap/getcap, and velmora-cli connect run as the user nobody (setpriv) with a
// set-user-ID stand-in for pkexec, the fake core as the core. Checks the owners, modes
// and capabilities of what was installed, the declined confirmation, and that the
// client itself never runs as root while its core holds CAP_NET_ADMIN.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fixtures/fixture_paths.h"
#include "platform/linux/core_grant_linux.h"
#include "process_run.h"

namespace {

// Each test starts with this folder removed (init), and the helper is expected to install the core
// at kGrantedCore below it, as helperInstallsTheCore checks from the helper's own output.
const QString kGrantRoot = QStringLiteral(VELMORA_GRANT_TEST_ROOT);
const QString kGrantedCore = kGrantRoot + QStringLiteral("/core/sing-box-1.12.12");
const QString kHelper = QStringLiteral(VELMORA_CORE_GRANT_TEST_HELPER);
// The link handed to velmora-cli connect; the tests only wait for the client to report "core
// running" and never send traffic through it.
const QString kLink = QStringLiteral("hysteria2://s3cret@203.0.113.50?peer=peer.svc.test&insecure=1#Plain");
// Expected in the client's standard error when the confirmation is dismissed or refused; the rows
// compare it with contains, so surrounding text does not matter.
const QString kAdminMessage = QStringLiteral(
    "Для TUN нужен запуск от имени администратора.\n"
    "Закрой приложение и открой правой кнопкой → «Запуск от имени администратора».");
// The uid and gid used for setpriv, for chown and in the expected Uid: line of /proc, so the
// client and the helper run as the user nobody.
constexpr uid_t kNobody = 65534;

// Returns an empty string when the file cannot be opened or read, for example a folder, so a
// digest is never computed from part of a file.
QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.setPermissions(permissions);
}

// The permission set rwxr-xr-x (0755): anyone may read and run the file, and only its owner may
// write it.
constexpr QFileDevice::Permissions kOpenExecutable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

struct Stat {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// lstat does not follow a symbolic link, so a link reports its own owner and mode. A missing path
// gives exists false and every other field zero.
Stat statOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_uid, st.st_gid, st.st_mode};
}

// The trimmed standard output of getcap, which tests compare with "<path> cap_net_admin=ep". The
// timeout result is ignored, so a hung getcap just yields whatever it printed.
QString getcap(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("getcap"), {path});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The Uid: and CapEff: lines of a process.
struct ProcessRights {
    QString uids;
    bool netAdmin = false;
};

// Reads /proc/<pid>/status. Uid: holds the real, effective, saved and filesystem uids. CapEff: is
// a hex mask in which bit 12 is CAP_NET_ADMIN, so a mask of 0x1000 shifts to 1. A process that is
// gone gives empty uids and false.
ProcessRights rightsOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    ProcessRights rights;
    if (!status.open(QIODevice::ReadOnly))
        return rights;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            rights.uids = QString::fromLatin1(line.mid(4).simplified());
        if (line.startsWith("CapEff:"))
            rights.netAdmin = (line.mid(7).trimmed().toULongLong(nullptr, 16) >> 12) & 1U;
    }
    return rights;
}

// The process whose program (first command-line argument) is `program`.
qint64 processRunning(const QString &program)
{
    // Every entry of /proc is tried, including ones that are not processes, which simply fail to
    // match. The first argument of cmdline must equal the path byte for byte, so a core started
    // from another path is not found. It returns 0 when nothing matches.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').value(0) == program.toUtf8())
            return entry.toLongLong();
    }
    return 0;
}

} // namespace

// Needs root for the whole case. Each slot reaches the privileged helper either directly through
// runHelper or through velmora-cli as nobody, which goes through the set-user-ID fake-pkexec.
class TestCoreGrant : public QObject {
    Q_OBJECT

private:
    // initTestCase opens this folder to everyone, so that processes running as nobody can reach
    // the copies kept inside it.
    QTemporaryDir m_dir;  // reachable by nobody
    QString m_core;       // a copy of the fake core that nobody may read and run
    QString m_pkexec;     // the set-user-ID stand-in
    // The file fake-pkexec appends its arguments to. init removes it, so record() only shows
    // requests made during the current test.
    QString m_record;

    // Leaves no installed core between tests, so every test starts as if the grant had never been
    // given.
    void resetGrantRoot() { QDir(kGrantRoot).removeRecursively(); }

    // The helper as root (PKEXEC_UID as given, none when empty) or as nobody.
    Run runHelper(const QStringList &arguments, const QString &pkexecUid, bool asNobody = false)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited PKEXEC_UID is removed first, so an empty pkexecUid really means the helper
        // sees none.
        env.remove(QStringLiteral("PKEXEC_UID"));
        if (!pkexecUid.isEmpty())
            env.insert(QStringLiteral("PKEXEC_UID"), pkexecUid);
        QString program = kHelper;
        QStringList args = arguments;
        if (asNobody) {
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            program = QStringLiteral("setpriv");
            // setpriv sets the real and effective uid and gid to nobody and drops the
            // supplementary groups before running the helper, which yields the "not root" case.
            args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", kHelper} + arguments;
        }
        process.setProcessEnvironment(env);
        return runToEnd(process, program, args);
    }

    // velmora-cli connect as nobody, with its own home folder and the stand-ins.
    void prepareClient(QProcess &cli, const QString &home, const QString &pkexecExit, const QString &core)
    {
        QDir().mkpath(home);
        // The client runs as nobody and must be able to write its own home; this QVERIFY returns
        // only from prepareClient, not from the calling test.
        QVERIFY(::chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        const nlohmann::ordered_json settings = {
            {"service_host", "svc.test"}, {"pinned_node_address", "203.0.113.7"},
            {"dns_resolver", "1.1.1.1"},  {"core_executable", core.toStdString()},
        };
        // Root writes the settings file and others may read it, so the client running as nobody
        // can read it but cannot change it.
        QVERIFY(writeFile(home + QStringLiteral("/settings.json"), QByteArray::fromStdString(settings.dump()),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : env.keys()) {
            if (key.startsWith(QLatin1String("FAKE_")) || key.startsWith(QLatin1String("XDG_")))
                env.remove(key);
        }
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("VELMORA_SETTINGS"), home + QStringLiteral("/settings.json"));
        env.insert(QStringLiteral("VELMORA_HOST_PKEXEC"), m_pkexec);
        env.insert(QStringLiteral("VELMORA_CORE_GRANT_HELPER"), kHelper);
        env.insert(QStringLiteral("VELMORA_CORE_GRANT_ROOT"), kGrantRoot);
        env.insert(QStringLiteral("FAKE_PKEXEC_RECORD"), m_record);
        env.insert(QStringLiteral("FAKE_PKEXEC_EXIT"), pkexecExit);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.remove(QStringLiteral("LSAN_OPTIONS"));
        cli.setProcessEnvironment(env);
        cli.setWorkingDirectory(home);
        // setpriv replaces itself with the client, so cli.processId() later names the client
        // process itself and its Uid: line can be checked.
        cli.setProgram(QStringLiteral("setpriv"));
        cli.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", "--", velmoraCliPath(),
                          QStringLiteral("connect"), kLink});
    }

    // Each recorded argument ends in a NUL, so splitting leaves one empty piece after the last
    // one, and removeLast drops it. Two requests simply follow each other in the list.
    QStringList record() const
    {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList parts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\0'));
        parts.removeLast();
        return parts;
    }

    // What fake-pkexec records for one request: the helper path followed by the helper's
    // arguments, the source path and its SHA-256.
    QStringList expectedRequest(const QString &core) const
    {
        return {kHelper, QStringLiteral("install"), core, sha256Of(core)};
    }

private slots:
    void initTestCase()
    {
        // The test must run as root to give fake-pkexec root ownership and to install root-owned
        // files.
        if (::geteuid() != 0)
            QSKIP("the grant needs root: it installs root-owned files, sets capabilities and runs as nobody");
        QVERIFY(m_dir.isValid());
        // In Qt's permission flags 0x7777 grants read, write and execute to owner, user, group and
        // others.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)));
        m_core = m_dir.filePath(QStringLiteral("fake-core"));
        QVERIFY(QFile::copy(fakeCorePath(), m_core));
        QVERIFY(QFile::setPermissions(m_core, kOpenExecutable));
        m_pkexec = m_dir.filePath(QStringLiteral("fake-pkexec"));
        QVERIFY(QFile::copy(QStringLiteral(VELMORA_FAKE_PKEXEC_BINARY), m_pkexec));
        // Owned by root with mode 04755 (set-user-ID plus 0755), so when nobody runs it its
        // effective uid is 0, which lets it call setuid(0) before it runs the helper.
        QVERIFY(::chown(QFile::encodeName(m_pkexec).constData(), 0, 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_pkexec).constData(), 04755) == 0);
        m_record = m_dir.filePath(QStringLiteral("pkexec-record"));
    }

    void cleanupTestCase()
    {
        // Only removed if initTestCase got far enough to set the path.
        if (!m_pkexec.isEmpty())
            QFile::remove(m_pkexec);  // no set-user-ID program outlives the test
        resetGrantRoot();
    }

    void init()
    {
        resetGrantRoot();
        QFile::remove(m_record);
    }

    // The helper installs the verified file root-owned, 0755, with cap_net_admin+ep,
    // in folders of root's alone; the client's check accepts exactly that file.
    void helperInstallsTheCore()
    {
        // The helper runs as root with PKEXEC_UID naming nobody, as pkexec would pass it, and its
        // whole standard output is the installed path followed by a newline.
        const Run run = runHelper({QStringLiteral("install"), m_core, sha256Of(m_core)}, QString::number(kNobody));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.out, kGrantedCore + QLatin1Char('\n'));

        const Stat core = statOf(kGrantedCore);
        QVERIFY(core.exists);
        QCOMPARE(core.uid, uid_t(0));
        QCOMPARE(core.gid, gid_t(0));
        // Comparing the full st_mode checks the file type as well as the permissions: a regular
        // file, with no set-ID bits and no write access for group or others.
        QCOMPARE(core.mode, mode_t(S_IFREG | 0755));
        for (const QString &dir : {kGrantRoot, kGrantRoot + QStringLiteral("/core")}) {
            const Stat folder = statOf(dir);
            QCOMPARE(folder.uid, uid_t(0));
            QCOMPARE(folder.mode, mode_t(S_IFDIR | 0755));
        }
        QCOMPARE(getcap(kGrantedCore), kGrantedCore + QStringLiteral(" cap_net_admin=ep"));
        QCOMPARE(sha256Of(kGrantedCore), sha256Of(m_core));
        // Hidden files are listed too, so a leftover temporary file next to the core fails this
        // comparison.
        QCOMPARE(QDir(kGrantRoot + QStringLiteral("/core")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("sing-box-1.12.12")});
        // The client-side check, run against the file exactly as the helper left it.
        QVERIFY(isGrantedCoreFile(kGrantedCore));
    }

    // The folders above the grant root must not let anyone but root replace it.
    void helperChecksTheFoldersAbove_data()
    {
        QTest::addColumn<QString>("mode");  // of the folder holding the grant root
        QTest::addColumn<uint>("owner");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("root's, 0755") << "0755" << 0u << 0;
        QTest::newRow("sticky and writable by all, as /tmp") << "1777" << 0u << 0;
        QTest::newRow("writable by its group") << "0775" << 0u << 3;
        QTest::newRow("writable by all") << "0777" << 0u << 3;
        QTest::newRow("a user's") << "0755" << uint(kNobody) << 3;
    }

    void helperChecksTheFoldersAbove()
    {
        QFETCH(QString, mode);
        QFETCH(uint, owner);
        QFETCH(int, exitCode);
        // The grant root's parent folder gets the row's mode and owner only for the run of the
        // helper.
        const QByteArray parent = QFile::encodeName(QFileInfo(kGrantRoot).path());
        struct stat before {};
        QVERIFY(::stat(parent.constData(), &before) == 0);
        // The mode string is read as octal, so "1777" becomes 01777, the sticky, world-writable
        // case.
        QVERIFY(::chmod(parent.constData(), static_cast<mode_t>(mode.toUInt(nullptr, 8))) == 0);
        QVERIFY(::chown(parent.constData(), owner, before.st_gid) == 0);
        const Run run = runHelper({QStringLiteral("install"), m_core, sha256Of(m_core)}, QString());
        // The owner and mode are restored before any assertion, so a failing row does not leave
        // the parent changed for the rows after it; & 07777 keeps only the permission bits of
        // st_mode.
        QVERIFY(::chown(parent.constData(), before.st_uid, before.st_gid) == 0);
        QVERIFY(::chmod(parent.constData(), before.st_mode & 07777) == 0);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        // A refused run (exit 3) must leave no core at all; an accepted one must leave the
        // installed core.
        QCOMPARE(QFile::exists(kGrantedCore), exitCode == 0);
    }

    // The client runs a granted core only while nobody but root can change it and it
    // holds the capability.
    void grantedCoreCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as installed") << "" << true;
        QTest::newRow("capability removed") << "setcap -r" << false;
        QTest::newRow("another capability only") << "setcap cap_net_raw+ep" << false;
        QTest::newRow("permitted but not effective") << "setcap cap_net_admin+p" << false;
        QTest::newRow("writable by its group") << "chmod 0775" << false;
        QTest::newRow("owned by a user") << "chown 65534" << false;
        QTest::newRow("folder writable by others") << "chmod-folder 0777" << false;
    }

    void grantedCoreCheck()
    {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        QVERIFY(runHelper({QStringLiteral("install"), m_core, sha256Of(m_core)}, QString()).exitCode == 0);
        const QString folder = kGrantRoot + QStringLiteral("/core");
        const QStringList words = change.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty()) {
            // The pseudo-command chmod-folder runs chmod on the core folder; every other change
            // runs on the core file. For example "chmod 0775" runs chmod 0775 on kGrantedCore.
            const QString target = words.first() == QLatin1String("chmod-folder") ? folder : kGrantedCore;
            const QString program = words.first() == QLatin1String("chmod-folder") ? QStringLiteral("chmod") : words.first();
            // chown drops the capability: set it again so that only the owner differs.
            QVERIFY(QProcess::execute(program, words.mid(1) + QStringList{target}) == 0);
            if (program == QLatin1String("chown"))
                QVERIFY(QProcess::execute(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+ep"), target}) == 0);
        }
        // The row's change is the only difference from a fresh install, so the result shows which
        // single property the check relies on.
        QCOMPARE(isGrantedCoreFile(kGrantedCore), accepted);
    }

    void fileCapabilityAttribute_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<bool>("netAdmin");
        // revision 2 (magic 0x02000000 | effective), permitted word 0x1000 = CAP_NET_ADMIN
        QTest::newRow("revision 2, effective") << QByteArray::fromHex("0100000200100000000000000000000000000000") << true;
        QTest::newRow("revision 2, not effective") << QByteArray::fromHex("0000000200100000000000000000000000000000") << false;
        QTest::newRow("revision 3 with a root id") << QByteArray::fromHex("010000030010000000000000000000000000000000000000") << true;
        QTest::newRow("revision 1") << QByteArray::fromHex("010000010010000000000000") << true;
        QTest::newRow("only inheritable") << QByteArray::fromHex("0100000200000000001000000000000000000000") << false;
        QTest::newRow("truncated") << QByteArray::fromHex("01000002001000000000") << false;
        QTest::newRow("size of another revision") << QByteArray::fromHex("010000020010000000000000") << false;
        QTest::newRow("unknown revision") << QByteArray::fromHex("0100000700100000000000000000000000000000") << false;
    }

    void fileCapabilityAttribute()
    {
        QFETCH(QByteArray, attribute);
        QFETCH(bool, netAdmin);
        // Checks the parser directly on raw attribute bytes, with no file and no call to setcap.
        QCOMPARE(fileCapabilityHasNetAdmin(attribute), netAdmin);
    }

    // The helper does its one job or nothing: each refusal leaves no core behind.
    void helperRefuses_data()
    {
        // The rows expect exit code 2 for a malformed command line and 3 when the file, the caller
        // or the lack of root is refused.
        QTest::addColumn<QStringList>("arguments");  // {CORE} and {DIGEST} are filled in
        QTest::addColumn<QString>("source");         // "core", "link", "script", "folder", "root-only"
        QTest::addColumn<QString>("pkexecUid");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<int>("exitCode");

        const QStringList install = {"install", "{CORE}", "{DIGEST}"};
        QTest::newRow("no arguments") << QStringList{} << "core" << "" << false << 2;
        QTest::newRow("another job") << QStringList{"run", "{CORE}", "{DIGEST}"} << "core" << "" << false << 2;
        QTest::newRow("an extra argument") << (install + QStringList{"--force"}) << "core" << "" << false << 2;
        QTest::newRow("relative source") << QStringList{"install", "fake-core", "{DIGEST}"} << "core" << "" << false << 2;
        QTest::newRow("digest not hexadecimal") << QStringList{"install", "{CORE}", QString(64, 'g')} << "core" << ""
                                                << false << 2;
        QTest::newRow("digest of another file") << QStringList{"install", "{CORE}", QString(64, '0')} << "core" << ""
                                                << false << 3;
        QTest::newRow("symbolic link") << install << "link" << "" << false << 3;
        QTest::newRow("not an executable program") << install << "script" << "" << false << 3;
        QTest::newRow("a folder") << QStringList{"install", "{CORE}", QString(64, '0')} << "folder" << "" << false << 3;
        QTest::newRow("a file the caller cannot read") << install << "root-only" << "65534" << false << 3;
        QTest::newRow("an unknown caller") << install << "core" << "4000000" << false << 3;
        QTest::newRow("not root") << install << "core" << "" << true << 3;
    }

    void helperRefuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, source);
        QFETCH(QString, pkexecUid);
        QFETCH(bool, asNobody);
        QFETCH(int, exitCode);

        QString path = m_core;
        if (source == QLatin1String("link")) {
            path = m_dir.filePath(QStringLiteral("core-link"));
            // m_dir is shared by every row and run, so an old link is removed first; QFile::link
            // would fail on an existing path.
            QFile::remove(path);
            QVERIFY(QFile::link(m_core, path));
        } else if (source == QLatin1String("script")) {
            path = m_dir.filePath(QStringLiteral("core-script"));
            QVERIFY(writeFile(path, "#!/bin/sh\nexit 0\n", kOpenExecutable));
        } else if (source == QLatin1String("folder")) {
            path = m_dir.path();
        } else if (source == QLatin1String("root-only")) {
            path = m_dir.filePath(QStringLiteral("core-root-only"));
            QFile::remove(path);
            QVERIFY(QFile::copy(m_core, path));
            // The copy belongs to root (the test runs as root) and only its owner may read it, so
            // the caller nobody named in PKEXEC_UID cannot read it.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // The folder row passes its own zero digest, and a folder has no digest, so none is
        // substituted.
        const QString digest = source == QLatin1String("folder") ? QString() : sha256Of(path);
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("{CORE}"), path).replace(QStringLiteral("{DIGEST}"), digest);

        const Run run = runHelper(arguments, pkexecUid, asNobody);
        QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("%1: %2").arg(run.exitCode).arg(run.err)));
        // A refusal prints nothing on standard output and leaves neither the core nor its
        // temporary .new file under the grant root.
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFile::exists(kGrantedCore));
        QVERIFY(!QFile::exists(kGrantRoot + QStringLiteral("/core/.sing-box-1.12.12.new")));
    }

    // The client as an ordinary user: the first connect asks once and runs the granted
    // core, which alone holds CAP_NET_ADMIN; the next connect asks nothing.
    void userConnectAsksOnce()
    {
        const QString home = m_dir.filePath(QStringLiteral("home-granted"));
        for (const QString &pkexecExit : {QStringLiteral("run"), QStringLiteral("126")}) {
            // The second run would be declined if it asked.
            QProcess cli;
            prepareClient(cli, home, pkexecExit, m_core);
            cli.start();
            QVERIFY(cli.waitForStarted(30000));
            QByteArray err;
            // Standard error is collected across polls, since a single read may hold only part of
            // the "core running" line.
            QTRY_VERIFY2_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("core running"),
                                      err.constData(), 60000);

            const ProcessRights client = rightsOf(cli.processId());
            // All four uids of the client are nobody, and it lacks CAP_NET_ADMIN.
            QCOMPARE(client.uids, QStringLiteral("65534 65534 65534 65534"));
            QVERIFY(!client.netAdmin);
            // Found by the installed path, which shows the client ran the granted copy and not the
            // core it was configured with.
            const qint64 corePid = processRunning(kGrantedCore);
            QVERIFY(corePid != 0);
            const ProcessRights core = rightsOf(corePid);
            QCOMPARE(core.uids, QStringLiteral("65534 65534 65534 65534"));
            // The core runs as nobody yet holds CAP_NET_ADMIN in its effective set, which comes
            // from the file capability.
            QVERIFY(core.netAdmin);

            cli.terminate();
            QVERIFY(cli.waitForFinished(30000));
            QCOMPARE(cli.exitCode(), 0);
            // After either iteration the record holds only the first request, since the second run
            // asked nothing.
            QCOMPARE(record(), expectedRequest(m_core));  // asked once, on the first run
        }
        QCOMPARE(getcap(kGrantedCore), kGrantedCore + QStringLiteral(" cap_net_admin=ep"));
        QCOMPARE(statOf(kGrantedCore).uid, uid_t(0));

        // Another core (here: the same program with one byte more) is not the granted
        // one: it is asked for once again and replaces it.
        const QString other = m_dir.filePath(QStringLiteral("fake-core-other"));
        // Removed first so the copy succeeds when the file is left from an earlier run; the
        // appended newline changes the file's digest.
        QFile::remove(other);
        QVERIFY(QFile::copy(m_core, other));
        QFile grown(other);
        QVERIFY(grown.open(QIODevice::Append));
        grown.write("\n");
        grown.close();
        QVERIFY(QFile::setPermissions(other, kOpenExecutable));
        QProcess cli;
        prepareClient(cli, home, QStringLiteral("run"), other);
        cli.start();
        QByteArray err;
        QTRY_VERIFY2_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("core running"), err.constData(), 60000);
        cli.terminate();
        QVERIFY(cli.waitForFinished(30000));
        // The different digest makes the client ask again, and the helper replaces the installed
        // core with the new file.
        QCOMPARE(record(), expectedRequest(m_core) + expectedRequest(other));
        QCOMPARE(sha256Of(kGrantedCore), sha256Of(other));
    }

    // A declined confirmation gives the administrator message and changes nothing; a
    // refusal of the helper names its reason.
    void userConnectWithoutTheGrant_data()
    {
        QTest::addColumn<QString>("pkexecExit");
        QTest::addColumn<QString>("core");  // "fake" or "script"
        QTest::addColumn<QString>("message");
        QTest::newRow("dialog dismissed") << "126" << "fake" << kAdminMessage;
        QTest::newRow("not authorised") << "127" << "fake" << kAdminMessage;
        QTest::newRow("helper refuses the file")
            << "run" << "script" << QStringLiteral("Не удалось установить ядро с правами для TUN (код 3): ");
    }

    void userConnectWithoutTheGrant()
    {
        QFETCH(QString, pkexecExit);
        QFETCH(QString, core);
        QFETCH(QString, message);
        QString program = m_core;
        if (core == QLatin1String("script")) {
            program = m_dir.filePath(QStringLiteral("core-script"));
            QVERIFY(writeFile(program, "#!/bin/sh\nexit 0\n", kOpenExecutable));
        }
        QProcess cli;
        // Each row gets its own fresh home named after its data tag with spaces replaced, for
        // example home-dialog-dismissed, so no earlier state carries over.
        prepareClient(cli, m_dir.filePath(QStringLiteral("home-%1").arg(QTest::currentDataTag()).replace(' ', '-')),
                      pkexecExit, program);
        cli.start();
        // Without the grant the client ends by itself and exits with code 1 instead of keeping a
        // core running.
        QVERIFY(cli.waitForFinished(60000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(err.contains(message), qPrintable(err));
        // The client asked exactly once, with the configured program's path and digest, whether or
        // not the request then succeeded.
        QCOMPARE(record(), expectedRequest(program));
        QVERIFY(!QFile::exists(kGrantedCore));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCoreGrant)
#include "tst_core_grant.moc"
