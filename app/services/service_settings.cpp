/*
 * Builds the process's ServiceSettings: the compiled defaults, overlaid with the keys of one JSON
 * settings file found through an environment variable or two fixed places, and kept in a lazily
 * filled static slot that tests may replace.
 */
#include "services/service_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcSettings, "velmora.settings")

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kFileName = "velmora-settings.json";

// Pairs a JSON key with the member it fills, so every plain text setting is read by the same loop
// in fromFile.
struct TextKey {
    const char *key;
    QString ServiceSettings::*field;
};

const TextKey kTextKeys[] = {
    {"service_host", &ServiceSettings::serviceHost},
    {"service_www_host", &ServiceSettings::serviceWwwHost},
    {"pinned_node_address", &ServiceSettings::pinnedNodeAddress},
    {"legacy_node_address", &ServiceSettings::legacyNodeAddress},
    {"decoy_server_name", &ServiceSettings::decoyServerName},
    {"obfs_password", &ServiceSettings::obfsPassword},
    {"dns_resolver", &ServiceSettings::dnsResolver},
    {"core_release_host", &ServiceSettings::coreReleaseHost},
    {"core_archive_sha256", &ServiceSettings::coreArchiveSha256},
    {"telegram_bot_url", &ServiceSettings::telegramBotUrl},
    {"core_executable", &ServiceSettings::coreExecutable},
    {"test_ca_file", &ServiceSettings::testCaFile},
    {"test_core_release_url", &ServiceSettings::testCoreReleaseUrl},
    {"test_version_url", &ServiceSettings::testVersionUrl},
};

// A function-local static, created on first use; it stays empty until current() loads settings or
// setCurrent() stores them.
std::optional<ServiceSettings> &currentSlot()
{
    static std::optional<ServiceSettings> settings;
    return settings;
}

} // namespace

ServiceSettings ServiceSettings::defaults()
{
    // obfsPassword and the test-only fields get no compiled value and stay empty, unset or false.
    ServiceSettings s;
    s.serviceHost = QStringLiteral(VELMORA_DEFAULT_SERVICE_HOST);
    s.serviceWwwHost = QStringLiteral(VELMORA_DEFAULT_SERVICE_WWW_HOST);
    s.pinnedNodeAddress = QStringLiteral(VELMORA_DEFAULT_PINNED_NODE_ADDRESS);
    s.legacyNodeAddress = QStringLiteral(VELMORA_DEFAULT_LEGACY_NODE_ADDRESS);
    s.decoyServerName = QStringLiteral(VELMORA_DEFAULT_DECOY_SERVER_NAME);
    s.dnsResolver = QStringLiteral(VELMORA_DEFAULT_DNS_RESOLVER);
    s.coreReleaseHost = QStringLiteral(VELMORA_DEFAULT_CORE_RELEASE_HOST);
    s.coreArchiveSha256 = QStringLiteral(VELMORA_DEFAULT_CORE_ARCHIVE_SHA256);
    s.telegramBotUrl = QStringLiteral(VELMORA_DEFAULT_TELEGRAM_BOT_URL);
    return s;
}

ServiceSettings ServiceSettings::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError(QStringLiteral("Settings file %1 cannot be read: %2")
                                .arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();

    // Parsing without exceptions marks bad input as discarded, so invalid JSON is reported as a
    // SettingsError naming the file instead of a library exception.
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded())
        throw SettingsError(QStringLiteral("Settings file %1 is not valid JSON").arg(path));
    if (!doc.is_object())
        throw SettingsError(QStringLiteral("Settings file %1 must hold a JSON object").arg(path));

    // Keys absent from the file keep their compiled defaults.
    ServiceSettings s = defaults();
    s.sourceFile = path;
    for (const auto &[key, value] : doc.items()) {
        // Builds, but does not throw, the error for a key with the wrong type; each caller throws
        // it.
        const auto wrongType = [&](const char *expected) {
            return SettingsError(QStringLiteral("Settings file %1: key \"%2\" must be %3")
                                     .arg(path, QString::fromStdString(key),
                                          QString::fromLatin1(expected)));
        };
        bool known = false;
        for (const TextKey &k : kTextKeys) {
            if (key == k.key) {
                if (!value.is_string())
                    throw wrongType("a string");
                // An empty string is accepted and replaces the default with empty text.
                s.*(k.field) = QString::fromStdString(value.get<std::string>());
                known = true;
                break;
            }
        }
        if (known)
            continue;
        if (key == "test_api_port") {
            // Only a JSON integer counts, so 8080.0 or "8080" is rejected, as is 0 or 70000.
            if (!value.is_number_integer() || value.get<long long>() < 1
                || value.get<long long>() > 65535)
                throw wrongType("an integer port from 1 to 65535");
            s.testApiPort = static_cast<int>(value.get<long long>());
            continue;
        }
        if (key == "test_skip_rights_check") {
            if (!value.is_boolean())
                throw wrongType("true or false");
            s.testSkipRightsCheck = value.get<bool>();
            continue;
        }
        // An unknown key is only logged, so a file with extra keys still loads.
        qCWarning(lcSettings, "Settings file %s: unknown key \"%s\" ignored",
                  qUtf8Printable(path), key.c_str());
    }
    return s;
}

ServiceSettings ServiceSettings::load()
{
    // A set variable wins outright: a file it names that cannot be read throws instead of falling
    // back to the other places.
    const QString fromEnv = qEnvironmentVariable("VELMORA_SETTINGS");
    if (!fromEnv.isEmpty())
        return fromFile(fromEnv);

    QStringList candidates;
    // The executable's directory is looked up only when an application object exists; the per-user
    // config directory is tried second.
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kFileName));
    const QString configDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configDir.isEmpty())
        candidates << QDir(configDir).filePath(QStringLiteral("VelmoraVPN/") + QLatin1String(kFileName));

    for (const QString &candidate : candidates) {
        // The first existing candidate is read; an error in it propagates rather than moving on to
        // the next one.
        if (QFileInfo::exists(candidate))
            return fromFile(candidate);
    }
    return defaults();
}

const ServiceSettings &ServiceSettings::current()
{
    auto &slot = currentSlot();
    // If load() throws, the slot stays empty and the next call tries again.
    if (!slot)
        slot = load();
    return *slot;
}

void ServiceSettings::setCurrent(const ServiceSettings &settings) { currentSlot() = settings; }
