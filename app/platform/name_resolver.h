#pragma once

#include <chrono>
#include <memory>

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

// Name resolution, behind an interface so that tests can answer with their own addresses,
// fail or be slow. Callers bound the wait themselves (withDeadline, platform/deadline.h).
class NameResolver {
public:
    virtual ~NameResolver() = default;

    // The addresses of `host` in the resolver's order (an address literal answers
    // itself). Fails with a PlatformError whose description begins "Failed host lookup".
    virtual QCoro::Task<QList<QHostAddress>> resolve(QString host) = 0;
};

// How long a caller waits for an answer before it falls back.
inline constexpr std::chrono::milliseconds kNameResolutionLimit{3000};

// The operating system's resolver.
std::shared_ptr<NameResolver> makeSystemNameResolver();
