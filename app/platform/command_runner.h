#pragma once

#include <memory>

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
};

std::shared_ptr<CommandRunner> makeProcessCommandRunner();
