#pragma once

// Test doubles for the controller: an engine and a probe whose every wait the test
// releases itself, a preferences store that counts writes, and a settable clock.

#include <functional>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QCoro/QCoroTask>

#include "models/errors.h"
#include "platform/preferences_store.h"
#include "platform/signal_latch.h"
#include "services/net_probe.h"
#include "services/service_settings.h"
#include "services/tunnel_engine.h"

class FakeEngine final : public TunnelEngine {
public:
    int starts = 0;
    int stops = 0;
    std::vector<VpnProfile> started;
    bool holdStart = false;                 // start waits until releaseStart()
    std::optional<QString> startFailure;    // start throws StateError with this message
    bool platformFailure = false;           // … or a PlatformError
    bool stopFails = false;
    bool holdStop = false;                  // stop waits until releaseStop(), as a slow core does
    std::function<void()> stopHook;         // runs when stop() is called
    std::optional<QString> tail;

    QCoro::Task<void> start(VpnProfile profile) override
    {
        ++starts;
        started.push_back(profile);
        if (holdStart) {
            m_gate = std::make_unique<SignalLatch>();
            SignalLatch *gate = m_gate.get();
            co_await waitForLatch(*gate, std::chrono::milliseconds(-1));
        }
        if (startFailure && platformFailure)
            throw PlatformError(*startFailure);
        if (startFailure)
            throw StateError(*startFailure);
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        if (stopHook)
            stopHook();
        if (holdStop) {
            m_stopGate = std::make_unique<SignalLatch>();
            SignalLatch *gate = m_stopGate.get();
            co_await waitForLatch(*gate, std::chrono::milliseconds(-1));
        }
        if (stopFails)
            throw PlatformError(QStringLiteral("taskkill failed"));
    }
    std::optional<QString> logTail() const override { return tail; }

    bool startPending() const { return m_gate && !m_gate->value(); }
    void releaseStart() { m_gate->fire(true); }
    bool stopPending() const { return m_stopGate && !m_stopGate->value(); }
    void releaseStop() { m_stopGate->fire(true); }
    void exitByItself(int code) { emit coreExited(code); }

private:
    std::unique_ptr<SignalLatch> m_gate;
    std::unique_ptr<SignalLatch> m_stopGate;
};

class FakeProbe final : public LatencyProbe {
public:
    struct Call {
        std::optional<QString> host;
        SignalLatch gate;
        std::optional<int> pingMs;
    };
    std::vector<std::unique_ptr<Call>> calls;
    bool hold = false;  // each probe waits until finish()
    std::optional<int> defaultPing = 42;

    QCoro::Task<ProbeResult> probeWhileConnected(std::optional<QString> host) override
    {
        calls.push_back(std::make_unique<Call>());
        Call *call = calls.back().get();
        call->host = host;
        call->pingMs = defaultPing;
        if (hold)
            co_await waitForLatch(call->gate, std::chrono::milliseconds(-1));
        ProbeResult result;
        result.pingMs = call->pingMs;
        result.method = call->pingMs ? QStringLiteral("TCP") : QStringLiteral("connected");
        co_return result;
    }
    void finish(size_t index, std::optional<int> pingMs)
    {
        calls.at(index)->pingMs = pingMs;
        calls.at(index)->gate.fire(true);
    }
};

// Memory store that counts writes and can refuse them.
class CountingStore final : public PreferencesStore {
public:
    QHash<QString, QString> values;
    int writes = 0;
    bool failWrites = false;

    std::optional<QString> read(const QString &key) const override
    {
        const auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return *it;
    }
    void write(const QString &key, const QString &value) override
    {
        if (failWrites)
            throw PlatformError(QStringLiteral("disk full"));
        ++writes;
        values.insert(key, value);
    }
    void remove(const QString &key) override { values.remove(key); }
};

inline ServiceSettings controllerTestSettings()
{
    ServiceSettings s;
    s.serviceHost = QStringLiteral("svc.example.test");
    s.pinnedNodeAddress = QStringLiteral("203.0.113.7");
    s.legacyNodeAddress = QStringLiteral("203.0.113.8");
    s.decoyServerName = QStringLiteral("decoy.example.test");
    s.obfsPassword = QStringLiteral("Qw7rTz2mXb9vKc4nLp8sHd");
    return s;
}
