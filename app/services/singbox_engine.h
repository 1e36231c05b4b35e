#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/core_platform.h"
#include "services/core_provisioner.h"
#include "services/singbox_config.h"
#include "services/tunnel_engine.h"

// The durations the engine waits for. Tests scale them down.
struct SingBoxTimings {
    std::chrono::milliseconds startupWatch{1200};  // an exit within this time is a failed start
    std::chrono::milliseconds stopGrace{3000};     // termination request, then forced kill
};

// Supervises the core process: writes the configuration, starts the core from the
// executable its provisioner gives, watches it and takes it down.
class SingBoxEngine final : public TunnelEngine {
    Q_OBJECT

public:
    SingBoxEngine(std::shared_ptr<CoreProvisioner> provisioner, std::shared_ptr<AdminRightsCheck> admin,
                  SingBoxConfig config, SingBoxTimings timings = {});
    ~SingBoxEngine() override;

    QCoro::Task<void> start(VpnProfile profile) override;
    QCoro::Task<void> stop() override;
    std::optional<QString> logTail() const override { return m_logTail; }
    QCoro::Task<bool> hasAdminRights();
    bool isRunning() const { return !m_runningProcess.isNull(); }
    std::optional<QString> configFile() const { return m_configFile; }
    CoreProvisioner &provisioner() { return *m_provisioner; }

    static constexpr int kLogTailLimit = 8000;
    static constexpr int kLogTailKeep = 4000;

signals:
    // Every chunk of the running core's output as it arrives (the command line streams it).
    void output(QProcess::ProcessChannel channel, const QByteArray &chunk);

private:
    void collect(const QByteArray &chunk);
    void releaseEndedProcesses();

    std::shared_ptr<CoreProvisioner> m_provisioner;
    std::shared_ptr<AdminRightsCheck> m_admin;
    SingBoxConfig m_config;
    SingBoxTimings m_timings;

    QPointer<QProcess> m_runningProcess;
    std::vector<QProcess *> m_processes;  // every core process not yet released, owned
    QPointer<QProcess> m_collectingFrom;  // the process of the latest start, whose output is collected
    std::optional<QString> m_logTail;
    QString m_buffer;
    std::optional<QString> m_configFile;
};
