#pragma once

#include <chrono>
#include <memory>

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

// Name resolution with a time limit. Never fails: a lookup that fails, is abandoned at
// its limit or finds nothing gives an empty list.
class NameResolver {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};

    virtual ~NameResolver() = default;

    // The addresses of `host` in answer order (IPv4 and IPv6 as the answer gives them).
    virtual QCoro::Task<QList<QHostAddress>> lookup(QString host,
                                                    std::chrono::milliseconds timeout = kDefaultTimeout) = 0;
};

// The system's resolver (QHostInfo); a lookup past its limit is aborted.
std::unique_ptr<NameResolver> makeSystemNameResolver();
