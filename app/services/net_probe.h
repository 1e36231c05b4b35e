#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QCoro/QCoroTask>

#include "services/vpn_state.h"

#include "platform/script_runner.h"

class NameResolver;
struct ServiceSettings;

// One latency sample in milliseconds, or none.
using ProbeSample = std::optional<int>;

// The outcome of one probe.
struct ProbeResult {
    ProtoReach reach = ProtoReach::online;
    std::optional<int> pingMs;  // none when no method gave a value
    QString method;             // "TCP", "PS", "HTTP", or "connected" when none did

    bool operator==(const ProbeResult &) const = default;
};

// What the controller needs of a probe (tests give their own).
class LatencyProbe {
public:
    virtual ~LatencyProbe() = default;
    // Measures the node `host` (none or empty: the service's pinned node). Never fails.
    virtual QCoro::Task<ProbeResult> probeWhileConnected(std::optional<QString> host) = 0;
};

// Where and how long the probe measures. The defaults are the product's; tests point the
// ports at loopback listeners and shorten the limits.
struct NetProbeOptions {
    QString pinnedNodeAddress;  // probed when the host is none, empty or does not resolve
    QString serviceHost;        // sent as Host header to the node's /health
    quint16 tcpPort = 443;
    quint16 httpPort = 80;
    std::chrono::milliseconds resolveTimeout{3000};
    std::chrono::milliseconds connectTimeout{3000};  // TCP connect, HTTP connect, HTTP answer
    std::chrono::milliseconds powerShellWait{6000};
    QString powerShellProgram = QStringLiteral("powershell");
    QString tempDir;  // empty: the system's temporary directory
    // Monotonic stopwatch reading in microseconds; empty: the system's steady clock.
    std::function<qint64()> monotonicMicros;

    static NetProbeOptions fromSettings(const ServiceSettings &settings);
};

// Measures how long it takes to reach the VPN node: a TCP connect to its port 443, the
// same through PowerShell (Windows only), then an HTTP GET of its /health; the first
// method that gives a value decides. Every failure becomes an absent sample.
class NetProbe final : public LatencyProbe {
public:
    static constexpr int kMinMs = 5;
    static constexpr int kMaxMs = 60000;
    static constexpr int kEarlyStopMs = 30;

    // `powerShell` may be null: the PowerShell method then gives no value.
    NetProbe(NetProbeOptions options, std::shared_ptr<NameResolver> resolver,
             std::unique_ptr<ScriptRunner> powerShell);
    ~NetProbe() override;

    QCoro::Task<ProbeResult> probeWhileConnected(std::optional<QString> host) override;

    QCoro::Task<QString> resolveNodeIp(std::optional<QString> host);
    QCoro::Task<ProbeSample> tcpConnectMs(QString address);
    QCoro::Task<ProbeSample> windowsTcpMs(QString address);
    QCoro::Task<ProbeSample> httpHealthMs(QString address);

    // One warm-up run, then up to n counted runs; the smallest value, stopping early once
    // it is 30 ms or less.
    // `sample` must outlive the returned task.
    using Sampler = std::function<QCoro::Task<ProbeSample>()>;
    static QCoro::Task<ProbeSample> minSamples(const Sampler &sample, int n = 3);

    // A value counts only from 5 to 60000 ms inclusive.
    static ProbeSample inRange(qint64 ms);
    // A connect time in microseconds as a sample: whole milliseconds, where a connect
    // under one millisecond counts as 5 ms.
    static ProbeSample connectSample(qint64 micros);
    // The PowerShell script that times one connect to port 443 of `address`.
    static QString powerShellScript(const QString &resultPath, const QString &address);

private:
    NetProbeOptions m_options;
    std::shared_ptr<NameResolver> m_resolver;
    std::unique_ptr<ScriptRunner> m_powerShell;
};
