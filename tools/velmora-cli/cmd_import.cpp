/*
 * Reads share links, a subscription body or a configuration from a file or standard input and
 * parses it with VpnProfile::fromImport. It then prints one JSON object per profile, with keys in
 * a fixed insertion order. The command adds itself to the registry through a static object, so
 * main can find it by the name "import".
 */
#include <nlohmann/json.hpp>

#include "cli.h"
#include "models/vpn_profile.h"

namespace {

QCoro::Task<int> runImport(QStringList args)
{
    if (args.size() > 1) {
        cliErr(QStringLiteral("Usage: velmora-cli import [FILE|-]\n"));
        co_return 2;
    }
    // With no argument, "-" is passed, and cliReadInput reads "-" as standard input.
    const QString text = cliReadInput(args.isEmpty() ? QStringLiteral("-") : args.first());
    const std::vector<VpnProfile> profiles = VpnProfile::fromImport(text);  // FormatError: exit 1

    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const VpnProfile &p : profiles) {
        nlohmann::ordered_json item;
        item["id"] = p.id().toStdString();
        item["name"] = p.name().toStdString();
        item["uri"] = p.uri().toStdString();
        item["protocol"] = protocolValueName(p.protocol()).toStdString();
        item["protocolLabel"] = p.protocolLabel().toStdString();
        // A missing host or port is written as JSON null rather than left out, so every item has
        // the same seven keys.
        if (const auto host = p.endpointHost())
            item["endpointHost"] = host->toStdString();
        else
            item["endpointHost"] = nullptr;
        if (const auto port = p.endpointPort())
            item["endpointPort"] = *port;
        else
            item["endpointPort"] = nullptr;
        out.push_back(std::move(item));
    }
    // Output is indented by two spaces. The replace handler puts a replacement character in place
    // of invalid UTF-8 instead of letting dump throw.
    cliOut(QString::fromStdString(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
           + QLatin1Char('\n'));
    co_return 0;
}

const CliCommandRegistration registration({
    QStringLiteral("import"),
    QStringLiteral("import [FILE|-]"),
    QStringLiteral("Imports share links, a subscription body, a WireGuard configuration or a\n"
                   "sing-box JSON outbound from FILE (standard input for \"-\" or no FILE) and\n"
                   "prints the recognised profiles as a JSON array: id, name, uri, protocol,\n"
                   "protocolLabel, endpointHost, endpointPort (null when absent). Exit code 1,\n"
                   "with the reason on standard error, when the text cannot be decoded."),
    runImport,
});

} // namespace
