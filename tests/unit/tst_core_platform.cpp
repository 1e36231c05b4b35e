/*
 * Checks the platform helpers that name, install, find and stop the proxy core, using Qt Test
 * slots, several of them table-driven. Each slot builds its own input: a file-name table, a byte
 * or string fed to a pure parser, or a FakeCommandRunner. The runner's respond callback plays the
 * external program, and its calls list records what was started. awaitError and QCoro::waitFor run
 * the coroutine-returning factories to the end synchronously, so no slot depends on another or on
 * call order.
 */
#include <QtTest>

#include "fixtures/coro_wait.h"
#include "fixtures/engine_fixture.h"
#include "platform/linux/linux_core_tools.h"
#include "platform/windows_commands.h"

using namespace engine_test;

class TestCorePlatform : public QObject {
    Q_OBJECT

private slots:
    // fallback appends its number after the installed name. Windows then adds ".exe" and Linux
    // adds nothing, so linuxAmd64().fallback(5) is the installed name plus "-5".
    void fileNames()
    {
        const CoreFileNames w = CoreFileNames::windowsAmd64();
        QCOMPARE(w.releasePath(), QStringLiteral("/SagerNet/sing-box/releases/download/v1.12.12/sing-box-1.12.12-windows-amd64.zip"));
        QCOMPARE(w.fallback(1700000000123), QStringLiteral("sing-box-1.12.12-1700000000123.exe"));
        const CoreFileNames l = CoreFileNames::linuxAmd64();
        QCOMPARE(l.releasePath(), QStringLiteral("/SagerNet/sing-box/releases/download/v1.12.12/sing-box-1.12.12-linux-amd64.tar.gz"));
        QCOMPARE(l.installed, QStringLiteral("sing-box-1.12.12"));
        QCOMPARE(l.fallback(5), QStringLiteral("sing-box-1.12.12-5"));
    }

    void powerShellQuoting()
    {
        // Each single quote is doubled, which is how PowerShell writes a quote inside a
        // single-quoted literal, so "O'Brien" becomes "O''Brien".
        QCOMPARE(powerShellQuoted(QStringLiteral("C:/Users/O'Brien/it's")), QStringLiteral("C:/Users/O''Brien/it''s"));
    }

    // PowerShell that cannot be started: the process-start error, unchanged.
    void powerShellStartFailurePassesThrough()
    {
        // Throwing from respond is how a failed process start reaches the extractor; the check
        // expects that message to come back as the error text.
        auto runner = std::make_shared<FakeCommandRunner>();
        runner->respond = [](const FakeCommandRunner::Call &) -> CommandResult {
            throw PlatformError(QStringLiteral("execve: No such file or directory"));
        };
        const auto error = awaitError(makePowerShellArchiveExtractor(runner)->extract(QStringLiteral("a.zip"), QStringLiteral("x")));
        QCOMPARE(error.value_or(QString()), QStringLiteral("execve: No such file or directory"));
    }

    // taskkill by both image names, in order; failures and exit codes are ignored.
    void taskkillBothImageNames()
    {
        auto runner = std::make_shared<FakeCommandRunner>();
        int n = 0;
        // n is captured by reference, so the first call throws and the second returns exit 128
        // with an error text. killOrphanCores must still try the second image name and end with no
        // error.
        runner->respond = [&n](const FakeCommandRunner::Call &) -> CommandResult {
            if (n++ == 0)
                throw PlatformError(QStringLiteral("not started"));
            return {128, {}, "ERROR: process not found"};
        };
        // awaitError gives nullopt when the task finishes without throwing; the config path
        // argument never appears in the taskkill arguments.
        QCOMPARE(awaitError(makeTaskkillOrphanCoreKiller(runner)->killOrphanCores(QStringLiteral("c.json"))), std::nullopt);
        QCOMPARE(runner->calls.size(), 2);
        QCOMPARE(runner->calls[0].program, QStringLiteral("taskkill"));
        QCOMPARE(runner->calls[0].arguments, (QStringList{"/F", "/IM", "sing-box.exe"}));
        QCOMPARE(runner->calls[1].arguments, (QStringList{"/F", "/IM", "sing-box-1.12.12.exe"}));
    }

    // Together the rows say only one trimmed, case-insensitive "True" counts: two lines of "True"
    // give false, and a program that cannot start gives false, not an error.
    void windowsAdminCheck_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("expected");
        QTest::newRow("False") << QByteArray("False\r\n") << false << false;
        QTest::newRow("True and line break") << QByteArray("True\r\n") << false << true;
        QTest::newRow("padded lower case") << QByteArray("  true ") << false << true;
        QTest::newRow("noise") << QByteArray("True\r\nTrue\r\n") << false << false;
        QTest::newRow("cannot run") << QByteArray() << true << false;
    }

    void windowsAdminCheck()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, fails);
        QFETCH(bool, expected);
        auto runner = std::make_shared<FakeCommandRunner>();
        // output and fails are QFETCH locals captured by reference; they outlive the waitFor call
        // below.
        runner->respond = [&](const FakeCommandRunner::Call &) -> CommandResult {
            if (fails)
                throw PlatformError(QStringLiteral("powershell not found"));
            return {0, output, {}};
        };
        QCOMPARE(QCoro::waitFor(makePowerShellAdminRightsCheck(runner)->hasAdminRights()), expected);
        QCOMPARE(runner->calls[0].program, QStringLiteral("powershell"));
        QCOMPARE(runner->calls[0].arguments,
                 (QStringList{"-NoProfile", "-Command",
                              "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
                              ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)"}));
    }

    // The row names give the meaning of each mask. Only the CapEff line is read, so the same value
    // under CapPrm in "no line" yields false.
    void linuxCapabilities_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("expected");
        QTest::newRow("net admin only") << QByteArray("Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t0000000000001000\n") << true;
        QTest::newRow("full set") << QByteArray("CapEff:\t000001ffffffffff\n") << true;
        QTest::newRow("net raw only") << QByteArray("CapEff:\t0000000000002000\n") << false;
        QTest::newRow("none") << QByteArray("CapEff:\t0000000000000000\n") << false;
        QTest::newRow("no line") << QByteArray("CapPrm:\t0000000000001000\n") << false;
    }

    void linuxCapabilities()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, expected);
        QCOMPARE(capEffHasNetAdmin(status), expected);
    }

    // Explicit lengths keep the embedded NULs of a NUL-separated command line, which a plain
    // literal would cut at the first one. For example, 17 + 4 + 3 + 24 = 48 bytes in the first
    // row. Only "run", "-c" and the exact config path match.
    void coreCommandLines_data()
    {
        QTest::addColumn<QByteArray>("cmdline");
        QTest::addColumn<bool>("ours");
        QTest::newRow("our core") << QByteArray("/opt/sb/sing-box\0run\0-c\0/w/sing-box/config.json\0", 48) << true;
        QTest::newRow("other config") << QByteArray("sing-box\0run\0-c\0/etc/sing-box/config.json\0", 43) << false;
        QTest::newRow("other command") << QByteArray("sing-box\0check\0-c\0/w/sing-box/config.json\0", 42) << false;
        QTest::newRow("too short") << QByteArray("sing-box\0run\0", 13) << false;
    }

    void coreCommandLines()
    {
        QFETCH(QByteArray, cmdline);
        QFETCH(bool, ours);
        QCOMPARE(runsCoreConfig(cmdline, QStringLiteral("/w/sing-box/config.json")), ours);
    }

    // Only absolute names and ".." path components are rejected; ".." inside a longer component
    // such as "..b", and a leading "./", pass.
    void archiveMembers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("release layout") << "sing-box-1.12.12-linux-amd64/sing-box" << true;
        QTest::newRow("dot prefix") << "./sing-box" << true;
        QTest::newRow("dots in a name") << "a/..b/c..d" << true;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("climbing") << "a/../../b" << false;
        QTest::newRow("parent") << ".." << false;
    }

    void archiveMembers()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeArchiveMember(name), safe);
    }
};

// Runs the slots under a QCoreApplication, so the coroutines and process calls have an event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestCorePlatform)
#include "tst_core_platform.moc"
