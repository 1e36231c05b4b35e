#include "platform/script_runner.h"

#include <QLoggingCategory>
#include <QProcess>

#include "platform/signal_latch.h"

Q_LOGGING_CATEGORY(lcScript, "velmora.script")

QCoro::Task<std::optional<int>> ScriptRunner::run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds wait)
{
    // The process object must outlive an abandoned wait, since a QProcess that is
    // destroyed kills its child: it is deleted once the child has ended (or not started).
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Output is collected and dropped so that the child never blocks on a full pipe.
    QObject::connect(process, &QProcess::readyRead, process, [process] { process->readAll(); });

    SignalLatch ended;
    QObject::connect(process, &QProcess::finished, &ended, [&ended] { ended.fire(true); });
    QObject::connect(process, &QProcess::errorOccurred, &ended, [&ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended.fire(false);
    });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start(QIODevice::ReadOnly);

    const std::optional<bool> outcome = co_await waitForLatch(ended, wait);
    std::optional<int> exitCode;
    if (!outcome) {
        qCDebug(lcScript) << program << "still runs after" << wait.count() << "ms; left running";
    } else if (!*outcome) {
        qCDebug(lcScript) << program << "did not start:" << process->errorString();
    } else if (process->exitStatus() == QProcess::NormalExit) {
        exitCode = process->exitCode();
    }
    co_return exitCode;
}

std::unique_ptr<ScriptRunner> makePowerShellRunner()
{
#ifdef Q_OS_WIN
    return std::make_unique<ScriptRunner>();
#else
    return nullptr;
#endif
}
