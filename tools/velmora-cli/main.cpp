/*
 * Holds the command registry and the stdout, stderr and input helpers that the command files
 * share, plus the entry point. main handles help and unknown names right away. Otherwise it starts
 * the chosen command as a coroutine inside the Qt event loop. runCommand records the exit code and
 * stops the loop, and main returns that code.
 */
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "cli.h"
#include "models/errors.h"

std::vector<CliCommand> &cliCommands()
{
    // The vector is built on the first call, so callers that run during static initialisation do
    // not depend on the order in which files are initialised.
    static std::vector<CliCommand> commands;
    return commands;
}

void cliOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushing after each write keeps output in call order when stdout and stderr share a
    // terminal.
    std::fflush(stdout);
}

void cliErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString cliReadInput(const QString &source)
{
    QFile file;
    bool opened = false;
    if (source == QLatin1String("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(source);
        opened = file.open(QIODevice::ReadOnly);
    }
    // A failed open throws PlatformError. runCommand reports it on standard error and sets exit
    // code 1.
    if (!opened)
        throw PlatformError(QStringLiteral("Cannot read %1: %2").arg(source, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

namespace {

QString helpText()
{
    auto commands = cliCommands();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand &a, const CliCommand &b) { return a.name < b.name; });
    QString text = QStringLiteral(
        "Usage: velmora-cli COMMAND [ARGS]\n"
        "\n"
        "Velmora VPN on the command line: the same library as the desktop client.\n"
        "Service settings come from $VELMORA_SETTINGS (see README).\n"
        "\n"
        "Commands:\n");
    for (const CliCommand &c : commands) {
        text += QStringLiteral("  velmora-cli %1\n").arg(c.usage);
        for (const QString &line : c.summary.split(QLatin1Char('\n')))
            text += QStringLiteral("      %1\n").arg(line);
    }
    text += QStringLiteral("  velmora-cli --help\n      Shows this text.\n");
    return text;
}

QCoro::Task<void> runCommand(const CliCommand &command, QStringList args, int &exitCode)
{
    try {
        // Any std::exception from the command becomes a one-line message on standard error and
        // exit code 1.
        exitCode = co_await command.run(std::move(args));
    } catch (const std::exception &e) {
        cliErr(userFacingError(e) + QLatin1Char('\n'));
        exitCode = 1;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help")
        || args.first() == QLatin1String("-h") || args.first() == QLatin1String("help")) {
        cliOut(helpText());
        // With no arguments, help is printed but the exit code is 2, a usage error. An explicit
        // help request exits with 0.
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    const auto &commands = cliCommands();
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const CliCommand &c) { return c.name == name; });
    if (it == commands.end()) {
        cliErr(QStringLiteral("Unknown command \"%1\". See velmora-cli --help.\n").arg(name));
        return 2;
    }
    if (args.contains(QLatin1String("--help"))) {
        cliOut(QStringLiteral("Usage: velmora-cli %1\n%2\n").arg(it->usage, it->summary));
        return 0;
    }

    int exitCode = 0;
    QCoro::Task<void> task;
    // The zero-delay timer starts the command only after app.exec() has started the event loop,
    // which its co_await steps need. The lambda captures locals by reference, and they live until
    // main returns.
    QTimer::singleShot(0, &app, [&] { task = runCommand(*it, args, exitCode); });
    app.exec();
    return exitCode;
}
