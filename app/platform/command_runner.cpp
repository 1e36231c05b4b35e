#include "platform/command_runner.h"

#include <QProcess>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include "models/errors.h"

namespace {

class ProcessCommandRunner final : public CommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        const bool started = co_await qCoro(process).start();
        if (!started)
            throw PlatformError(process.errorString());
        if (process.state() != QProcess::NotRunning)
            co_await qCoro(&process, &QProcess::finished);
        CommandResult result;
        result.exitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
        co_return result;
    }
};

} // namespace

std::shared_ptr<CommandRunner> makeProcessCommandRunner()
{
    return std::make_shared<ProcessCommandRunner>();
}
