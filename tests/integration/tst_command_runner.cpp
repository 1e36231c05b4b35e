/*
 * Runs real child processes through the runner from makeProcessCommandRunner and checks what they
 * receive and what comes back. Each call is wrapped in catching and blocked on with
 * QCoro::waitFor, and the test then reads the Outcome's error or value. Every data row goes
 * through both run and runWithin, and both results are checked against the same expected columns.
 * A program that cannot start must fail the same way on both paths. At its limit, runWithin gives
 * an empty optional and leaves the child running.
 */
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "fixtures/coro_wait.h"
#include "platform/command_runner.h"

using namespace std::chrono_literals;

// The process runner with real child processes: what the programs see and what they give.
class TestCommandRunner : public QObject {
    Q_OBJECT

private slots:
    void run_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");

        // No shell between: quotes, "$", "*" and empty arguments reach the program as given.
        QTest::newRow("arguments as given")
            << "printf" << QStringList{"<%s>", "a b", "$HOME", "*", "\"q\" 'r'", "", "x;y"} << 0
            << QByteArray("<a b><$HOME><*><\"q\" 'r'><><x;y>") << QByteArray();
        // The shell writes to each stream and exits with 3, so the runner has to keep the exit
        // code, standard output and standard error apart.
        QTest::newRow("exit code, output and errors apart")
            << "/bin/sh" << QStringList{"-c", "echo out; echo err >&2; exit 3"} << 3 << QByteArray("out\n")
            << QByteArray("err\n");
        // cat reads until its input ends, so this row finishes, and prints "done", only if the
        // child gets no open input to wait on.
        QTest::newRow("no input") << "/bin/sh" << QStringList{"-c", "cat; echo done"} << 0 << QByteArray("done\n")
                                  << QByteArray();
        // The shell sends itself SIGSEGV; the runner reports such a crash as exit code -1 with
        // empty output and errors.
        QTest::newRow("crash counts as -1") << "/bin/sh" << QStringList{"-c", "kill -SEGV $$"} << -1 << QByteArray()
                                            << QByteArray();
    }
    void run()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const auto runner = makeProcessCommandRunner();

        const Outcome<CommandResult> plain = QCoro::waitFor(catching(runner->run(program, arguments)));
        QVERIFY2(!plain.error, qPrintable(plain.error.value_or(QString())));
        // The 60 s limit is far longer than any of these programs run, so the optional must be
        // filled.
        const Outcome<std::optional<CommandResult>> limited =
            QCoro::waitFor(catching(runner->runWithin(program, arguments, 60s)));
        QVERIFY2(!limited.error, qPrintable(limited.error.value_or(QString())));
        QVERIFY(limited.value->has_value());

        // Both results are checked against the same row, so the two entry points must agree byte
        // for byte.
        for (const CommandResult &result : {*plain.value, **limited.value}) {
            QTEST(result.exitCode, "exitCode");
            QTEST(result.standardOutput, "standardOutput");
            QTEST(result.standardError, "standardError");
        }
    }

    void cannotStart()
    {
        QTemporaryDir dir;
        // The name lies inside a fresh empty directory, so the program surely does not exist.
        const QString missing = dir.filePath(QStringLiteral("no-such-program"));
        const auto runner = makeProcessCommandRunner();
        const Outcome<CommandResult> plain = QCoro::waitFor(catching(runner->run(missing, {})));
        QVERIFY(!plain.value);
        QVERIFY(plain.error && !plain.error->isEmpty());
        const Outcome<std::optional<CommandResult>> limited =
            QCoro::waitFor(catching(runner->runWithin(missing, {}, 60s)));
        QVERIFY(!limited.value);
        // Both paths must report the start failure with identical text.
        QCOMPARE(limited.error, plain.error);
    }

    void leftRunningAtTheLimit()
    {
        QTemporaryDir dir;
        const QString release = dir.filePath(QStringLiteral("release"));
        const QString done = dir.filePath(QStringLiteral("done"));
        // It waits for the release file, writing all the while.
        const QStringList arguments{"-c", "while [ ! -e \"$1\" ]; do echo waiting; sleep 0.01; done; touch \"$2\"",
                                    "sh", release, done};
        const auto runner = makeProcessCommandRunner();
        // The 100 ms limit expires while the script is still polling for the release file.
        const Outcome<std::optional<CommandResult>> outcome =
            QCoro::waitFor(catching(runner->runWithin(QStringLiteral("/bin/sh"), arguments, 100ms)));
        QVERIFY(!outcome.error);
        // A filled Outcome holding an empty optional means the limit was reached; that case is not
        // an error.
        QVERIFY(outcome.value && !outcome.value->has_value());

        // Not killed: once released it finishes its work, and its process object goes.
        QFile releaseFile(release);
        QVERIFY(releaseFile.open(QIODevice::WriteOnly));
        releaseFile.close();
        // The done file can only appear if the child outlived the limit and ran to the end.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 10000);
        // No QProcess may stay a direct child of the application, so the object left behind at the
        // limit must be deleted after its child ends.
        QTRY_VERIFY_WITH_TIMEOUT(QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly).isEmpty(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_command_runner.moc"
