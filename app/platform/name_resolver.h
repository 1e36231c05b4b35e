#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

// Looks host names up in DNS (both address families). A failure, a time-out or an
// unknown name all give an empty list; resolving never throws.
class NameResolver {
public:
    // How long a caller waits for an answer at most.
    static constexpr std::chrono::milliseconds kLimit{3000};

    virtual ~NameResolver() = default;
    virtual QCoro::Task<QList<QHostAddress>> resolve(QString host) = 0;
};

// True when `host` is written as an IP address: a dotted quad of four decimal parts, or
// an IPv6 address. Short or numeric forms such as "12345", "127.1" or "0x7f.1" are names.
bool isIpLiteral(const QString &host);

// The first IPv4 address of a look-up's answer, in answer order; none when it has none.
std::optional<QHostAddress> firstIpv4(const QList<QHostAddress> &answer);

// The system's resolver; gives up after `limit`.
std::shared_ptr<NameResolver> makeSystemNameResolver(std::chrono::milliseconds limit = NameResolver::kLimit);

// Asks `resolver` and waits at most `limit` for the answer: an answer that comes later is
// dropped and the result is empty. Works with resolvers that do not keep a limit themselves.
QCoro::Task<QList<QHostAddress>> resolveWithin(std::shared_ptr<NameResolver> resolver, QString host,
                                               std::chrono::milliseconds limit = NameResolver::kLimit);
