#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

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

// Runs helper scripts: writes the script under a hold and runs a program on it.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;

    virtual std::unique_ptr<HeldFile> writeHeld(const QString &path, const QByteArray &content)
    {
        return writeHeldFile(path, content);
    }

    // Runs `program` with `arguments`, collecting its output, and waits at most `wait`
    // for it to end. Completes with its exit code; none when it cannot start, crashes,
    // or is still running at the end of the wait (it is then left running, not killed).
    virtual QCoro::Task<std::optional<int>> run(QString program, QStringList arguments,
                                                std::chrono::milliseconds wait);
};

// The runner for PowerShell scripts on this system, or null where there is no PowerShell
// to use (every system but Windows).
std::unique_ptr<ScriptRunner> makePowerShellRunner();
