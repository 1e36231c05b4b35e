#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/core_platform.h"
#include "services/singbox_config.h"
#include "services/tunnel_engine.h"

// The durations the engine waits for. Tests scale them down.
struct SingBoxTimings {
    std::chrono::milliseconds startupWatch{1200};  // an exit within this time is a failed start
    std::chrono::milliseconds stopGrace{3000};     // termination request, then forced kill
    std::chrono::milliseconds orphanPause{400};    // after ending stray cores
    std::chrono::milliseconds deleteRetryStep{200};  // waits 1x, 2x, 3x, 4x this between deletion attempts
    std::chrono::milliseconds downloadLimit{180000}; // the whole release download, body included
};

// Owns the core process: provisions the executable, writes the configuration, starts
// the core, watches it and takes it down.
class SingBoxEngine final : public TunnelEngine {
public:
    SingBoxEngine(CorePlatform platform, SingBoxConfig config, SingBoxTimings timings = {});
    ~SingBoxEngine() override;

    SingBoxEngine(const SingBoxEngine &) = delete;
    SingBoxEngine &operator=(const SingBoxEngine &) = delete;

    // Supervision.
    QCoro::Task<void> start(VpnProfile profile) override;
    QCoro::Task<void> stop() override;
    std::optional<QString> logTail() const override { return m_logTail; }
    QCoro::Task<bool> hasAdminRights();
    bool isRunning() const { return !m_runningProcess.isNull(); }
    std::optional<QString> configFile() const { return m_configFile; }

    // Every chunk of the core's output as it arrives (the command line streams it).
    std::function<void(QProcess::ProcessChannel, const QByteArray &)> onOutput;

    // Provisioning.
    QCoro::Task<QString> workDir();
    QCoro::Task<QString> binaryFile();
    QCoro::Task<QString> ensureBinary();
    QCoro::Task<QString> downloadSingBox(QString target);
    QCoro::Task<std::optional<QString>> findExe(QString directory);
    QCoro::Task<void> tryDelete(QString path);
    QCoro::Task<void> killOrphanCores();

    // The release download location in effect (the test override, or the release host).
    QString releaseUrl() const;

    static constexpr qint64 kMinimumExecutableSize = 1048576;  // a file of this size or less counts as missing
    static constexpr int kLogTailLimit = 8000;
    static constexpr int kLogTailKeep = 4000;

private:
    void collect(const QByteArray &chunk);
    void releaseEndedProcesses();

    CorePlatform m_platform;
    SingBoxConfig m_config;
    SingBoxTimings m_timings;
    QNetworkAccessManager m_network;

    QPointer<QProcess> m_runningProcess;
    std::vector<QProcess *> m_processes;  // every core process not yet released, owned
    QPointer<QProcess> m_collectingFrom;  // the process of the latest start, whose output is collected
    std::optional<QString> m_logTail;
    QString m_buffer;
    std::optional<QString> m_configFile;
};

// The engine of this platform, with the system's name resolver and the real durations.
std::unique_ptr<SingBoxEngine> makeSingBoxEngine(const ServiceSettings &settings);
