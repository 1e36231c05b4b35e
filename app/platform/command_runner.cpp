#include "platform/command_runner.h"

#include <QCoreApplication>
#include <QProcess>

#include "models/errors.h"
#include "platform/signal_latch.h"

namespace {

constexpr std::chrono::milliseconds kNoLimit{-1};

class ProcessCommandRunner final : public CommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override
    {
        std::optional<CommandResult> result = co_await execute(std::move(program), std::move(arguments), kNoLimit);
        co_return std::move(*result);
    }

    QCoro::Task<std::optional<CommandResult>> runWithin(QString program, QStringList arguments,
                                                        std::chrono::milliseconds limit) override
    {
        return execute(std::move(program), std::move(arguments), limit);
    }

private:
    // None only when `limit` (not negative) passes before the program ends.
    static QCoro::Task<std::optional<CommandResult>> execute(QString program, QStringList arguments,
                                                             std::chrono::milliseconds limit)
    {
        SignalLatch ended;  // true: finished; false: could not start
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        QObject::connect(process.get(), &QProcess::finished, &ended, [&ended] { ended.fire(true); });
        QObject::connect(process.get(), &QProcess::errorOccurred, &ended, [&ended](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                ended.fire(false);
        });
        process->start();

        const std::optional<bool> outcome = co_await waitForLatch(ended, limit);
        if (!outcome) {
            // A QProcess that is destroyed kills its child: this one lives on until the
            // child ends, dropping what the child writes so that it does not pile up in
            // memory. It hangs off the application object, which ends it at the latest.
            QProcess *running = process.release();
            running->setParent(QCoreApplication::instance());
            const auto drop = [running] {
                running->readAllStandardOutput();
                running->readAllStandardError();
            };
            drop();
            QObject::connect(running, &QProcess::readyReadStandardOutput, running, drop);
            QObject::connect(running, &QProcess::readyReadStandardError, running, drop);
            QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
            if (running->state() == QProcess::NotRunning)
                running->deleteLater();
            co_return std::nullopt;
        }
        if (!*outcome)
            throw PlatformError(process->errorString());
        CommandResult result;
        result.exitCode = process->exitStatus() == QProcess::CrashExit ? -1 : process->exitCode();
        result.standardOutput = process->readAllStandardOutput();
        result.standardError = process->readAllStandardError();
        co_return result;
    }
};

} // namespace

std::shared_ptr<CommandRunner> makeProcessCommandRunner()
{
    return std::make_shared<ProcessCommandRunner>();
}
