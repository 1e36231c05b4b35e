#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "platform/command_runner.h"

// A file that this process wrote and still holds open: while the object lives, other
// processes may read the file but not change, rename or delete it (on Windows; other
// systems have no such share modes and only keep the descriptor open).
class HeldFile {
public:
    virtual ~HeldFile() = default;
};

// Creates `path` with `content` and holds it as above. A file of that name that exists
// already is never replaced: that is an error, like a file that cannot be written or one
// whose content under the hold is not what was written (PlatformError).
std::unique_ptr<HeldFile> writeHeldFile(const QString &path, const QByteArray &content);

// Runs helper scripts: writes the script under a hold and runs a program on it through a
// CommandRunner (by default the process runner).
class ScriptRunner {
public:
    explicit ScriptRunner(std::shared_ptr<CommandRunner> commands = makeProcessCommandRunner());
    virtual ~ScriptRunner() = default;

    virtual std::unique_ptr<HeldFile> writeHeld(const QString &path, const QByteArray &content)
    {
        return writeHeldFile(path, content);
    }

    // Runs `program` with `arguments` and waits at most `wait` for it to end. Completes
    // with its exit code (a crash counts as -1); none when it cannot start or is still
    // running at the end of the wait (it is then left running, not killed).
    QCoro::Task<std::optional<int>> run(QString program, QStringList arguments, std::chrono::milliseconds wait);

private:
    std::shared_ptr<CommandRunner> m_commands;
};

// The runner for PowerShell scripts on this system, or null where there is no PowerShell
// to use (every system but Windows).
std::unique_ptr<ScriptRunner> makePowerShellRunner();
