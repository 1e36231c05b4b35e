#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QString>
#include <QCoro/QCoroTask>

#include "services/service_settings.h"

class UrlLauncher;

// The newest published build of the Windows client, as the version endpoint describes it.
struct AppUpdateInfo {
    QString version;
    std::int64_t build = 0;
    QString url;
    QString notes;
    bool available = false;  // build > currentBuild
};

// The update check: asks the service for the newest build; offers nothing by itself.
class UpdateService {
public:
    static constexpr std::int64_t currentBuild = VELMORA_BUILD_NUMBER;
    static constexpr std::chrono::milliseconds kCheckLimit{6000};

    UpdateService(const ServiceSettings &settings, std::shared_ptr<UrlLauncher> launcher,
                  std::chrono::milliseconds checkLimit = kCheckLimit);

    // The version URL: HTTPS on the service host, "/v1/app/version" (or the test-only
    // override).
    QString versionUrl() const;
    // HTTPS on the service host, "/downloads/VelmoraVpnSetup.exe".
    QString defaultDownloadUrl() const;

    // Completes with the newest build, or none on any failure (never fails).
    QCoro::Task<std::optional<AppUpdateInfo>> check();
    // Opens the download in the browser; completes with the launcher's answer.
    QCoro::Task<bool> openDownload(QString url);

    // The answer's rules, on their own: none when the body is not a JSON object or a
    // member has a wrong type.
    std::optional<AppUpdateInfo> parseAnswer(const QByteArray &body) const;

private:
    ServiceSettings m_settings;
    std::shared_ptr<UrlLauncher> m_launcher;
    std::chrono::milliseconds m_checkLimit;
};
