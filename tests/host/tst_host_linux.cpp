// The Linux host executable: the privilege check, the pkexec relaunch command, and the
// program itself run as a child process, privileged (it loads the application library
// and returns its entry's code) and unprivileged (it relaunches through a stand-in for
// pkexec, or fails with the two-line message). Unprivileged runs of a root test
// process go through setpriv as the user nobody.

#include <map>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "linux_prologue.h"

using namespace velmora::host;

namespace {

const QString kMessage = QString::fromUtf8(kElevationMessage);

// The environment that relaunchCommand reads in the table tests.
std::map<std::string, std::string> g_environment;

const char *lookupTestEnvironment(const char *name)
{
    const auto it = g_environment.find(name);
    return it == g_environment.end() ? nullptr : it->second.c_str();
}

QString envProgram()
{
    return QFile::exists(QStringLiteral("/usr/bin/env")) ? QStringLiteral("/usr/bin/env") : QStringLiteral("/bin/env");
}

// A file readable by anyone, copied from `from`.
bool copyOpen(const QString &from, const QString &to, QFileDevice::Permissions extra = {})
{
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                         | QFileDevice::ReadOther | extra);
}

constexpr QFileDevice::Permissions kExecutable =
    QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestHostLinux : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_host;    // a copy of velmoravpn that anyone may run, no library beside it
    QString m_pkexec;  // a copy of the stand-in pkexec

    static bool isRoot() { return ::geteuid() == 0; }

    static bool processIsPrivileged()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        return status.open(QIODevice::ReadOnly) && isPrivileged(::geteuid(), status.readAll().toStdString());
    }

    // Runs the host copy with `args`; `as` is "self", "nobody" or "nobody+net_admin".
    Run runHost(const QString &host, const QStringList &args, const QString &as,
                const QMap<QString, QString> &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const std::string &name : displayVariables())
            env.remove(QString::fromStdString(name));
        env.remove(QString::fromLatin1(kRelaunchedVariable));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
            env.insert(it.key(), it.value());

        QString program = host;
        QStringList arguments = args;
        if (as != QLatin1String("self")) {
            // Leak checks need to read the suppressions file, which nobody may not reach.
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            env.remove(QStringLiteral("LSAN_OPTIONS"));
            QStringList setpriv = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups")};
            if (as == QLatin1String("nobody+net_admin"))
                setpriv << QStringLiteral("--inh-caps=+net_admin") << QStringLiteral("--ambient-caps=+net_admin");
            arguments = setpriv + QStringList{QStringLiteral("--"), host} + args;
            program = QStringLiteral("setpriv");
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        process.start(program, arguments);
        Run run;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // The unprivileged way of running here: as nobody under root, else as ourselves.
    QString unprivileged()
    {
        return isRoot() ? QStringLiteral("nobody") : QStringLiteral("self");
    }

    static QStringList readRecord(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList parts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\0'));
        parts.removeLast();  // after the last separator
        return parts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Reachable and writable by nobody (the record of the stand-in pkexec).
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)));
        m_host = m_dir.filePath(QStringLiteral("velmoravpn"));
        m_pkexec = m_dir.filePath(QStringLiteral("fake-pkexec"));
        QVERIFY(copyOpen(QStringLiteral(VELMORA_HOST_EXE), m_host, kExecutable));
        QVERIFY(copyOpen(QStringLiteral(VELMORA_FAKE_PKEXEC), m_pkexec, kExecutable));
    }

    void privilegeCheck_data()
    {
        QTest::addColumn<uint>("euid");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("privileged");
        const QString head = QStringLiteral("Name:\tvelmoravpn\nUid:\t1000\t1000\t1000\t1000\nCapInh:\t0000000000000000\n"
                                            "CapPrm:\t0000000000001000\n");
        QTest::newRow("root, no capabilities") << 0u << head + "CapEff:\t0000000000000000\n" << true;
        QTest::newRow("user with CAP_NET_ADMIN") << 1000u << head + "CapEff:\t0000000000001000\n" << true;
        QTest::newRow("user with every capability") << 1000u << head + "CapEff:\t000001ffffffffff\n" << true;
        QTest::newRow("user with CAP_NET_BIND_SERVICE only") << 1000u << head + "CapEff:\t0000000000000400\n"
                                                               << false;
        QTest::newRow("user without capabilities") << 1000u << head + "CapEff:\t0000000000000000\n" << false;
        QTest::newRow("permitted is not effective") << 1000u << head << false;
        QTest::newRow("unreadable status") << 1000u << QString() << false;
        QTest::newRow("damaged line") << 1000u << QStringLiteral("CapEff:\tzz\n") << false;
        QTest::newRow("last line without newline") << 1000u << QStringLiteral("Name:\tx\nCapEff:\t1000") << true;
    }

    void privilegeCheck()
    {
        QFETCH(uint, euid);
        QFETCH(QString, status);
        QFETCH(bool, privileged);
        QCOMPARE(isPrivileged(static_cast<uid_t>(euid), status.toStdString()), privileged);
    }

    void relaunchCommandKeepsTheDisplay_data()
    {
        QTest::addColumn<QStringList>("environment");  // NAME=VALUE
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("expectedVariables");  // empty with refused = true
        QTest::addColumn<bool>("refused");

        QTest::newRow("X11 session")
            << QStringList{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth_abc", "XDG_RUNTIME_DIR=/run/user/1000",
                           "PATH=/usr/bin", "LD_PRELOAD=/tmp/evil.so"}
            << "/opt/velmora/velmoravpn"
            << QStringList{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth_abc", "XDG_RUNTIME_DIR=/run/user/1000"}
            << false;
        QTest::newRow("Wayland session with a settings file")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
                           "VELMORA_SETTINGS=/home/u/velmora settings.json"}
            << "/usr/bin/velmoravpn"
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
                           "VELMORA_SETTINGS=/home/u/velmora settings.json"}
            << false;
        QTest::newRow("no session") << QStringList{} << "/usr/bin/velmoravpn" << QStringList{} << false;
        QTest::newRow("a path that env would read as an assignment")
            << QStringList{"DISPLAY=:0"} << "/opt/a=b/velmoravpn" << QStringList{} << true;
        QTest::newRow("a relative path") << QStringList{} << "velmoravpn" << QStringList{} << true;
    }

    void relaunchCommandKeepsTheDisplay()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, executable);
        QFETCH(QStringList, expectedVariables);
        QFETCH(bool, refused);
        g_environment.clear();
        for (const QString &entry : environment)
            g_environment[entry.section(QLatin1Char('='), 0, 0).toStdString()] =
                entry.section(QLatin1Char('='), 1).toStdString();

        const std::vector<std::string> args = {"a", "b c", "ü", "DISPLAY=:9"};
        const std::vector<std::string> command =
            relaunchCommand("/usr/bin/pkexec", "/usr/bin/env", executable.toStdString(), args, &lookupTestEnvironment);
        if (refused) {
            QVERIFY(command.empty());
            return;
        }
        QStringList expected = QStringList{"/usr/bin/pkexec", "/usr/bin/env"} + expectedVariables
                             + QStringList{"VELMORA_HOST_RELAUNCHED=1", executable, "a", "b c", "ü", "DISPLAY=:9"};
        QStringList actual;
        for (const std::string &part : command)
            actual << QString::fromStdString(part);
        QCOMPARE(actual, expected);
    }

    void xauthorityDefaultsToTheUsersFile()
    {
        QTemporaryDir home;
        QFile cookie(home.filePath(QStringLiteral(".Xauthority")));
        QVERIFY(cookie.open(QIODevice::WriteOnly));
        cookie.close();
        g_environment = {{"DISPLAY", ":1"}, {"HOME", home.path().toStdString()}};
        const std::vector<std::string> command =
            relaunchCommand("/usr/bin/pkexec", "/usr/bin/env", "/usr/bin/velmoravpn", {}, &lookupTestEnvironment);
        QCOMPARE(command.at(3), "XAUTHORITY=" + home.path().toStdString() + "/.Xauthority");
    }

    void privilegedRunLoadsTheLibrary()
    {
        if (!processIsPrivileged())
            QSKIP("needs root or CAP_NET_ADMIN");

        const QString record = m_dir.filePath(QStringLiteral("privileged-record"));
        const QMap<QString, QString> env = {{QStringLiteral("VELMORA_HOST_PKEXEC"), m_pkexec},
                                            {QStringLiteral("FAKE_PKEXEC_RECORD"), record}};
        // The build's own executable finds the library in the build tree.
        Run run = runHost(QStringLiteral(VELMORA_HOST_EXE), {QStringLiteral("--version")}, QStringLiteral("self"), env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Velmora VPN 1.5.5+32\n"));
        run = runHost(QStringLiteral(VELMORA_HOST_EXE), {QStringLiteral("--no-such-option")}, QStringLiteral("self"), env);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("--no-such-option")), qPrintable(run.err));
        QVERIFY(!QFile::exists(record));  // no relaunch
    }

    void capNetAdminAloneIsEnough()
    {
        if (!isRoot())
            QSKIP("needs root to start a process as nobody with CAP_NET_ADMIN");
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        const QString host = dir.filePath(QStringLiteral("velmoravpn"));
        QVERIFY(copyOpen(QStringLiteral(VELMORA_HOST_EXE), host, kExecutable));
        const QString library =
            QFileInfo(QStringLiteral(VELMORA_HOST_EXE)).dir().filePath(QStringLiteral("../app/libvelmoraapp.so"));
        QVERIFY(copyOpen(library, dir.filePath(QStringLiteral("libvelmoraapp.so"))));

        const Run run = runHost(host, {QStringLiteral("--version")}, QStringLiteral("nobody+net_admin"),
                                {{QStringLiteral("VELMORA_HOST_PKEXEC"), m_pkexec}});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Velmora VPN 1.5.5+32\n"));
    }

    void missingLibraryGivesOne()
    {
        if (!processIsPrivileged())
            QSKIP("needs root or CAP_NET_ADMIN");
        const Run run = runHost(m_host, {QStringLiteral("--version")}, QStringLiteral("self"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("cannot load the application library")), qPrintable(run.err));
    }

    void unprivilegedRunRelaunches_data()
    {
        QTest::addColumn<QString>("pkexecExit");  // what the stand-in does; "missing": no pkexec
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("message");
        QTest::addColumn<int>("relaunches");

        QTest::newRow("relaunched client ends normally") << "0" << 0 << false << 1;
        QTest::newRow("relaunched client's own exit code") << "5" << 5 << false << 1;
        QTest::newRow("authentication dismissed") << "126" << 1 << true << 1;
        QTest::newRow("not authorised") << "127" << 1 << true << 1;
        QTest::newRow("no pkexec") << "missing" << 1 << true << 0;
        // The stand-in runs the command without raising anything: the relaunched
        // instance is still unprivileged and must not ask again.
        QTest::newRow("relaunch without the rights") << "run" << 1 << true << 1;
    }

    void unprivilegedRunRelaunches()
    {
        QFETCH(QString, pkexecExit);
        QFETCH(int, exitCode);
        QFETCH(bool, message);
        QFETCH(int, relaunches);
        if (!isRoot() && processIsPrivileged())
            QSKIP("cannot run unprivileged from here");

        const QString record = m_dir.filePath(QStringLiteral("record-%1").arg(QTest::currentDataTag()));
        QFile::remove(record);
        const QString pkexec = pkexecExit == QLatin1String("missing") ? m_dir.filePath(QStringLiteral("no-pkexec"))
                                                                      : m_pkexec;
        const QStringList args = {QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("ü")};
        const Run run = runHost(m_host, args, unprivileged(),
                                {{QStringLiteral("VELMORA_HOST_PKEXEC"), pkexec},
                                 {QStringLiteral("FAKE_PKEXEC_RECORD"), record},
                                 {QStringLiteral("FAKE_PKEXEC_EXIT"), pkexecExit},
                                 {QStringLiteral("DISPLAY"), QStringLiteral(":42")},
                                 {QStringLiteral("XAUTHORITY"), QStringLiteral("/tmp/xauth-test")}});
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.err, message ? kMessage : QString());

        const QStringList expectedOnce = QStringList{envProgram(), "DISPLAY=:42", "XAUTHORITY=/tmp/xauth-test",
                                                     "VELMORA_HOST_RELAUNCHED=1", m_host}
                                       + args;
        QStringList expected;
        for (int i = 0; i < relaunches; ++i)
            expected += expectedOnce;
        QCOMPARE(readRecord(record), expected);
    }
};

QTEST_GUILESS_MAIN(TestHostLinux)
#include "tst_host_linux.moc"
