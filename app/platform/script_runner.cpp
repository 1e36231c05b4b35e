/*
 * Runs a program through the shared CommandRunner with a time limit and reduces the outcome to an
 * optional exit code. A result gives its exit code; no result, meaning the program is still
 * running, gives none, and so does an exception from the runner. Each failure is logged at debug
 * level.
 */
#include "platform/script_runner.h"

#include <QLoggingCategory>

#include "models/errors.h"

Q_LOGGING_CATEGORY(lcScript, "velmora.script")

ScriptRunner::ScriptRunner(std::shared_ptr<CommandRunner> commands) : m_commands(std::move(commands)) {}

QCoro::Task<std::optional<int>> ScriptRunner::run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds wait)
{
    try {
        const std::optional<CommandResult> result = co_await m_commands->runWithin(program, arguments, wait);
        if (!result) {
            qCDebug(lcScript) << program << "still runs after" << wait.count() << "ms; left running";
            co_return std::nullopt;
        }
        co_return result->exitCode;
    } catch (const std::exception &e) {
        qCDebug(lcScript) << program << "did not start:" << errorText(e);
        co_return std::nullopt;
    }
}

std::unique_ptr<ScriptRunner> makePowerShellRunner()
{
#ifdef Q_OS_WIN
    return std::make_unique<ScriptRunner>();
#else
    // PowerShell scripts are run only on Windows, so callers must expect null here.
    return nullptr;
#endif
}
