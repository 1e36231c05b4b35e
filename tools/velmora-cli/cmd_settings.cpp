/*
 * Loads the service settings and prints each field as a JSON string in a fixed key order. It also
 * prints the path of the source file, or null.
 */
#include <nlohmann/json.hpp>

#include "cli.h"
#include "services/service_settings.h"

namespace {

// Arguments are ignored, so extra words after "settings" do not cause a usage error.
QCoro::Task<int> runSettings(QStringList)
{
    const ServiceSettings s = ServiceSettings::load();
    nlohmann::ordered_json out;
    // put writes one QString field as UTF-8 under the given key, writing into out by reference.
    const auto put = [&](const char *key, const QString &value) { out[key] = value.toStdString(); };
    // An empty sourceFile is printed as null, not as an empty string.
    if (s.sourceFile.isEmpty())
        out["file"] = nullptr;
    else
        out["file"] = s.sourceFile.toStdString();
    put("service_host", s.serviceHost);
    put("service_www_host", s.serviceWwwHost);
    put("pinned_node_address", s.pinnedNodeAddress);
    put("legacy_node_address", s.legacyNodeAddress);
    put("decoy_server_name", s.decoyServerName);
    // A secret: say only whether it is set.
    out["obfs_password"] = s.obfsPassword.isEmpty() ? "(not set)" : "(set)";
    put("dns_resolver", s.dnsResolver);
    put("core_release_host", s.coreReleaseHost);
    put("core_archive_sha256", s.coreArchiveSha256);
    put("telegram_bot_url", s.telegramBotUrl);
    put("core_executable", s.coreExecutable);
    cliOut(QString::fromStdString(out.dump(2)) + QLatin1Char('\n'));
    co_return 0;
}

const CliCommandRegistration registration({
    QStringLiteral("settings"),
    QStringLiteral("settings"),
    QStringLiteral("Prints the service settings in effect and the file they came from\n"
                   "(secrets are not printed)."),
    runSettings,
});

} // namespace
