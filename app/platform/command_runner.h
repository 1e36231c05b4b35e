#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

// What one run of an external program gave.
struct CommandResult {
    int exitCode = 0;  // a crash counts as -1
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs external programs (PowerShell, taskkill, tar) without a shell: the program and each
// argument are passed as they are. Tests replace it where the program cannot run here.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Completes when the program has ended. Throws PlatformError with the process-start
    // error when the program cannot be started.
    virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments) = 0;

    // The same, waiting at most `limit`: none when the program still runs then. It is left
    // running, not killed, and what it writes from then on is dropped. This default waits
    // for run() without a limit, which suits runners whose programs answer at once.
    virtual QCoro::Task<std::optional<CommandResult>> runWithin(QString program, QStringList arguments,
                                                                std::chrono::milliseconds limit)
    {
        (void)limit;
        co_return co_await run(std::move(program), std::move(arguments));
    }
};

std::shared_ptr<CommandRunner> makeProcessCommandRunner();
