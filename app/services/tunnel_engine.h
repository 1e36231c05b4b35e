#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/vpn_profile.h"

// What the controller needs of the engine that runs the core process. The real engine
// is SingBoxEngine; tests drive the controller with their own implementation.
class TunnelEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes when the core runs; fails with an error whose description is shown.
    virtual QCoro::Task<void> start(VpnProfile profile) = 0;
    // Completes when the core is gone; never fails on account of the core.
    virtual QCoro::Task<void> stop() = 0;
    // The latest collected tail of the core's output, or none.
    virtual std::optional<QString> logTail() const = 0;

signals:
    // The core ended by itself (not after stop()).
    void coreExited(int exitCode);
};
