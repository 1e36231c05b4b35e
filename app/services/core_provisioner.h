#pragma once

#include <chrono>
#include <optional>

#include <QString>
#include <QCoro/QCoroTask>

#include "platform/core_platform.h"
#include "services/downloader.h"
#include "services/service_settings.h"

// The durations of provisioning. Tests scale them down.
struct CoreProvisionerTimings {
    std::chrono::milliseconds orphanPause{400};      // after ending stray cores
    std::chrono::milliseconds deleteRetryStep{200};  // waits 1x, 2x, 3x, 4x this between deletion attempts
    std::chrono::milliseconds downloadLimit{180000}; // the whole release download, body included
};

// The core's files: the working directory, the installed executable (downloaded from the
// release, checked against its digest, unpacked and installed under the versioned name on
// first use), and the stray cores that may hold them.
class CoreProvisioner {
public:
    CoreProvisioner(CorePlatform platform, const ServiceSettings &settings, CoreProvisionerTimings timings = {});

    // The working directory, created when missing.
    QCoro::Task<QString> workDir();
    // The configuration file the core runs with (nothing is created).
    QString configFile() const;
    // Replaces the configuration file in one step; completes with its path.
    QCoro::Task<QString> writeConfig(QString content);
    QCoro::Task<QString> binaryFile();
    // The executable to run: the configured one, the installed one, or a fresh download.
    QCoro::Task<QString> ensureBinary();
    QCoro::Task<QString> downloadSingBox(QString target);
    QCoro::Task<std::optional<QString>> findExe(QString directory);
    QCoro::Task<void> tryDelete(QString path);
    // Ends cores left running by an earlier client; never fails.
    QCoro::Task<void> killOrphanCores();

    // The release download location in effect (the test override, or the release host).
    QString releaseUrl() const;

    static constexpr qint64 kMinimumExecutableSize = 1048576;  // a file of this size or less counts as missing

private:
    CorePlatform m_platform;
    ServiceSettings m_settings;
    CoreProvisionerTimings m_timings;
    Downloader m_downloader;
};
