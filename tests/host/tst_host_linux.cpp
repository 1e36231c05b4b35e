// The Linux host executable run as a child process: it loads the application library
// and returns its entry's code, as root and as an ordinary user alike. An ordinary
// user's client stays that user (it never goes through pkexec). Runs as another user
// go through setpriv as the user nobody.

#include <string>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "process_run.h"

namespace {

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

} // namespace

class TestHostLinux : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_host;    // a copy of velmoravpn that anyone may run, no library beside it
    QString m_pkexec;  // a copy of the stand-in pkexec

    static bool isRoot() { return ::geteuid() == 0; }

    // Runs the host copy with `args`; `as` is "self", "nobody" or "nobody+net_admin".
    Run runHost(const QString &host, const QStringList &args, const QString &as,
                const QMap<QString, QString> &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELMORA_SETTINGS"));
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
        return runToEnd(process, program, arguments);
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

    void runLoadsTheLibrary()
    {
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
        QVERIFY(!QFile::exists(record));  // pkexec is never involved
    }

    // An ordinary user's client, with or without CAP_NET_ADMIN, runs as that user: no
    // pkexec, no relaunch. A settings file only root may read shows which user it is.
    void userRunStaysTheUser_data()
    {
        QTest::addColumn<QString>("as");
        QTest::newRow("user") << "nobody";
        QTest::newRow("user with CAP_NET_ADMIN") << "nobody+net_admin";
    }

    void userRunStaysTheUser()
    {
        QFETCH(QString, as);
        if (!isRoot())
            QSKIP("needs root to start a process as nobody");
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        const QString host = dir.filePath(QStringLiteral("velmoravpn"));
        QVERIFY(copyOpen(QStringLiteral(VELMORA_HOST_EXE), host, kExecutable));
        const QString library =
            QFileInfo(QStringLiteral(VELMORA_HOST_EXE)).dir().filePath(QStringLiteral("../app/libvelmoraapp.so"));
        QVERIFY(copyOpen(library, dir.filePath(QStringLiteral("libvelmoraapp.so"))));
        const QString rootsSettings = dir.filePath(QStringLiteral("root-only.json"));
        QFile settings(rootsSettings);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{}");
        settings.close();
        QVERIFY(QFile::setPermissions(rootsSettings, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        const QString record = m_dir.filePath(QStringLiteral("user-record-%1").arg(QTest::currentDataTag()));
        QFile::remove(record);
        const QMap<QString, QString> env = {{QStringLiteral("VELMORA_HOST_PKEXEC"), m_pkexec},
                                            {QStringLiteral("FAKE_PKEXEC_RECORD"), record},
                                            {QStringLiteral("FAKE_PKEXEC_EXIT"), QStringLiteral("run")},
                                            {QStringLiteral("DISPLAY"), QStringLiteral(":42")}};
        Run run = runHost(host, {QStringLiteral("--version")}, as, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Velmora VPN 1.5.5+32\n"));

        QMap<QString, QString> withSettings = env;
        withSettings.insert(QStringLiteral("VELMORA_SETTINGS"), rootsSettings);
        run = runHost(host, {}, as, withSettings);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Settings file %1 cannot be read").arg(rootsSettings)),
                 qPrintable(run.err));
        QVERIFY(!QFile::exists(record));  // pkexec was never started
    }

    // The library is found in each installed layout: beside the host, in the package's
    // private folder and in ../lib.
    void libraryLayouts_data()
    {
        QTest::addColumn<QString>("libraryFolder");  // relative to the host's folder
        QTest::newRow("beside the host") << ".";
        QTest::newRow("the package's private folder") << "../lib/velmora-vpn";
        QTest::newRow("../lib") << "../lib";
    }

    void libraryLayouts()
    {
        QFETCH(QString, libraryFolder);
        QTemporaryDir root;
        const QDir bin(root.filePath(QStringLiteral("usr/bin")));
        QVERIFY(QDir().mkpath(bin.path()));
        QVERIFY(QDir().mkpath(bin.filePath(libraryFolder)));
        const QString host = bin.filePath(QStringLiteral("velmoravpn"));
        QVERIFY(copyOpen(QStringLiteral(VELMORA_HOST_EXE), host, kExecutable));
        const QString library =
            QFileInfo(QStringLiteral(VELMORA_HOST_EXE)).dir().filePath(QStringLiteral("../app/libvelmoraapp.so"));
        QVERIFY(copyOpen(library, QDir(bin.filePath(libraryFolder)).filePath(QStringLiteral("libvelmoraapp.so"))));
        const Run run = runHost(host, {QStringLiteral("--version")}, QStringLiteral("self"));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Velmora VPN 1.5.5+32\n"));
    }

    void missingLibraryGivesOne()
    {
        const Run run = runHost(m_host, {QStringLiteral("--version")}, QStringLiteral("self"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("cannot load the application library")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestHostLinux)
#include "tst_host_linux.moc"
