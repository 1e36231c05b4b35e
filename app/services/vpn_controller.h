#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QCoro/QCoroTask>

#include "models/vpn_profile.h"
#include "services/net_probe.h"
#include "services/service_settings.h"
#include "services/tunnel_engine.h"
#include "services/vpn_state.h"

class PreferencesStore;
class QTimer;

// The controller's schedule and clock. The defaults are the product's; tests scale the
// durations down and set the clock.
struct VpnControllerTiming {
    std::chrono::milliseconds sessionTick{1000};    // session time refresh
    std::chrono::milliseconds settleDelay{2000};    // from a successful start to the first probe
    std::chrono::milliseconds probeInterval{8000};  // between probes
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };  // wall clock
};

// The single owner of the client's VPN state: the stored profiles and the active one,
// the connection status with its message, the session time and the latency probe.
// Notifies with changed() after each change, once the change is stored.
class VpnController : public QObject {
    Q_OBJECT
    Q_PROPERTY(VpnState::VpnStatus status READ status NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY changed)
    Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY changed)
    Q_PROPERTY(VpnState::ProtoReach reach READ reach NOTIFY changed)
    Q_PROPERTY(QVariant pingMs READ pingMsValue NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(QString pingLabel READ pingLabel NOTIFY changed)
    Q_PROPERTY(QString protoStatusLabel READ protoStatusLabel NOTIFY changed)
    Q_PROPERTY(bool hasActiveProfile READ hasActiveProfile NOTIFY changed)
    Q_PROPERTY(QString activeProfileName READ activeProfileName NOTIFY changed)
    Q_PROPERTY(QString activeProtocolLabel READ activeProtocolLabel NOTIFY changed)
    Q_PROPERTY(int profileCount READ profileCount NOTIFY changed)

public:
    static constexpr int kServicePort = 5678;  // port of the service's own nodes

    // The preferences store must outlive the controller.
    VpnController(std::unique_ptr<TunnelEngine> engine, PreferencesStore &store, ServiceSettings settings,
                  std::unique_ptr<LatencyProbe> probe, VpnControllerTiming timing = {},
                  QObject *parent = nullptr);
    ~VpnController() override;

    // State.
    TunnelEngine &engine() { return *m_engine; }
    VpnStatus status() const { return m_status; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    const std::optional<VpnProfile> &activeProfile() const { return m_activeProfile; }
    const std::vector<VpnProfile> &profiles() const { return m_profiles; }
    std::chrono::milliseconds elapsed() const { return m_elapsed; }
    const std::optional<QDateTime> &connectedAt() const { return m_connectedAt; }
    ProtoReach reach() const { return m_reach; }
    std::optional<int> pingMs() const { return m_pingMs; }
    bool probing() const { return m_probing; }
    const std::optional<QString> &accountLink() const { return m_accountLink; }
    bool hasSessionTimer() const { return m_sessionTimer != nullptr; }
    bool hasProbeTimer() const { return m_probeTimer != nullptr; }

    // Profiles and the account's link.
    QCoro::Task<void> load();
    // Completes with none on success, or with the message to show.
    QCoro::Task<std::optional<QString>> importUri(QString text);
    QCoro::Task<void> syncAccountVpnLink(std::optional<QString> link, bool ready,
                                         std::optional<QString> inactiveReason = std::nullopt);
    // The engine's report that the core ended by itself.
    void onTunnelExit(int exitCode, std::optional<QString> log);

    // Connection.
    QCoro::Task<void> toggle();
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> refreshProbe();

    // Texts of the home screen.
    QString pingLabel() const { return pingLabelFor(m_probing, m_pingMs); }
    QString protoStatusLabel() const { return protoStatusLabelFor(m_status, m_probing, m_pingMs, m_reach); }
    static QString pingLabelFor(bool probing, std::optional<int> pingMs);
    static QString protoStatusLabelFor(VpnStatus status, bool probing, std::optional<int> pingMs, ProtoReach reach);

    // Property forms for the screens.
    QString statusMessageText() const { return m_statusMessage.value_or(QString()); }
    qint64 elapsedMs() const { return m_elapsed.count(); }
    QVariant pingMsValue() const { return m_pingMs ? QVariant(*m_pingMs) : QVariant(); }
    bool hasActiveProfile() const { return m_activeProfile.has_value(); }
    QString activeProfileName() const { return m_activeProfile ? m_activeProfile->name() : QString(); }
    QString activeProtocolLabel() const { return m_activeProfile ? m_activeProfile->protocolLabel() : QString(); }
    int profileCount() const { return static_cast<int>(m_profiles.size()); }

signals:
    void changed();

private:
    void persist();
    void upgradeLegacyShareLinks();
    void keepUnreadableProfiles(const QString &text);
    void ensureProbeLoop();
    void startProbeLoop();
    void stopProbeLoop();
    void stopSessionTimer();
    void resetProbeFields();
    void notify() { emit changed(); }
    bool isServiceNodeHost(const QString &host) const;

    std::unique_ptr<TunnelEngine> m_engine;
    PreferencesStore &m_store;
    ServiceSettings m_settings;
    std::unique_ptr<LatencyProbe> m_probe;
    VpnControllerTiming m_timing;

    VpnStatus m_status = VpnStatus::disconnected;
    std::optional<VpnProfile> m_activeProfile;
    std::optional<QString> m_statusMessage;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<VpnProfile> m_profiles;
    ProtoReach m_reach = ProtoReach::idle;
    std::optional<int> m_pingMs;
    bool m_probing = false;
    // Counts connects and disconnects: a wait that began in an earlier session (the settle
    // delay, a probe) changes nothing when it ends, even while the status still reads
    // `connected` because the engine has not stopped yet.
    quint64 m_session = 0;
    std::unique_ptr<QTimer> m_sessionTimer;
    std::unique_ptr<QTimer> m_probeTimer;
    std::optional<QDateTime> m_connectedAt;
    std::optional<QString> m_accountLink;
};
