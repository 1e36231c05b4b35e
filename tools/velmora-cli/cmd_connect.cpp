// velmora-cli connect: the headless client. Runs the whole start path of the desktop
// client in the foreground and streams the core's output until the core ends or the
// user asks to stop (Ctrl+C, SIGTERM).
#include <cstdio>

#include <QObject>
#include <QCoro/QCoroSignal>

#include "account_cli.h"
#include "assembly.h"
#include "cli.h"
#include "models/errors.h"
#include "models/vpn_profile.h"
#include "platform/core_platform.h"
#include "platform/name_resolver.h"
#include "platform/stop_signals.h"
#include "services/service_settings.h"
#include "services/singbox_engine.h"

namespace {

// How the foreground run ends: the core's exit or a stop request.
class RunEnd : public QObject {
    Q_OBJECT
signals:
    void ended();  // the core exited, or a stop was requested
};

void writeRaw(QProcess::ProcessChannel channel, const QByteArray &bytes)
{
    FILE *stream = channel == QProcess::StandardOutput ? stdout : stderr;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QCoro::Task<int> runConnect(QStringList args)
{
    if (args.size() != 1) {
        cliErr(QStringLiteral("Usage: velmora-cli connect LINK|-|--account\n"));
        co_return 2;
    }
    QString text;
    if (args.first() == QLatin1String("--account"))
        text = co_await accountVpnLinkForConnect();
    else
        text = args.first() == QLatin1String("-") ? cliReadInput(args.first()) : args.first();
    const std::vector<VpnProfile> profiles = VpnProfile::fromImport(text);
    if (profiles.empty()) {
        cliErr(QStringLiteral("No profile could be imported from the input.\n"));
        co_return 1;
    }

    RunEnd end;
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::requested, &end, &RunEnd::ended);

    const std::unique_ptr<SingBoxEngine> engineOwner = makeSingBoxEngine(ServiceSettings::current(), makeSystemNameResolver());
    SingBoxEngine &engine = *engineOwner;
    QObject::connect(&engine, &SingBoxEngine::output, &end, writeRaw);
    std::optional<int> exitCode;
    QObject::connect(&engine, &TunnelEngine::coreExited, &end, [&](int code) {
        exitCode = code;
        emit end.ended();
    });
    // A stop request during the start is taken up once the start has finished.
    bool stopRequested = false;
    QObject::connect(&end, &RunEnd::ended, &end, [&] { stopRequested = !exitCode; });

    cliErr(QStringLiteral("velmora-cli: connecting with \"%1\" (%2)\n").arg(profiles.front().name(),
                                                                         profiles.front().protocolLabel()));
    try {
        co_await engine.start(profiles.front());
    } catch (const std::exception &e) {
        cliErr(userFacingError(e) + QLatin1Char('\n'));
        co_return 1;
    }
    cliErr(QStringLiteral("velmora-cli: core running; Ctrl+C stops it\n"));

    if (!stopRequested && !exitCode)
        co_await qCoro(&end, &RunEnd::ended);
    if (exitCode) {
        cliErr(QStringLiteral("velmora-cli: core exited with code %1\n").arg(*exitCode));
        co_return *exitCode;
    }
    co_await engine.stop();
    cliErr(QStringLiteral("velmora-cli: stopped\n"));
    co_return 0;
}

const CliCommandRegistration registration({
    QStringLiteral("connect"),
    QStringLiteral("connect LINK|-|--account"),
    QStringLiteral("Connects in the foreground with the first profile imported from LINK (\"-\":\n"
                   "standard input; --account: the signed-in account's VPN link): administrator\n"
                   "check, configuration, core provisioning, core start. Streams the core's\n"
                   "output; Ctrl+C or SIGTERM stops the core cleanly (exit code 0). When the\n"
                   "core ends by itself, exits with the core's exit code; a failed start exits\n"
                   "with 1 and the message."),
    runConnect,
});

} // namespace

#include "cmd_connect.moc"
