#pragma once

#include <optional>
#include <stdexcept>

#include <QString>

// The service settings: where the service, its nodes and the core's releases live.
// They come from a JSON settings file; non-secret defaults are compiled in.
struct ServiceSettings {
    QString serviceHost;        // service_host
    QString serviceWwwHost;     // service_www_host
    QString pinnedNodeAddress;  // pinned_node_address
    QString legacyNodeAddress;  // legacy_node_address
    QString decoyServerName;    // decoy_server_name
    QString obfsPassword;       // obfs_password (secret: never compiled in)
    QString dnsResolver;        // dns_resolver
    QString coreReleaseHost;    // core_release_host
    QString coreArchiveSha256;  // core_archive_sha256
    QString telegramBotUrl;     // telegram_bot_url
    QString coreExecutable;     // core_executable: an installed core to run instead of a download

    // Test-only overrides, for the local stand-in service. Never set in production.
    std::optional<int> testApiPort;  // test_api_port: port of the plain-HTTP account API
    QString testCaFile;              // test_ca_file: extra trusted CA certificate (PEM)
    QString testCoreReleaseUrl;      // test_core_release_url: full URL of the core archive
    QString testVersionUrl;          // test_version_url: full URL of the version endpoint
    bool testSkipRightsCheck = false;  // test_skip_rights_check: the stand-in core needs no rights

    // Where the file was read from, empty when only the compiled defaults apply.
    QString sourceFile;

    // The compiled defaults alone.
    static ServiceSettings defaults();

    // Reads a settings file over the compiled defaults. Throws SettingsError naming the
    // file (and the key) when the file cannot be read, is not a JSON object, or a key
    // has the wrong type.
    static ServiceSettings fromFile(const QString &path);

    // The settings file in effect: $VELMORA_SETTINGS, else "velmora-settings.json" beside
    // the executable, else in the per-user config directory; the compiled defaults when
    // none exists. A file named by the variable that does not exist is an error.
    static ServiceSettings load();

    // The settings of this process, loaded once on first use; tests may replace them.
    static const ServiceSettings &current();
    static void setCurrent(const ServiceSettings &settings);
};

class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString &message) : std::runtime_error(message.toStdString()) {}
};
