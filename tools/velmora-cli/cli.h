#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

// A sub-command of velmora-cli. Commands register themselves with a static
// CliCommandRegistration in their own source file.
struct CliCommand {
    QString name;
    QString usage;    // e.g. "import [FILE|-]"
    QString summary;  // one paragraph for --help
    // Runs on the event loop with the arguments after the command name; gives the
    // process exit code.
    std::function<QCoro::Task<int>(QStringList)> run;
};

std::vector<CliCommand> &cliCommands();

struct CliCommandRegistration {
    explicit CliCommandRegistration(CliCommand command)
    {
        cliCommands().push_back(std::move(command));
    }
};

// Standard output and error as UTF-8 text.
void cliOut(const QString &text);
void cliErr(const QString &text);

// Reads a whole file, or standard input for "-". Throws PlatformError on failure.
QString cliReadInput(const QString &source);
