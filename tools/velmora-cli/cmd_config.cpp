/*
 * Implements "config LINK|-": imports profiles from the argument or from standard input, builds
 * the core's TUN configuration for the first profile with the system name resolver and the current
 * service settings, and prints it. A wrong argument count exits with 2; no importable profile or
 * an unsupported protocol exits with 1 and a message.
 */
#include "cli.h"
#include "models/vpn_profile.h"
#include "platform/name_resolver.h"
#include "services/singbox_config.h"

namespace {

QCoro::Task<int> runConfig(QStringList args)
{
    if (args.size() != 1) {
        cliErr(QStringLiteral("Usage: velmora-cli config LINK|-\n"));
        co_return 2;
    }
    // Only "-" reads standard input; any other argument is taken as the link text itself.
    const QString text = args.first() == QLatin1String("-") ? cliReadInput(args.first()) : args.first();
    const std::vector<VpnProfile> profiles = VpnProfile::fromImport(text);
    if (profiles.empty()) {
        cliErr(QStringLiteral("No profile could be imported from the input.\n"));
        co_return 1;
    }
    const SingBoxConfig builder(makeSystemNameResolver(), ServiceSettings::current());
    const std::optional<QString> document = co_await builder.buildTunConfig(profiles.front());
    if (!document) {
        cliErr(SingBoxConfig::unsupportedProtocolText() + QLatin1Char('\n'));
        co_return 1;
    }
    cliOut(*document);
    co_return 0;
}

const CliCommandRegistration registration({
    QStringLiteral("config"),
    QStringLiteral("config LINK|-"),
    QStringLiteral("Prints the core configuration document built for the first profile imported\n"
                   "from LINK (\"-\": standard input), exactly as it is written to config.json.\n"
                   "Exit code 1 with a message when no document can be built."),
    runConfig,
});

} // namespace
