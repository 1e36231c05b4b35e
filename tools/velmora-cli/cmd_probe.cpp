/*
 * Runs one latency probe against a VPN node and prints the result as a JSON object. The probe is
 * built on each call from the current service settings and the system name resolver, and it is
 * released when the coroutine ends.
 */
#include <nlohmann/json.hpp>

#include <QMetaEnum>

#include "assembly.h"
#include "cli.h"
#include "platform/name_resolver.h"
#include "services/net_probe.h"
#include "services/service_settings.h"

namespace {

QCoro::Task<int> runProbe(QStringList args)
{
    if (args.size() > 1) {
        cliErr(QStringLiteral("Usage: velmora-cli probe [HOST]\n"));
        co_return 2;
    }
    // If HOST is not given, the optional stays empty and is passed unchanged to
    // probeWhileConnected.
    std::optional<QString> host;
    if (!args.isEmpty())
        host = args.first();

    const ServiceSettings settings = ServiceSettings::current();
    const std::unique_ptr<NetProbe> probe = makeNetProbe(settings, makeSystemNameResolver());
    // The coroutine suspends here. The result is delivered inside the event loop that main starts.
    const ProbeResult result = co_await probe->probeWhileConnected(host);

    nlohmann::ordered_json out;
    // The reach value is printed as its enumerator name, looked up through QMetaEnum, not as a
    // number.
    out["reach"] = QMetaEnum::fromType<ProtoReach>().valueToKey(static_cast<int>(result.reach));
    // A missing ping is written as null, so the object always has all three keys.
    if (result.pingMs)
        out["pingMs"] = *result.pingMs;
    else
        out["pingMs"] = nullptr;
    out["method"] = result.method.toStdString();
    cliOut(QString::fromStdString(out.dump(2)) + QLatin1Char('\n'));
    co_return 0;
}

const CliCommandRegistration registration({
    QStringLiteral("probe"),
    QStringLiteral("probe [HOST]"),
    QStringLiteral("Measures the latency of a VPN node as the client does while connected:\n"
                   "TCP connects to port 443, then PowerShell (Windows), then HTTP GET /health\n"
                   "on port 80 with the service host as Host header. HOST is a name or an IP\n"
                   "address; without it the service's pinned node address is probed. Prints\n"
                   "{\"reach\", \"pingMs\", \"method\"} as JSON; pingMs is null when no method\n"
                   "measured a value (method \"connected\")."),
    runProbe,
});

} // namespace
